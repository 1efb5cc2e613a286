import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Args } from '../src/bridge/transport';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

const TAGS = [
  { id: 't1', name: 'Sales', color_hex: '#DD3131', use_count: 2, prompt_md: '', vocab_md: '' },
  { id: 't2', name: 'Hiring', color_hex: '#3131DD', use_count: 1, prompt_md: '', vocab_md: '' },
];

async function mount(overrides: Record<string, (args: Args) => unknown> = {}) {
  const page = await freshPage();
  const answers: Record<string, (args: Args) => unknown> = {
    recording_snapshot: () => null,
    machine_settings: () => ({ settings: { default_mic_source_id: 5 }, machine: 'desk' }),
    list_audio_sources: () => [{ id: 5, kind: 'mic', description: 'Desk mic' }],
    default_recording_title: () => '9:30 AM',
    list_tags: () => TAGS,
    search_tags: () => TAGS,
    start_recording: () => ({ state: 'recording', session_id: 'sess-1', live_mode_label: 'whisper' }),
    session_notes_load: () => '',
    tag_suggest_prerecord: () => ({ tag_ids: ['t2'] }),
    ...overrides,
  };
  page.fake.autoAnswer = (cmd, args) => (answers[cmd] ? answers[cmd](args) : null);
  const { RecordView } = await import('../src/record/RecordView');
  const toasts = await import('../src/toasts/toastStore');
  const view = render(<RecordView onProcessingStarted={vi.fn()} onDiscarded={vi.fn()} />);
  await act(flush);
  return { ...page, view, toasts };
}

async function pickTag(name: string) {
  const input = screen.getByPlaceholderText('+ add tag');
  fireEvent.focus(input);
  fireEvent.change(input, { target: { value: name.slice(0, 3) } });
  const option = await screen.findByRole('button', { name: new RegExp(`^${name}`) });
  await act(async () => {
    fireEvent.click(option);
    await flush();
  });
}

afterEach(() => vi.useRealTimers());

describe('tags before and during a recording', () => {
  it('starts with the tags picked on the form and shows them in the notebook', async () => {
    const { fake } = await mount();
    await pickTag('Sales');
    expect(document.querySelectorAll('.record-card__tags .tag-chip')).toHaveLength(1);
    await act(async () => {
      fireEvent.click(screen.getByText('● Start recording'));
      await flush();
    });
    expect(fake.callsOf('start_recording')[0].args.req).toMatchObject({ tag_ids: ['t1'] });
    expect([...document.querySelectorAll('.notebook__tags .tag-chip')].map((chip) => chip.textContent)).toEqual([expect.stringContaining('Sales')]);
  });

  it('asks for the last meeting’s tags 300 ms after a real title is typed, not for the default title', async () => {
    vi.useFakeTimers();
    const { fake } = await mount();
    await act(async () => {
      vi.advanceTimersByTime(400);
      await flush();
    });
    expect(fake.callsOf('tag_suggest_prerecord')).toHaveLength(0);
    fireEvent.change(screen.getByPlaceholderText('Meeting title'), { target: { value: 'Hiring sync' } });
    await act(async () => {
      vi.advanceTimersByTime(300);
      await flush();
    });
    expect(fake.callsOf('tag_suggest_prerecord').map((c) => c.args)).toEqual([{ title: 'Hiring sync', calendar: null }]);
    expect(document.querySelector('.last-time-chip')).not.toBeNull();
  });

  it('picks a tag in the notebook and reports a failed tag save as an error toast', async () => {
    const { fake, toasts } = await mount({
      session_assign_tags: () => {
        throw { kind: 'Io', code: 'TAVIK-E001', message: 'disk', friendly: 'The session could not be written' };
      },
    });
    await act(async () => {
      fireEvent.click(screen.getByText('● Start recording'));
      await flush();
    });
    await pickTag('Hiring');
    expect(fake.callsOf('session_assign_tags').at(-1)?.args).toEqual({ sessionId: 'sess-1', tagIds: ['t2'] });
    await waitFor(() =>
      expect(toasts.currentToasts().find((t) => t.id === 'tags-save-sess-1')).toMatchObject({
        severity: 'error',
        title: 'Tags could not be saved',
        body: 'The session could not be written (TAVIK-E001)',
      }),
    );
  });

  it('saves pending notes when the view closes, and reports a failed save as an error toast', async () => {
    const { fake, toasts, view } = await mount({
      session_notes_save: () => {
        throw { kind: 'Io', code: 'TAVIK-E001', message: 'disk', friendly: 'The notes could not be written' };
      },
    });
    await act(async () => {
      fireEvent.click(screen.getByText('● Start recording'));
      await flush();
    });
    fireEvent.change(screen.getByLabelText('Notes'), { target: { value: 'decide budget' } });
    view.unmount();
    await act(flush);
    expect(fake.callsOf('session_notes_save').map((c) => c.args)).toEqual([{ sessionId: 'sess-1', markdown: 'decide budget' }]);
    expect(toasts.currentToasts().find((t) => t.id === 'notes-save-sess-1')).toMatchObject({ severity: 'error', title: 'Notes could not be saved' });
  });
});
