import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { SessionActionMenuProps } from '../src/session/SessionActionMenu';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

// What the page offers follows the back end's list of handled commands: an action whose
// command is missing is shown unavailable (never offered and refused afterwards), and it
// turns up by itself once the command has a handler.

const EVERY_ACTION_COMMAND = [
  'summary_regenerate',
  'summary_save_edit',
  'extract_session_chapters',
  'transcribe',
  'dedup',
  'polish',
  'repair_session',
  'split_session_at',
  'truncate_session_after',
  'list_integrations',
  'integration_push',
  'session_export_md',
  'save_text_file',
  'export_session_audio',
  'diarize_session',
  'list_session_speakers',
  'live_chat_delete',
];
const UNAVAILABLE = 'Not available in this version of Tavik yet';

async function page(commands: string[]) {
  const page = await freshPage();
  page.fake.commands = new Set(commands);
  page.fake.autoAnswer = () => null;
  return page;
}

async function openMenu(commands: string[]) {
  const { fake } = await page(commands);
  const { SessionActionMenu } = await import('../src/session/SessionActionMenu');
  const props: SessionActionMenuProps = {
    hasSummary: true,
    busy: false,
    gated: false,
    provider: { configured: true, state: 'Configured', provider: 'builtin', hint: null },
    prompts: [{ id: 'p1', name: 'Standard' }],
    sentIntegrationIds: [],
    onEditSummary: vi.fn(),
    onRegenSummary: vi.fn(),
    onRegenTranscript: vi.fn(),
    onPolish: vi.fn(),
    onRepair: vi.fn(),
    onSplitHint: vi.fn(),
    onDeleteFromHint: vi.fn(),
    onExportMd: vi.fn(),
    onExportAudio: vi.fn(),
    onSendTo: vi.fn(),
    onDeleteRecording: vi.fn(),
  };
  render(<SessionActionMenu {...props} />);
  await act(flush);
  act(() => fake.emit('machine-settings:changed', { settings: { nerd_mode: true }, machine: 'm' }));
  fireEvent.click(screen.getByText('Action'));
  await act(flush);
  return { fake, props };
}

const item = (text: string) => screen.getByRole('menuitem', { name: text }) as HTMLButtonElement;
const GATED_ITEMS = [
  '↻ Regen. Summary ◂',
  '↻ Regen. Transcript',
  '✦ Polish Transcript',
  '✚ Repair missing files',
  '⤨ Split into new meeting',
  '✂ Delete from a point…',
  '↗ Send To… ◂',
];

describe('actions and the commands the back end handles', () => {
  it('shows each menu action unavailable while its command has no handler', async () => {
    const { fake, props } = await openMenu(['session_export_md', 'save_text_file', 'export_session_audio', 'summary_save_edit']);
    for (const name of GATED_ITEMS) {
      expect(item(name).disabled, name).toBe(true);
      expect(item(name).title, name).toBe(UNAVAILABLE);
    }
    expect(item('⇩ Export .md').disabled).toBe(false);
    expect(item('✎ Edit summary').disabled).toBe(false);
    fireEvent.click(item('↻ Regen. Transcript'));
    expect(props.onRegenTranscript).not.toHaveBeenCalled();
    // Send To asks nothing of a back end without integrations.
    expect(fake.callsOf('list_integrations')).toEqual([]);
  });

  it('offers the same actions by themselves once their commands have handlers', async () => {
    await openMenu(EVERY_ACTION_COMMAND);
    for (const name of GATED_ITEMS) {
      expect(item(name).disabled, name).toBe(false);
      expect(item(name).title, name).not.toBe(UNAVAILABLE);
    }
  });

  it('shows chapters, summaries and speaker names unavailable instead of a button that fails', async () => {
    await page([]);
    const { ChaptersPanel } = await import('../src/session/ChaptersPanel');
    const { SummaryPanel } = await import('../src/session/SummaryPanel');
    const provider = { configured: true, state: 'Configured', provider: 'builtin', hint: null };
    render(
      <ChaptersPanel
        chapters={null}
        sessionId="s1"
        onChanged={() => {}}
        disabled={false}
        hasTranscript
        gated={false}
        jobRunning={false}
        provider={provider}
      />,
    );
    expect(screen.queryByText('Extract chapters')).toBeNull();
    expect(screen.getByText('Chapters are not available yet')).toBeTruthy();
    render(
      <SummaryPanel
        summary={null}
        editing={false}
        editText=""
        onEditText={() => {}}
        onStartEdit={() => {}}
        onCancelEdit={() => {}}
        onSaveEdit={() => {}}
        onGenerate={() => {}}
        busy={false}
        gated={false}
        message={null}
        provider={provider}
      />,
    );
    expect(screen.queryByText('Generate summary')).toBeNull();
    expect(screen.getByText('Summaries are not available yet')).toBeTruthy();
  });

  it('offers Generate summary and Extract chapters when their commands are there', async () => {
    await page(EVERY_ACTION_COMMAND);
    const { ChaptersPanel } = await import('../src/session/ChaptersPanel');
    const { SummaryPanel } = await import('../src/session/SummaryPanel');
    const provider = { configured: true, state: 'Configured', provider: 'builtin', hint: null };
    render(
      <ChaptersPanel
        chapters={null}
        sessionId="s1"
        onChanged={() => {}}
        disabled={false}
        hasTranscript
        gated={false}
        jobRunning={false}
        provider={provider}
      />,
    );
    expect(screen.getByText('Extract chapters')).toBeTruthy();
    render(
      <SummaryPanel
        summary={null}
        editing={false}
        editText=""
        onEditText={() => {}}
        onStartEdit={() => {}}
        onCancelEdit={() => {}}
        onSaveEdit={() => {}}
        onGenerate={() => {}}
        busy={false}
        gated={false}
        message={null}
        provider={provider}
      />,
    );
    expect(screen.getByText('Generate summary')).toBeTruthy();
  });

  it('asks nothing about a cut that this build cannot make', async () => {
    await page([]);
    const { TranscriptView } = await import('../src/session/TranscriptView');
    render(<TranscriptView markdown={'[00:00:01] **Person A**: Hello there\n[00:00:05] **Person B**: Bye\n'} sessionId="s1" finalizing={false} />);
    await act(flush);
    fireEvent.contextMenu(screen.getByText('Hello there'));
    expect(screen.queryByText('Split into new meeting')).toBeNull();
    expect(screen.queryByText('Delete from here')).toBeNull();
  });

  it('offers the cuts on a transcript line once the back end makes them', async () => {
    await page(EVERY_ACTION_COMMAND);
    const { TranscriptView } = await import('../src/session/TranscriptView');
    render(<TranscriptView markdown={'[00:00:01] **Person A**: Hello there\n[00:00:05] **Person B**: Bye\n'} sessionId="s1" finalizing={false} />);
    await act(flush);
    fireEvent.contextMenu(screen.getByText('Hello there'));
    expect(screen.getByText('Split into new meeting')).toBeTruthy();
    expect(screen.getByText('Delete from here')).toBeTruthy();
  });

  it('offers no cut while the meeting is still being processed, and says why', async () => {
    await page(EVERY_ACTION_COMMAND);
    const { TranscriptView } = await import('../src/session/TranscriptView');
    render(<TranscriptView markdown={'[00:00:01] **Person A**: Hello there\n[00:00:05] **Person B**: Bye\n'} sessionId="s1" finalizing={true} />);
    await act(flush);
    fireEvent.contextMenu(screen.getByText('Hello there'));
    for (const label of ['Split into new meeting', 'Delete from here']) {
      const item = screen.getByText(label) as HTMLButtonElement;
      expect(item.disabled).toBe(true);
      expect(item.title).toBe('This meeting is still being processed; cut it once processing has finished.');
    }
  });

  it('offers Generate summary in the done toast only when summaries can be written', async () => {
    await page([]);
    const { statusToast } = await import('../src/finalize/statusToast');
    const phase = { kind: 'done', sessionId: 's1', title: 'Standup', summary: { hadAi: false } } as const;
    const ai = { configured: true, state: 'Configured', provider: 'builtin', hint: null };
    const act = {
      openRecording: () => {},
      openSession: () => {},
      resume: () => {},
      copyPrompt: () => {},
      wantAi: () => {},
      labelSpeakers: () => {},
      later: () => {},
      retry: () => {},
      rerun: () => {},
      keepAsIs: () => {},
    };
    expect(statusToast(phase, false, null, ai, act)?.actions?.map((a) => a.label)).toEqual(['Open']);
    expect(statusToast(phase, false, null, ai, { ...act, generateSummary: () => {} })?.actions?.map((a) => a.label)).toEqual([
      'Open',
      'Generate summary',
    ]);
  });
});
