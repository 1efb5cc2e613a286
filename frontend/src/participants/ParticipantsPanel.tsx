import { useCallback, useEffect, useRef, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { askConfirm } from '../confirm/confirmService';
import { RowMenu } from '../controls/RowMenu';
import { Select } from '../controls/Select';
import { Banner } from '../furniture/Banner';
import { useNerdMode } from '../gates/featureGates';
import { onLibraryChanged } from '../state/library';
import type { SpeakerRow } from '../session/useSessionData';
import { AddParticipantDialog } from './AddParticipantDialog';
import { LabelSpeakerDialog } from './LabelSpeakerDialog';
import {
  COUNT_TOOLTIPS,
  TRACK_CHOICES,
  countSourceLine,
  expectedCount,
  groupedText,
  noVoicesText,
  pendingInvitees,
  mixedWarning,
  rowMeta,
  sections,
  sideGroups,
  trackToSend,
  voiceModelBanner,
  type CountRecord,
  type Invitee,
  type TrackChoice,
  type VoiceModelStatus,
  voiceModelMissingNote,
} from './participantRules';
import { isDiarizing, runDiarize } from './runDiarize';

export interface ParticipantsPanelProps {
  sessionId: string;
  title: string | null;
  diarizationUnavailable: boolean;
  recordingKind: string | null;
  invitees: Invitee[];
  onChanged: () => Promise<void> | void;
  /** Why the meeting's voices cannot be grouped in the meeting's state now; none when they can. */
  groupRefusal?: string | null;
}

const SUCCESS_KEEP_MS = 6000;

/** The voices diarization found in a meeting, grouped by how sure their names are. */
export function ParticipantsPanel(props: ParticipantsPanelProps) {
  const { sessionId, recordingKind } = props;
  const nerd = useNerdMode();
  const [rows, setRows] = useState<SpeakerRow[] | null>(null);
  const [countRecord, setCountRecord] = useState<CountRecord | null>(null);
  const [countText, setCountText] = useState('');
  const [track, setTrack] = useState<TrackChoice>('auto');
  const [attendeeCount, setAttendeeCount] = useState<number | null>(null);
  const [modelStatus, setModelStatus] = useState<VoiceModelStatus | null>(null);
  const [diarizing, setDiarizing] = useState(() => isDiarizing(sessionId));
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const [detaching, setDetaching] = useState<number | null>(null);
  const [detachError, setDetachError] = useState<string | null>(null);
  const [removing, setRemoving] = useState<number | null>(null);
  const [removeError, setRemoveError] = useState<string | null>(null);
  const [labelling, setLabelling] = useState<SpeakerRow | null>(null);
  const [adding, setAdding] = useState<{ name: string } | null>(null);
  const shown = useRef(sessionId);
  shown.current = sessionId;
  const changed = useRef(props.onChanged);
  changed.current = props.onChanged;
  const phoneRoom = recordingKind === 'phone_room';

  const reload = useCallback(() => {
    const id = sessionId;
    BackendApi.listSessionSpeakers(id).then(
      (list) => shown.current === id && setRows(Array.isArray(list) ? (list as SpeakerRow[]) : []),
      () => shown.current === id && setRows([]),
    );
    BackendApi.diarizeCount(id).then(
      (record) => shown.current === id && setCountRecord((record as CountRecord | null) ?? null),
      () => shown.current === id && setCountRecord(null),
    );
  }, [sessionId]);

  useEffect(() => {
    setRows(null);
    setDiarizing(isDiarizing(sessionId));
    reload();
    return onLibraryChanged((change) => {
      if (!change.session_id || change.session_id === sessionId) reload();
    });
  }, [sessionId, reload]);

  useEffect(() => {
    const id = sessionId;
    BackendApi.diarizeAttendeeCount(id, trackToSend(track, recordingKind)).then(
      (count) => shown.current === id && setAttendeeCount(typeof count === 'number' ? count : null),
      () => shown.current === id && setAttendeeCount(null),
    );
  }, [sessionId, track, recordingKind, props.invitees]);

  // Asked for every meeting: without the speaker models grouping cannot run, and is not offered.
  useEffect(() => {
    let alive = true;
    BackendApi.voiceModelStatus().then(
      (status) => alive && setModelStatus((status as VoiceModelStatus | null) ?? null),
      () => alive && setModelStatus(null),
    );
    return () => {
      alive = false;
    };
  }, [sessionId, props.diarizationUnavailable]);

  // A run started elsewhere (another panel, a transcript regeneration) shows here too.
  useEffect(() => {
    const onStart = (event: Event) => {
      if ((event as CustomEvent).detail?.sessionId === sessionId) setDiarizing(true);
    };
    const onDone = (event: Event) => {
      if ((event as CustomEvent).detail?.sessionId !== sessionId) return;
      setDiarizing(false);
      reload();
    };
    window.addEventListener('tavik:diarize-start', onStart);
    window.addEventListener('tavik:diarize-done', onDone);
    return () => {
      window.removeEventListener('tavik:diarize-start', onStart);
      window.removeEventListener('tavik:diarize-done', onDone);
    };
  }, [sessionId, reload]);

  useEffect(() => {
    if (success === null) return;
    const timer = setTimeout(() => setSuccess(null), SUCCESS_KEEP_MS);
    return () => clearTimeout(timer);
  }, [success]);

  const diarize = async () => {
    setDiarizing(true);
    setError(null);
    setSuccess(null);
    const expected = expectedCount(countText);
    try {
      const answer = await runDiarize(sessionId, props.title, expected, trackToSend(track, recordingKind));
      await changed.current();
      reload();
      const none = noVoicesText(answer, recordingKind, track);
      if (none !== null) setError(none);
      else setSuccess(groupedText(answer, expected));
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setDiarizing(false);
    }
  };

  const detach = async (row: SpeakerRow) => {
    setDetaching(row.cluster_id);
    setDetachError(null);
    try {
      await BackendApi.detachSpeakerVoiceprint(sessionId, row.cluster_id);
      await changed.current();
      reload();
    } catch (failure) {
      setDetachError(errorText(failure));
    } finally {
      setDetaching(null);
    }
  };

  const remove = async (row: SpeakerRow) => {
    const yes = await askConfirm({
      title: `Remove ${row.display_name}?`,
      body: 'Their segments stay in the transcript but lose this label.',
      confirmLabel: 'Remove',
      danger: true,
    });
    if (!yes) return;
    setRemoving(row.cluster_id);
    setRemoveError(null);
    try {
      await BackendApi.removeSpeakerCluster(sessionId, row.cluster_id);
      await changed.current();
      reload();
    } catch (failure) {
      setRemoveError(errorText(failure));
    } finally {
      setRemoving(null);
    }
  };

  const saved = async () => {
    setLabelling(null);
    setAdding(null);
    reload();
    await changed.current();
  };

  if (rows === null) return null;

  const countField = (
    <label className="participants__count" title={COUNT_TOOLTIPS[phoneRoom ? 'mic' : track]}>
      <span>{track === 'others' && !phoneRoom ? 'Other speakers' : 'Speakers'}</span>
      <input
        type="number"
        min={1}
        inputMode="numeric"
        className="field__control"
        style={{ width: 64 }}
        disabled={diarizing}
        placeholder={attendeeCount !== null && attendeeCount > 0 ? String(attendeeCount) : 'auto'}
        value={countText}
        onChange={(event) => setCountText(event.target.value)}
      />
    </label>
  );
  const trackSelect = (tooltip: string) =>
    phoneRoom ? null : (
      <label className="participants__track" title={tooltip}>
        <span>Voices on</span>
        <Select
          value={track}
          ariaLabel="Voices on"
          options={TRACK_CHOICES}
          disabled={diarizing}
          onChange={(value) => setTrack(value as TrackChoice)}
        />
      </label>
    );
  const errors = (
    <>
      {error !== null ? <p className="meta meta--danger">{error}</p> : null}
      {detachError !== null ? <p className="meta meta--danger">{detachError}</p> : null}
      {removeError !== null ? <p className="meta meta--danger">{removeError}</p> : null}
    </>
  );
  const invitees = rows.length > 0 ? pendingInvitees(props.invitees, rows) : [];
  const cannotGroup = props.groupRefusal ?? voiceModelMissingNote(modelStatus);
  // The banner above says it already where the grouping of this meeting failed.
  const cannotGroupNote =
    cannotGroup !== null && !props.diarizationUnavailable ? <p className="meta participants__cannot-group">{cannotGroup}</p> : null;
  const countLine = countSourceLine(countRecord, nerd);

  return (
    <div className="participants">
      {props.diarizationUnavailable ? (
        <Banner kind="warning" className="banner--inline">
          {voiceModelBanner(modelStatus)}
        </Banner>
      ) : null}
      {rows.length === 0 ? (
        <>
          <div className="participants__empty inset" style={{ border: '1px dashed var(--border)' }}>
            No participants matched yet. Group voices on-device.
          </div>
          {cannotGroup === null ? (
            <div className="participants__controls">
              {countField}
              {trackSelect(
                'Which audio to scan for voices. Auto matches how the meeting was recorded. Others (Attendees) = the remote/system side of a call. Local mic = in-person/room-mic. Both = a group on both ends.',
              )}
              <button type="button" className={diarizing ? 'btn btn--working' : 'btn'} disabled={diarizing} onClick={() => void diarize()}>
                {diarizing ? 'Diarizing…' : 'Diarize voices'}
              </button>
            </div>
          ) : (
            cannotGroupNote
          )}
          {errors}
        </>
      ) : (
        <>
          {sideGroups(rows).map((group) => (
            <div key={group.title ?? 'all'} className="side-group">
              {group.title !== null ? <h3 className="side-group__title">{group.title}</h3> : null}
              {sections(group.rows).map((section) => (
                <section key={section.title} className="participant-section">
                  <p className="participant-section__title">{section.title}</p>
                  {section.hint ? <p className="participant-section__hint">{section.hint}</p> : null}
                  <div className="participant-list">
                  {section.rows.map((row) => (
                    <div key={row.cluster_id} className="participant-row">
                      <button
                        type="button"
                        className="participant-row__main"
                        title={row.sample_text ? `Sample: "${row.sample_text}"` : undefined}
                        onClick={() => setLabelling(row)}
                      >
                        <span className="participant-row__name" data-labeled={row.is_user_labeled ? 1 : 0}>
                          {row.display_name}
                        </span>
                        <span className="participant-row__meta">
                          {row.mixed_voices ? <span className="participant-row__mixed">{mixedWarning(row)}</span> : null}
                          {rowMeta(row, nerd)}
                        </span>
                      </button>
                      <RowMenu
                        label={`Actions for ${row.display_name}`}
                        busy={detaching === row.cluster_id || removing === row.cluster_id}
                        items={[
                          {
                            label: section.title === 'Voice Matched' && row.voiceprint_id ? 'Wrong match' : null,
                            disabled: detaching === row.cluster_id,
                            onSelect: () => void detach(row),
                          },
                          { label: 'Remove', danger: true, disabled: removing === row.cluster_id, onSelect: () => void remove(row) },
                        ]}
                      />
                    </div>
                  ))}
                  </div>
                </section>
              ))}
            </div>
          ))}
          {invitees.length > 0 ? (
            <section className="participant-section participants__invite">
              <p className="participant-section__title">From Invite</p>
              <p className="participant-section__hint">Calendar attendees not yet detected. Click + to add as a manual participant.</p>
              {invitees.map((invitee) => (
                <div key={invitee.display_name} className="participant-row">
                  <span className="participant-row__name">{invitee.display_name}</span>
                  <button
                    type="button"
                    className="btn btn--small"
                    title="Add this invitee as a manual participant"
                    onClick={() => setAdding({ name: invitee.display_name })}
                  >
                    + Add
                  </button>
                </div>
              ))}
            </section>
          ) : null}
          {nerd ? cannotGroupNote : null}
          <div className="participants__controls">
            {nerd && cannotGroup === null ? (
              <>
                {countField}
                {trackSelect(
                  'Which audio to diarize. Auto matches how the meeting was recorded. Others (Attendees) = the remote/system track. Local mic = an in-person/room-mic recording where the people are on your mic. Both = a group on both ends.',
                )}
                <button
                  type="button"
                  className={diarizing ? 'btn btn--working' : 'btn'}
                  disabled={diarizing}
                  title="Re-cluster the selected track's voices locally (on-device). Resets auto labels; your manual names are re-applied by voiceprint match."
                  onClick={() => void diarize()}
                >
                  {diarizing ? 'Diarizing…' : 'Re-diarize'}
                </button>
              </>
            ) : null}
            <button type="button" className="btn" onClick={() => setAdding({ name: '' })}>
              + Add participant
            </button>
          </div>
          {success !== null ? (
            <p className="meta meta--success" role="status">
              {success}
            </p>
          ) : null}
          {errors}
          {countLine !== null ? <p className="meta participants__count-source">{countLine}</p> : null}
        </>
      )}
      {labelling ? (
        <LabelSpeakerDialog sessionId={sessionId} row={labelling} onClose={() => setLabelling(null)} onSaved={saved} />
      ) : null}
      {adding ? (
        <AddParticipantDialog sessionId={sessionId} presetName={adding.name} onClose={() => setAdding(null)} onSaved={saved} />
      ) : null}
    </div>
  );
}
