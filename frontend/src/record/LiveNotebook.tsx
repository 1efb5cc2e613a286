import { useRef, useState, type ReactNode } from 'react';
import { ConfirmDialog } from '../confirm/ConfirmDialog';
import { MicLevelMeter } from '../controls/MicLevelMeter';
import { RowMenu } from '../controls/RowMenu';
import { Select } from '../controls/Select';
import { ErrorLine } from '../layout/MessageLines';
import { formatHms } from '../state/format';
import type { Tag } from '../state/library';
import { TagChip } from '../tags/TagChip';
import { TagCombobox } from '../tags/TagCombobox';
import { TagSettingsDialog } from '../tags/TagSettingsDialog';
import { MeetingChat } from '../chat/MeetingChat';
import { ActivityBars } from './ActivityBars';
import { Captions } from './Captions';
import { useLiveTranscript } from './liveTranscript';
import type { RecordState } from './RecordView';
import { ResizableSplit } from './ResizableSplit';
import type { LiveNotes } from './useLiveNotes';
import type { AudioSource } from './useMicrophoneList';

export const SPLIT_KEY = 'tavik.rec.split.v4';

export interface LiveNotebookProps {
  state: Exclude<RecordState, 'picking' | 'starting'>;
  sessionId: string | null;
  elapsedSeconds: number;
  liveModeLabel: string | null;
  singleLocalSpeaker: boolean;
  showCaptions: boolean;
  title: string;
  onTitle: (title: string) => void;
  onCommitTitle: () => void;
  mics: AudioSource[];
  selectedMic: number | null;
  onOpenMics: () => void;
  onSwitchMic: (id: number) => void;
  muted: boolean;
  onToggleMute: () => void;
  level: number;
  tags: Tag[];
  liveTagIds: string[];
  onLiveTags: (ids: string[]) => void;
  notes: LiveNotes;
  error: string | null;
  onPause: () => void;
  onResume: () => void;
  onFinish: () => void;
  onDiscard: () => Promise<void>;
}

function StatusCard({ title, body, level }: { title: string; body: string; level: number }) {
  return (
    <div className="live-off-card" role="status">
      <p className="live-off-card__title">{title}</p>
      <p className="live-off-card__body">{body}</p>
      <ActivityBars level={level} />
    </div>
  );
}

/** The running recording: clock, title, microphone, tags, notes, captions and the controls. */
export function LiveNotebook(props: LiveNotebookProps) {
  const { state, notes } = props;
  const transcript = useLiveTranscript();
  const [chatOpen, setChatOpen] = useState(false);
  const [editingTag, setEditingTag] = useState<Tag | null>(null);
  const chatInput = useRef<HTMLInputElement | null>(null);
  const [notesFocused, setNotesFocused] = useState(false);
  const [discardOpen, setDiscardOpen] = useState(false);
  const titleInput = useRef<HTMLInputElement>(null);
  const paused = state === 'stopped';

  const head = (
    <div className="notebook__head">
      <div className="notebook__rec">
        <span className="notebook__rec-dot" aria-hidden="true" />
        {paused ? 'PAUSED' : 'REC'} · {formatHms(props.elapsedSeconds)}
      </div>
      <input
        ref={titleInput}
        type="text"
        className="notebook__title"
        placeholder="Untitled meeting"
        aria-label="Meeting title"
        value={props.title}
        onChange={(event) => props.onTitle(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter') titleInput.current?.blur();
        }}
        onBlur={props.onCommitTitle}
      />
      {!paused && props.mics.length > 0 ? (
        <div className="notebook__mic">
          <span className="field-label">Mic</span>
          <Select
            ariaLabel="Microphone"
            className="live-mic"
            value={props.selectedMic === null ? '' : String(props.selectedMic)}
            options={props.mics.map((mic) => ({ value: String(mic.id), label: mic.description }))}
            onOpen={props.onOpenMics}
            onChange={(value) => props.onSwitchMic(Number(value))}
          />
          <MicLevelMeter controlledLevel={props.level} width={120} height={6} />
          <button
            type="button"
            className={`btn${props.muted ? ' btn--working' : ''}`}
            aria-pressed={props.muted}
            title={
              props.muted
                ? 'Mic muted — recording system audio only. Click to unmute.'
                : 'Mute your mic — record only system audio (e.g. YouTube), not your voice.'
            }
            onClick={props.onToggleMute}
          >
            {props.muted ? 'Mic muted' : 'Mute mic'}
          </button>
        </div>
      ) : null}
      <div className="notebook__tags">
        {props.liveTagIds.map((id) => {
          const tag = props.tags.find((t) => t.id === id);
          return tag ? (
            <TagChip
              key={id}
              tag={tag}
              onEdit={() => setEditingTag(tag)}
              onRemove={() => props.onLiveTags(props.liveTagIds.filter((other) => other !== id))}
            />
          ) : null;
        })}
        <TagCombobox exclude={props.liveTagIds} onPick={(tag) => !props.liveTagIds.includes(tag.id) && props.onLiveTags([...props.liveTagIds, tag.id])} />
        {editingTag ? <TagSettingsDialog tag={editingTag} onClose={() => setEditingTag(null)} /> : null}
      </div>
      {notes.error !== null ? (
        <p className="meta meta--danger">These notes could not be opened. {notes.error}</p>
      ) : (
        <textarea
          className="notebook__notes"
          placeholder="My notes (markdown supported)…"
          aria-label="Notes"
          readOnly={!notes.loaded}
          value={notes.text}
          onChange={(event) => notes.change(event.target.value)}
          onFocus={() => setNotesFocused(true)}
          onBlur={() => {
            setNotesFocused(false);
            notes.flush();
          }}
        />
      )}
      {props.sessionId !== null ? (
        <details className="set-group notebook__chat" onToggle={(event) => {
            const open = (event.target as HTMLDetailsElement).open;
            setChatOpen(open);
            if (open) {
              requestAnimationFrame(() => {
                chatInput.current?.focus();
                chatInput.current?.scrollIntoView?.({ block: 'nearest' });
              });
            }
          }}>
          <summary className="set-group__summary">Ask about this meeting</summary>
          <MeetingChat sessionId={props.sessionId} live inputRef={chatInput} />
        </details>
      ) : null}
    </div>
  );

  let layout: ReactNode;
  if (props.liveModeLabel === 'off') {
    layout = (
      <>
        {head}
        <StatusCard
          title="Live transcription is unavailable"
          body="No speech model was found on this machine — audio is still being recorded and can be transcribed once a model is installed."
          level={props.level}
        />
      </>
    );
  } else if (props.showCaptions) {
    const boost = chatOpen ? 0.85 : notesFocused ? 0.66 : null;
    layout = (
      <ResizableSplit
        storageKey={SPLIT_KEY}
        top={head}
        bottom={
          <Captions
            transcript={transcript}
            singleLocalSpeaker={props.singleLocalSpeaker}
            liveModeKnown={props.liveModeLabel !== null}
          />
        }
        defaultFraction={0.42}
        min={0.2}
        max={0.85}
        boost={boost}
      />
    );
  } else {
    layout = (
      <>
        {head}
        <StatusCard
          title="Live captions are hidden"
          body="The transcript is still being written. Show captions in Settings → Recordings."
          level={props.level}
        />
      </>
    );
  }

  return (
    <div className="notebook">
      {layout}
      <div className="notebook__foot">
        <div className="notebook__controls">
          {paused ? (
            <>
              <button type="button" className="btn btn--big btn--primary" onClick={props.onResume}>
                ▶ Resume
              </button>
              <button type="button" className="btn btn--big" onClick={props.onFinish}>
                ✦ Finish & summarize
              </button>
            </>
          ) : (
            <button type="button" className="btn btn--big btn--primary" disabled={state === 'stopping'} onClick={props.onPause}>
              {state === 'stopping' ? 'Pausing…' : '❚❚ Pause recording'}
            </button>
          )}
          <RowMenu
            label="Recording actions"
            up
            items={[{ label: 'Discard recording', danger: true, onSelect: () => setDiscardOpen(true) }]}
          />
        </div>
        <ErrorLine>{props.error}</ErrorLine>
      </div>
      {discardOpen ? (
        <ConfirmDialog
          title="Discard recording?"
          body="The audio and transcript captured so far will be permanently deleted. This can't be undone."
          confirmLabel="Discard"
          danger
          onCancel={() => setDiscardOpen(false)}
          onConfirm={props.onDiscard}
        />
      ) : null}
    </div>
  );
}
