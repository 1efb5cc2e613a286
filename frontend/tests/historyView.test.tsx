import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

function send(i: number, status = 'ok') {
  return {
    at_unix_seconds: 1_700_000_000 - i,
    session_id: `s${i}`,
    meeting_title: i === 0 ? '' : `Meeting ${i}`,
    integration_id: 'i1',
    integration_name: 'Webhook',
    kind: 'webhook',
    payloads_sent: ['summary', 'notes'],
    status,
  };
}

function run(id: string, at: number, steps: { label: string; duration_ms: number; status: string }[] = [], status = 'ok') {
  return { run_id: id, at_unix_seconds: at, session_id: 'sx', session_title: 'Weekly', workflow_name: 'Spec flow', status, steps };
}

async function mount(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const { fake } = await freshPage();
  fake.autoAnswer = (cmd, args) => (answers[cmd] ? answers[cmd](args) : null);
  const { HistoryView } = await import('../src/history/HistoryView');
  const opened: string[] = [];
  let workflows = 0;
  render(<HistoryView openSession={(id) => opened.push(id)} openWorkflows={() => (workflows += 1)} />);
  await act(flush);
  return { fake, opened, workflowsOpened: () => workflows };
}

describe('history view', () => {
  it('with 200 manual sends and 3 runs offers "Load more", which goes once fewer than 200 of each come back', async () => {
    const { fake } = await mount({
      integration_history: (args) => (args.skip === 0 ? Array.from({ length: 200 }, (_, i) => send(i)) : [send(500)]),
      workflow_history_read: (args) => (args.skip === 0 ? [run('r1', 1), run('r2', 2), run('r3', 3)] : []),
      workflow_queue_state: () => [],
    });
    fireEvent.click(await screen.findByText('Load more'));
    await waitFor(() => expect(screen.queryByText('Load more')).toBeNull());
    expect(fake.callsOf('integration_history').map((c) => c.args)).toEqual([
      { limit: 200, skip: 0 },
      { limit: 200, skip: 200 },
    ]);
    expect(fake.callsOf('workflow_history_read').map((c) => c.args)).toEqual([
      { limit: 200, skip: 0 },
      { limit: 200, skip: 3 },
    ]);
    expect(document.querySelectorAll('tbody tr')).toHaveLength(204);
  });

  it('turns a queued run into its live step, then reloads and lists it when it ends', async () => {
    let finished = false;
    const { fake } = await mount({
      integration_history: () => [],
      workflow_history_read: () => (finished ? [run('r1', 10, [{ label: 'Run prompt', duration_ms: 812, status: 'ok' }])] : []),
      workflow_queue_state: () => (finished ? [] : [{ run_id: 'r1', workflow_name: 'Spec flow', session_id: 'sx', session_title: '' }]),
    });
    expect(document.querySelector('.run-queue__row')?.textContent).toBe('⏳Spec flowsx — queued');
    act(() => fake.emit('workflow:run', { run_id: 'r1', workflow_name: 'Spec flow', status: 'running', step_index: 0, step_count: 3, step_label: 'Run prompt' }));
    expect(document.querySelector('.run-queue__row')?.textContent).toContain('sx — step 1 of 3: Run prompt');
    finished = true;
    act(() => fake.emit('workflow:run', { run_id: 'r1', workflow_name: 'Spec flow', status: 'ok', step_index: 2, step_count: 3, step_label: '' }));
    await waitFor(() => expect(document.querySelector('.run-queue')).toBeNull());
    fireEvent.click(screen.getByRole('button', { name: 'Expand run r1' }));
    expect(document.querySelector('.run-step')?.textContent).toBe('1.Run prompt812 msok');
    expect(document.querySelector('.data-table__row--open')).not.toBeNull();
  });

  it.each([
    { status: 'ok', shown: 'OK', style: 'meta--success' },
    { status: 'HTTP 500 from receiver', shown: 'HTTP 500 from receiver', style: 'meta--danger' },
    { status: 'x'.repeat(2000), shown: 'x'.repeat(2000), style: 'meta--danger' },
  ])('a manual send with status "$status" shows its result', async ({ status, shown, style }) => {
    const { opened } = await mount({
      integration_history: () => [send(1, status)],
      workflow_history_read: () => [],
      workflow_queue_state: () => [],
    });
    const result = await screen.findByText(shown);
    expect(result.className).toContain(style);
    expect(screen.getByText('Manual')).toBeTruthy();
    expect(screen.getByText('(webhook)')).toBeTruthy();
    fireEvent.click(screen.getByText('Meeting 1'));
    expect(opened).toEqual(['s1']);
  });

  it('a run with no steps expands to "No steps ran."', async () => {
    await mount({ integration_history: () => [], workflow_history_read: () => [run('r9', 5)], workflow_queue_state: () => [] });
    const toggle = await screen.findByRole('button', { name: 'Expand run r9' });
    expect(toggle.textContent).toBe('▸ 0 steps');
    fireEvent.click(toggle);
    expect(screen.getByText('No steps ran.')).toBeTruthy();
    expect(toggle.textContent).toBe('▾ 0 steps');
  });

  it('merges both sources newest first, manual sends first at equal times', async () => {
    await mount({
      integration_history: () => [{ ...send(1), at_unix_seconds: 100 }],
      workflow_history_read: () => [run('late', 200), run('same', 100)],
      workflow_queue_state: () => [],
    });
    await screen.findByText('Manual');
    const sources = [...document.querySelectorAll('tbody tr')].map((row) => row.children[2].textContent);
    expect(sources).toEqual(['Spec flow', 'Manual', 'Spec flow']);
  });

  it('shows a failure and keeps what was loaded; empty history offers to create a workflow', async () => {
    let fail = false;
    const { workflowsOpened } = await mount({
      integration_history: () => {
        if (fail) throw { message: 'history unreadable' };
        return [];
      },
      workflow_history_read: () => [],
      workflow_queue_state: () => [],
    });
    fireEvent.click(await screen.findByText('Create a workflow'));
    expect(workflowsOpened()).toBe(1);
    fail = true;
    fireEvent.click(screen.getByText('Refresh'));
    expect(await screen.findByText('history unreadable')).toBeTruthy();
    expect(screen.getByText('Nothing has run yet')).toBeTruthy();
  });
});

describe('workflow-run toasts', () => {
  it.each([
    {
      event: { status: 'running', step_index: 0, step_count: 0, step_label: '' },
      toast: { severity: 'working', body: 'starting…', progress: undefined, autoDismissMs: undefined, click: false },
    },
    {
      event: { status: 'running', step_index: 1, step_count: 4, step_label: 'Send' },
      toast: { severity: 'working', body: 'step 2 of 4: Send', progress: 0.25, autoDismissMs: undefined, click: false },
    },
    { event: { status: 'ok', step_index: 3, step_count: 4, step_label: '' }, toast: { severity: 'done', body: 'Workflow completed.', progress: undefined, autoDismissMs: 8000, click: true } },
    {
      event: { status: 'partial', step_index: 3, step_count: 4, step_label: '' },
      toast: { severity: 'warning', body: 'Finished with some failed steps — click for History.', progress: undefined, autoDismissMs: undefined, click: true },
    },
    {
      event: { status: 'failed', step_index: 0, step_count: 4, step_label: '' },
      toast: { severity: 'error', body: 'Workflow failed — click for History.', progress: undefined, autoDismissMs: undefined, click: true },
    },
  ])('a "$event.status" run reads "$toast.body"', async ({ event, toast }) => {
    const { runToast } = await import('../src/history/runRecords');
    let opened = 0;
    const made = runToast({ run_id: 'r1', workflow_name: 'Spec flow', ...event }, () => (opened += 1));
    expect(made.id).toBe('workflow:r1');
    expect(made.title).toBe('Spec flow');
    expect({ severity: made.severity, body: made.body, progress: made.progress, autoDismissMs: made.autoDismissMs, click: made.onClick !== undefined }).toEqual(toast);
    made.onClick?.();
    expect(opened).toBe(toast.click ? 1 : 0);
  });

  it('replaces one toast per run in place as the run goes on, and leads to History', async () => {
    const { fake } = await freshPage();
    fake.autoAnswer = () => null;
    const { WorkflowRunToasts } = await import('../src/history/WorkflowRunToasts');
    const { currentToasts } = await import('../src/toasts/toastStore');
    let opened = 0;
    render(<WorkflowRunToasts openHistory={() => (opened += 1)} />);
    await act(flush);
    act(() => fake.emit('workflow:run', { run_id: 'r1', workflow_name: 'Spec flow', status: 'running', step_index: 0, step_count: 2, step_label: 'Prompt' }));
    act(() => fake.emit('workflow:run', { run_id: 'r1', workflow_name: 'Spec flow', status: 'partial', step_index: 1, step_count: 2, step_label: '' }));
    act(() => fake.emit('workflow:run', null));
    expect(currentToasts().map((t) => [t.id, t.severity])).toEqual([['workflow:r1', 'warning']]);
    currentToasts()[0].onClick?.();
    expect(opened).toBe(1);
  });
});

describe('views waiting for their back end', () => {
  it.each([
    { route: 'history', text: 'History is not available yet' },
    { route: 'workflows', text: 'Workflows is not available yet' },
  ])('the $route route keeps its placeholder until the back end serves its commands', async ({ route, text }) => {
    const { fake } = await freshPage();
    fake.autoAnswer = () => null;
    fake.commands = new Set(['list_prompts', 'list_contacts']);
    const { RouteView } = await import('../src/root/views');
    const noop = () => {};
    render(
      <RouteView
        wiring={{
          route: { name: route as 'history' },
          activeSessionId: null,
          navigate: noop,
          openSession: noop,
          showSummary: noop,
          startProcessing: noop,
          goProviders: noop,
          enterRecoveryKey: noop,
          vaultLocked: noop,
          calendarsChanged: noop,
          startRecording: noop,
        }}
      />,
    );
    expect(screen.getByText(text)).toBeTruthy();
    await act(flush);
    expect(fake.calls.filter((c) => c.cmd !== 'list_tags')).toEqual([]);
  });
});
