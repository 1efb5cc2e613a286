import { useEffect, useRef, useState } from 'react';
import { AiRequiredDialog } from '../ai/AiRequiredDialog';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { askConfirm } from '../confirm/confirmService';
import { EmptyState } from '../controls/EmptyState';
import { Select } from '../controls/Select';
import { useProviderReadiness } from '../gates/featureGates';
import { Field } from '../layout/Field';
import { PageHeader } from '../layout/PageHeader';
import { MarkdownView } from '../markdown/MarkdownView';
import { setLeaveGuard } from '../root/leaveGuard';
import type { SessionFocus } from '../root/routes';
import { CopyButton } from '../session/CopyButton';
import { formatDayTime } from '../state/format';
import {
  ADHOC_PROMPT,
  analysableMeetings,
  analysisRequest,
  chooseTopic,
  isDirty,
  orderTopics,
  readLastPrompt,
  storeLastPrompt,
  type Analysis,
  type Meeting,
  type Prompt,
} from './analyzerRules';

export interface AnalyzerViewProps {
  openSession: (sessionId: string, focus?: SessionFocus) => void;
  goProviders: () => void;
  startRecording: () => void;
}

/** Runs one prompt, saved or typed here, over one transcribed meeting. */
export function AnalyzerView({ openSession, goProviders, startRecording }: AnalyzerViewProps) {
  const [meetings, setMeetings] = useState<Meeting[]>([]);
  const [prompts, setPrompts] = useState<Prompt[]>([]);
  const [meetingId, setMeetingId] = useState('');
  const [topic, setTopic] = useState('');
  const [directive, setDirective] = useState('');
  const [result, setResult] = useState<Analysis | null>(null);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [aiOpen, setAiOpen] = useState(false);
  const [savingAs, setSavingAs] = useState(false);
  const [newName, setNewName] = useState('');
  const readiness = useProviderReadiness();
  const runningRef = useRef(false);
  const topicRef = useRef(topic);
  topicRef.current = topic;

  // A newly chosen topic brings its own text, set with the choice itself: a reset that came
  // later would wipe what the user began to type.
  const selectTopic = (next: string, list: Prompt[]) => {
    setTopic(next);
    if (next === ADHOC_PROMPT) setDirective('');
    else {
      const chosen = list.find((p) => p.id === next);
      if (chosen) setDirective(chosen.directive_md);
    }
  };

  const prompt = prompts.find((p) => p.id === topic);
  const adhoc = topic === ADHOC_PROMPT;
  const dirty = isDirty(topic, directive, prompt);
  const unsaved = dirty && !adhoc;

  useEffect(() => {
    Promise.all([BackendApi.listSessions(), BackendApi.listPrompts()]).then(
      ([sessions, list]) => {
        const found = analysableMeetings(Array.isArray(sessions) ? (sessions as Meeting[]) : []);
        const ordered = orderTopics(Array.isArray(list) ? (list as Prompt[]) : []);
        setMeetings(found);
        setPrompts(ordered);
        setMeetingId((current) => current || found[0]?.session_id || '');
        // A topic picked while the list was on its way stays, and so does what was typed for it.
        const current = topicRef.current;
        const next = chooseTopic(current, readLastPrompt(), ordered);
        if (next !== current) selectTopic(next, ordered);
      },
      (failure: unknown) => setError(errorText(failure)),
    );
  }, []);

  useEffect(() => {
    if (topic !== '') storeLastPrompt(topic);
  }, [topic]);

  useEffect(() => {
    setResult(null);
    if (meetingId === '' || topic === '') return;
    let live = true;
    BackendApi.analysisLoad(meetingId, topic).then(
      (answer) => live && setResult((answer as Analysis | null) ?? null),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [meetingId, topic]);

  useEffect(() => {
    if (!unsaved) return;
    setLeaveGuard(() =>
      askConfirm({ title: 'Discard unsaved prompt edits?', body: 'You edited this prompt but did not save it.', confirmLabel: 'Discard', danger: true }),
    );
    return () => setLeaveGuard(null);
  }, [unsaved]);

  const changeTopic = async (next: string) => {
    if (unsaved) {
      const yes = await askConfirm({ title: 'Discard unsaved changes?', body: 'This prompt has unsaved edits.', confirmLabel: 'Discard', danger: true });
      if (!yes) return;
    }
    selectTopic(next, prompts);
    setSavingAs(false);
    setError(null);
  };

  const saveChanges = async () => {
    if (!prompt || prompt.builtin || adhoc) return;
    const text = directive.trim();
    try {
      await BackendApi.savePrompt({ id: prompt.id, name: prompt.name, directive_md: text, output: prompt.output });
      setPrompts((list) => list.map((p) => (p.id === prompt.id ? { ...p, directive_md: text } : p)));
      setDirective(text);
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const saveAs = async () => {
    const name = newName.trim();
    const text = directive.trim();
    if (name === '' || text === '') return;
    try {
      const saved = (await BackendApi.savePrompt({ id: null, name, directive_md: text, output: prompt?.output ?? 'sectioned' })) as Prompt;
      setSavingAs(false);
      setNewName('');
      const list = orderTopics((await BackendApi.listPrompts()) as Prompt[]);
      setPrompts(list);
      setTopic(saved.id);
      setDirective(text);
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const run = async () => {
    if (runningRef.current) return;
    if (!readiness.configured) {
      if (readiness.state === 'Installing') setError(readiness.hint || "Tavik's model is still downloading.");
      else setAiOpen(true);
      return;
    }
    if (meetingId === '') return setError('Pick a meeting first.');
    if (adhoc && directive.trim() === '') return setError('Describe what this analysis should produce.');
    setError(null);
    runningRef.current = true;
    setRunning(true);
    try {
      setResult((await BackendApi.runAnalysis(analysisRequest(meetingId, topic, directive, dirty))) as Analysis);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      runningRef.current = false;
      setRunning(false);
    }
  };

  return (
    <div className="page analyzer-page">
      <PageHeader title="Analyzer" subtitle="Run any prompt over a meeting — pick a saved one, edit it, or type one here." />
      <div className="page__body" style={{ maxWidth: 860 }}>
        {meetings.length === 0 ? (
          <EmptyState
            inset
            title="No meetings to analyze yet"
            action={
              <button type="button" className="btn btn--primary" onClick={startRecording}>
                Record a meeting
              </button>
            }
            body="The Analyzer runs a prompt over one meeting's transcript, so it opens once a recording has been transcribed."
          />
        ) : (
          <Field label="Meeting">
            <Select
              ariaLabel="Meeting"
              value={meetingId}
              disabled={running}
              options={meetings.map((m) => ({ value: m.session_id, label: `${m.title || m.session_id} — ${formatDayTime(m.created_at_unix_seconds)}` }))}
              onChange={setMeetingId}
            />
            <button type="button" className="btn-link" onClick={() => meetingId && openSession(meetingId)}>
              Open in Library →
            </button>
          </Field>
        )}
        <Field label="Topic">
          <Select
            ariaLabel="Topic"
            value={topic}
            disabled={running}
            options={[...prompts.map((p) => ({ value: p.id, label: p.name })), { value: ADHOC_PROMPT, label: 'Ad Hoc…' }]}
            onChange={(next) => void changeTopic(next)}
          />
        </Field>
        <Field label="Describe what this analysis should produce" htmlFor="analyzer-directive">
          <textarea
            id="analyzer-directive"
            className="field__control"
            rows={8}
            disabled={running}
            placeholder={adhoc ? 'e.g. Did I hit my goals for this meeting: close the pilot scope, agree a ship date?' : undefined}
            value={directive}
            onChange={(event) => setDirective(event.target.value)}
          />
        </Field>
        <div className="analyzer__actions" style={{ display: 'flex', gap: 8 }}>
          <button type="button" className="btn btn--primary" disabled={running || meetingId === ''} onClick={() => void run()}>
            {running ? 'Analyzing…' : 'Run Analysis'}
          </button>
          <button
            type="button"
            className="btn"
            disabled={running || directive.trim() === ''}
            onClick={() => {
              setSavingAs(true);
              setNewName('');
            }}
          >
            Save as…
          </button>
          {prompt && !prompt.builtin && !adhoc ? (
            <button type="button" className="btn" disabled={running || !dirty} onClick={() => void saveChanges()}>
              Save changes
            </button>
          ) : null}
        </div>
        {savingAs ? (
          <div className="analyzer__save-as" style={{ display: 'flex', gap: 8 }}>
            <input
              autoFocus
              className="field__control"
              aria-label="New prompt name"
              placeholder="New prompt name"
              value={newName}
              onChange={(event) => setNewName(event.target.value)}
              onKeyDown={(event) => event.key === 'Enter' && void saveAs()}
            />
            <button type="button" className="btn btn--primary" disabled={newName.trim() === ''} onClick={() => void saveAs()}>
              Save
            </button>
            <button type="button" className="btn" onClick={() => setSavingAs(false)}>
              Cancel
            </button>
          </div>
        ) : null}
        {error !== null ? <p className="meta meta--danger">{error}</p> : null}
        {result ? (
          <div className="analyzer__result">
            <div style={{ display: 'flex', gap: 8, alignItems: 'baseline' }}>
              <h3>Result</h3>
              <span className="meta">
                {result.prompt_name} · {formatDayTime(result.generated_at_unix_seconds)}
              </span>
              <span style={{ marginLeft: 'auto' }}>
                <CopyButton kind="summary" text={result.markdown} />
              </span>
            </div>
            <div className="inset">
              <MarkdownView text={result.markdown} />
            </div>
          </div>
        ) : null}
      </div>
      <AiRequiredDialog open={aiOpen} feature="Analysis" onClose={() => setAiOpen(false)} onOpenProviders={goProviders} />
    </div>
  );
}
