import { Fragment, useCallback, useEffect, useRef, useState } from 'react';
import { BackendApi } from '../bridge/backendApi';
import { errorText } from '../bridge/errorText';
import { useBackendEvent } from '../bridge/events';
import { EmptyState } from '../controls/EmptyState';
import { PageHeader } from '../layout/PageHeader';
import { formatFull } from '../state/format';
import {
  countSteps,
  HISTORY_PAGE,
  mergeHistory,
  stepProgressText,
  type ManualSend,
  type QueuedRun,
  type RunEvent,
  type WorkflowRun,
} from './runRecords';

export interface HistoryViewProps {
  openSession: (sessionId: string) => void;
  openWorkflows: () => void;
}

function Result({ status }: { status: string }) {
  return status === 'ok' ? <span className="meta meta--success">OK</span> : <span className="meta meta--danger">{status}</span>;
}

function list<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

/** The log of manual sends and workflow runs, newest first, with the runs queued right now. */
export function HistoryView({ openSession, openWorkflows }: HistoryViewProps) {
  const [manual, setManual] = useState<ManualSend[]>([]);
  const [runs, setRuns] = useState<WorkflowRun[] | null>(null);
  const [queue, setQueue] = useState<QueuedRun[]>([]);
  const [live, setLive] = useState<RunEvent | null>(null);
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
  const [endReached, setEndReached] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const offsets = useRef({ manual: 0, runs: 0 });
  const generation = useRef(0);

  const refresh = useCallback(async () => {
    const mine = ++generation.current;
    setError(null);
    try {
      const [sent, ran, queued] = await Promise.all([
        BackendApi.integrationHistory(HISTORY_PAGE, 0),
        BackendApi.workflowHistory(HISTORY_PAGE, 0),
        BackendApi.workflowQueueState(),
      ]);
      if (mine !== generation.current) return;
      const sends = list<ManualSend>(sent);
      const done = list<WorkflowRun>(ran);
      setManual(sends);
      setRuns(done);
      setQueue(list<QueuedRun>(queued));
      offsets.current = { manual: sends.length, runs: done.length };
      setEndReached(sends.length < HISTORY_PAGE && done.length < HISTORY_PAGE);
    } catch (failure) {
      if (mine === generation.current) setError(errorText(failure));
    }
  }, []);

  const loadMore = async () => {
    const mine = generation.current;
    try {
      const [sent, ran] = await Promise.all([
        BackendApi.integrationHistory(HISTORY_PAGE, offsets.current.manual),
        BackendApi.workflowHistory(HISTORY_PAGE, offsets.current.runs),
      ]);
      if (mine !== generation.current) return;
      const sends = list<ManualSend>(sent);
      const done = list<WorkflowRun>(ran);
      setManual((current) => [...current, ...sends]);
      setRuns((current) => [...(current ?? []), ...done]);
      offsets.current = { manual: offsets.current.manual + sends.length, runs: offsets.current.runs + done.length };
      setEndReached(sends.length < HISTORY_PAGE && done.length < HISTORY_PAGE);
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  useEffect(() => {
    void refresh();
  }, [refresh]);

  useBackendEvent<RunEvent | null>('workflow:run', (event) => {
    if (!event || typeof event !== 'object') return;
    if (event.status === 'running') {
      setLive(event);
      return;
    }
    setLive(null);
    void refresh();
  });

  const toggle = (runId: string) =>
    setExpanded((current) => {
      const next = new Set(current);
      if (next.has(runId)) next.delete(runId);
      else next.add(runId);
      return next;
    });

  const rows = mergeHistory(manual, runs ?? []);
  const showMore = !endReached && runs !== null && (manual.length >= HISTORY_PAGE || runs.length >= HISTORY_PAGE);

  return (
    <div className="page">
      <PageHeader
        title="History"
        subtitle="Workflow runs and meetings pushed to your outbound destinations."
        actions={
          <button type="button" className="btn" onClick={() => void refresh()}>
            Refresh
          </button>
        }
      />
      <div className="page__body page__body--narrow">
        {error ? <p className="meta meta--danger">{error}</p> : null}
        {queue.length > 0 ? (
          <div className="run-queue">
            {queue.map((row) => (
              <div key={row.run_id} className="run-queue__row">
                <span aria-hidden="true">⏳</span>
                <span>{row.workflow_name}</span>
                <span className="meta">
                  {`${row.session_title || row.session_id} — `}
                  {live && live.run_id === row.run_id ? stepProgressText(live) : 'queued'}
                </span>
              </div>
            ))}
          </div>
        ) : null}
        {runs !== null && rows.length === 0 && queue.length === 0 ? (
          <EmptyState
            title="Nothing has run yet"
            action={
              <button type="button" className="btn btn--primary" onClick={openWorkflows}>
                Create a workflow
              </button>
            }
            body="Workflow runs and manual sends both land in this list, with the step-by-step result of each. Use “Send to…” on a meeting to make an entry by hand."
          />
        ) : null}
        {rows.length > 0 ? (
          <table className="data-table data-table--top">
            <thead>
              <tr>
                <th>When</th>
                <th>Meeting</th>
                <th>Source</th>
                <th>Detail</th>
                <th>Result</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((row, index) => {
                if (row.source === 'manual') {
                  const send = row.entry;
                  const payloads = list<string>(send.payloads_sent);
                  return (
                    <tr key={`m${index}`}>
                      <td className="data-table__when">{formatFull(send.at_unix_seconds)}</td>
                      <td>
                        <button type="button" className="btn-link" onClick={() => openSession(send.session_id)}>
                          {send.meeting_title || send.session_id}
                        </button>
                      </td>
                      <td>Manual</td>
                      <td>
                        {send.integration_name} <span className="data-table__dim">({send.kind})</span>
                        {payloads.length > 0 ? ` · ${payloads.join(', ')}` : ''}
                      </td>
                      <td>
                        <Result status={send.status} />
                      </td>
                    </tr>
                  );
                }
                const run = row.entry;
                const open = expanded.has(run.run_id);
                const steps = list<WorkflowRun['steps'][number]>(run.steps);
                return (
                  <Fragment key={`r${run.run_id}`}>
                    <tr className={open ? 'data-table__row--open' : undefined}>
                      <td className="data-table__when">{formatFull(run.at_unix_seconds)}</td>
                      <td>
                        <button type="button" className="btn-link" onClick={() => openSession(run.session_id)}>
                          {run.session_title || run.session_id}
                        </button>
                      </td>
                      <td>{run.workflow_name}</td>
                      <td>
                        <button
                          type="button"
                          className="btn-link"
                          aria-label={`Expand run ${run.run_id}`}
                          aria-expanded={open}
                          onClick={() => toggle(run.run_id)}
                        >
                          {`${open ? '▾' : '▸'} ${countSteps(steps.length)}`}
                        </button>
                      </td>
                      <td>
                        <Result status={run.status} />
                      </td>
                    </tr>
                    {open ? (
                      <tr>
                        <td />
                        <td colSpan={4} className="run-steps">
                          {steps.length === 0 ? (
                            <p className="meta">No steps ran.</p>
                          ) : (
                            steps.map((step, n) => (
                              <div key={n} className="run-step">
                                <span className="run-step__n">{`${n + 1}.`}</span>
                                <span className="run-step__label">{step.label}</span>
                                <span className="run-step__ms">{`${step.duration_ms} ms`}</span>
                                <span className={step.status === 'ok' ? 'meta meta--success' : 'meta meta--danger'}>{step.status}</span>
                              </div>
                            ))
                          )}
                        </td>
                      </tr>
                    ) : null}
                  </Fragment>
                );
              })}
            </tbody>
          </table>
        ) : null}
        {showMore ? (
          <button type="button" className="btn load-more" onClick={() => void loadMore()}>
            Load more
          </button>
        ) : null}
      </div>
    </div>
  );
}
