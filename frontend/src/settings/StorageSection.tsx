import { useEffect, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { ConfirmDialog } from '../confirm/ConfirmDialog';
import { SettingsGroup } from '../layout/Settings';
import { formatBytes } from '../state/format';
import { runClearAudio, useClearJob } from './clearAudioJob';
import { plural } from './saving';

interface RecordingStats {
  session_count: number;
  wav_bytes: number;
  opus_bytes: number;
  deletable_session_count: number;
  deletable_bytes: number;
}

export function StorageSection() {
  const job = useClearJob();
  const [stats, setStats] = useState<RecordingStats | null>(null);
  const [asking, setAsking] = useState(false);

  useEffect(() => {
    BackendApi.recordingsStats().then(setStats, () => {});
  }, [job.kind]);

  const n = stats?.deletable_session_count ?? 0;
  const size = formatBytes(stats?.deletable_bytes ?? 0);
  const progress = job.progress;
  const pct = progress && progress.total > 0 ? Math.round((progress.done / progress.total) * 100) : 0;
  return (
    <>
      {stats ? (
        <p className="storage-stats">
          <strong>{plural(stats.session_count, 'recording')}</strong> · <strong>{formatBytes(stats.wav_bytes)}</strong>{' '}
          of WAVs
          {stats.opus_bytes > 0 ? ` · ${formatBytes(stats.opus_bytes)} of Opus` : ''} · <strong>{n}</strong> eligible to
          clear ({size})
        </p>
      ) : null}
      {progress ? (
        <div className="storage-progress">
          <div className="progress" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={pct}>
            <div className="progress__fill" style={{ width: `${pct}%` }} />
          </div>
          <p className="meta">
            Clearing {progress.done}/{progress.total}
            {progress.current ? ` — ${progress.current}` : ''}
          </p>
        </div>
      ) : null}
      {job.message ? <p>{job.message}</p> : null}
      <SettingsGroup
        title="Clear transcribed / orphaned recordings"
        hint="Deletes only the bulky raw WAV chunks for sessions that have already been transcribed, or that have no Library entry. The compact meeting.opus archive, transcripts, summaries, notes and the session record are always kept — so you can still play back and re-transcribe. This can’t be undone."
      >
        <button
          type="button"
          className="btn btn--danger"
          disabled={job.kind !== null || n === 0}
          onClick={() => setAsking(true)}
        >
          Clear {n} {n === 1 ? 'recording' : 'recordings'}…
        </button>
      </SettingsGroup>
      {asking ? (
        <ConfirmDialog
          title={`Clear ${n} ${n === 1 ? 'recording' : 'recordings'}?`}
          body={
            <>
              This permanently deletes the raw WAV audio for <strong>{plural(n, 'session')}</strong> and frees about{' '}
              <strong>{size}</strong>. Playback (meeting.opus), transcripts and summaries are kept.
            </>
          }
          confirmLabel="Delete the audio"
          danger
          typedConfirm="DELETE"
          onCancel={() => setAsking(false)}
          onConfirm={() => {
            setAsking(false);
            void runClearAudio();
          }}
        />
      ) : null}
    </>
  );
}
