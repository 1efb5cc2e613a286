import { MicLevelMeter } from '../controls/MicLevelMeter';
import { Select } from '../controls/Select';
import { ErrorLine } from '../layout/MessageLines';
import { Field } from '../layout/Field';
import type { Tag } from '../state/library';
import { LastTimeTagsChip } from '../tags/SuggestedTags';
import { TagChip } from '../tags/TagChip';
import { TagCombobox } from '../tags/TagCombobox';
import type { AudioSource } from './useMicrophoneList';

export interface StartFormProps {
  starting: boolean;
  title: string;
  onTitle: (title: string) => void;
  mics: AudioSource[];
  /** Whether this machine's settings have arrived. */
  machineLoaded: boolean;
  defaultMicId: number | null;
  selectedMic: number | null;
  onSelectMic: (id: number) => void;
  singleLocalSpeaker: boolean;
  onSingleLocalSpeaker: (single: boolean) => void;
  error: string | null;
  onStart: () => void;
  tags: Tag[];
  tagIds: string[];
  onTagIds: (ids: string[]) => void;
  /** The tags of the last meeting like this one, when the back end found one. */
  lastTime: { tag_ids: string[] } | null;
}

/** The record view before a recording: title, microphone, who is on this end, tags. */
export function StartForm(props: StartFormProps) {
  const { starting, mics, selectedMic, machineLoaded } = props;
  const override = machineLoaded && selectedMic !== null && selectedMic !== props.defaultMicId;
  return (
    <div className="recorder record-card">
      <h2 className="record-card__title">New recording</h2>
      <Field label="Title" htmlFor="record-title">
        <input
          id="record-title"
          type="text"
         
          placeholder="Meeting title"
          value={props.title}
          disabled={starting}
          onChange={(event) => props.onTitle(event.target.value)}
        />
      </Field>
      <Field label="Microphone" htmlFor="record-mic">
        {mics.length === 0 ? (
          <p className="meta">{machineLoaded ? 'No microphones detected.' : 'Loading microphones…'}</p>
        ) : (
          <>
            <Select
              id="record-mic"
              ariaLabel="Microphone"
              value={selectedMic === null ? '' : String(selectedMic)}
              options={mics.map((mic) => ({ value: String(mic.id), label: mic.description }))}
              onChange={(value) => props.onSelectMic(Number(value))}
              disabled={starting}
            />
            {override ? <p className="meta">Session override — default not changed</p> : null}
            {selectedMic !== null && !starting ? <MicLevelMeter sourceId={selectedMic} width={220} height={14} /> : null}
          </>
        )}
      </Field>
      <label
        className="record-card__check"
        title="Leave checked for a normal call. Uncheck if several people share this device/room so Tavik separates their voices too."
      >
        <input
          type="checkbox"
          checked={props.singleLocalSpeaker}
          disabled={starting}
          onChange={(event) => props.onSingleLocalSpeaker(event.target.checked)}
        />
        <span>I'm the only person on my end</span>
      </label>
      <Field label="Tags" title="Tags sharpen live captions and transcription — names, jargon, product words.">
        <div className="record-card__tags">
          {props.tagIds.map((id) => {
            const tag = props.tags.find((t) => t.id === id);
            return tag ? <TagChip key={id} tag={tag} onRemove={starting ? undefined : () => props.onTagIds(props.tagIds.filter((other) => other !== id))} /> : null;
          })}
          {starting ? null : (
            <TagCombobox exclude={props.tagIds} onPick={(tag) => !props.tagIds.includes(tag.id) && props.onTagIds([...props.tagIds, tag.id])} />
          )}
        </div>
        {props.lastTime && props.lastTime.tag_ids.some((id) => !props.tagIds.includes(id)) ? (
          <LastTimeTagsChip
            suggestion={{ tag_ids: props.lastTime.tag_ids.filter((id) => !props.tagIds.includes(id)) }}
            tags={props.tags}
            onApply={(accepted) => {
              const known = accepted.filter((id) => props.tags.some((tag) => tag.id === id) && !props.tagIds.includes(id));
              props.onTagIds([...props.tagIds, ...known]);
            }}
          />
        ) : null}
      </Field>
      <button type="button" className="btn btn--record btn--big record-card__start" disabled={starting} onClick={props.onStart}>
        {starting ? 'Starting…' : '● Start recording'}
      </button>
      <ErrorLine>{props.error}</ErrorLine>
    </div>
  );
}
