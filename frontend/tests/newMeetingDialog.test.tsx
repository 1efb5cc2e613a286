import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { Args } from '../src/bridge/transport';
import { freshPage } from './pageState';

async function dialog(answers: Record<string, (args: Args) => unknown>) {
  const page = await freshPage();
  page.fake.autoAnswer = (cmd, args) => (answers[cmd] ? answers[cmd](args) : null);
  const { NewMeetingDialog } = await import('../src/library/NewMeetingDialog');
  const props = { onClose: vi.fn(), onCreated: vi.fn(), onImported: vi.fn() };
  const tags = [{ id: 't1', name: 'Budget', color_hex: '#DD3131', use_count: 1, prompt_md: '', vocab_md: '' }];
  render(<NewMeetingDialog tags={tags} {...props} />);
  return { ...page, ...props };
}

const primary = () => document.querySelector('.modal__actions .btn--primary') as HTMLButtonElement;

describe('new meeting dialog', () => {
  it('keeps Create disabled for blank notes and creates a note session with the chosen tags', async () => {
    const d = await dialog({ create_note_session: () => 'tavik-note-1' });
    expect(primary().textContent).toBe('Create');
    fireEvent.change(screen.getByPlaceholderText('Paste or type your meeting notes…'), { target: { value: '   ' } });
    expect(primary().disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText('Paste or type your meeting notes…'), { target: { value: 'Agenda' } });
    fireEvent.change(screen.getByLabelText('Title (optional)'), { target: { value: '  Sync  ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Budget' }));
    await act(async () => {
      fireEvent.click(primary());
    });
    expect(d.fake.callsOf('create_note_session').map((c) => c.args)).toEqual([
      { req: { title: 'Sync', notes_md: 'Agenda', tag_ids: ['t1'] } },
    ]);
    expect(d.onCreated).toHaveBeenCalledWith('tavik-note-1');
  });

  it('imports a picked file under its name, with the speaker count, and hands it on when the audio is fine', async () => {
    const d = await dialog({
      pick_import_audio: () => '/home/u/Memos/standup.m4a',
      import_audio_meeting: () => ({ session_id: 'tavik-import-1', quality_ok: true, quality_note: '' }),
    });
    await act(async () => {
      fireEvent.click(screen.getByText('Choose audio…'));
    });
    expect(screen.getByText('standup.m4a')).toBeTruthy();
    expect(primary().textContent).toBe('Import & transcribe');
    fireEvent.change(screen.getByPlaceholderText('Auto-detect'), { target: { value: '3' } });
    await act(async () => {
      fireEvent.click(primary());
    });
    expect(d.fake.callsOf('import_audio_meeting')[0].args).toEqual({
      req: { title: null, notes_md: '', tag_ids: [], audio_path: '/home/u/Memos/standup.m4a', expected_speakers: 3 },
    });
    expect(d.onImported).toHaveBeenCalledWith('tavik-import-1', 'standup');
  });

  async function roughImport() {
    const d = await dialog({
      pick_import_audio: () => '/x/noisy.wav',
      import_audio_meeting: () => ({ session_id: 'tavik-import-2', quality_ok: false, quality_note: 'very quiet, clipping/distortion' }),
    });
    await act(async () => {
      fireEvent.click(screen.getByText('Choose audio…'));
    });
    fireEvent.change(screen.getByPlaceholderText('Auto-detect'), { target: { value: '-2' } });
    await act(async () => {
      fireEvent.click(primary());
    });
    return d;
  }

  it('warns about rough audio with the findings and transcribes the kept session on request', async () => {
    const d = await roughImport();
    expect((d.fake.callsOf('import_audio_meeting')[0].args.req as { expected_speakers: unknown }).expected_speakers).toBeNull();
    expect(screen.getByText('Audio looks rough')).toBeTruthy();
    expect(screen.getByText('very quiet, clipping/distortion.')).toBeTruthy();
    fireEvent.click(screen.getByText('Transcribe anyway'));
    expect(d.onImported).toHaveBeenCalledWith('tavik-import-2', 'noisy');
  });

  // The imported meeting, with its title, notes and tags, stays in the library unfinished.
  it.each([
    ['Cancel', () => fireEvent.click(screen.getByText('Cancel'))],
    ['a backdrop click', () => fireEvent.click(document.querySelector('.modal-backdrop') as HTMLElement)],
  ])('closes the rough-audio warning on %s and keeps the imported session', async (_how, close) => {
    const d = await roughImport();
    await act(async () => {
      close();
    });
    expect(d.onClose).toHaveBeenCalled();
    expect(d.onImported).not.toHaveBeenCalled();
    expect(d.fake.callsOf('delete_session')).toEqual([]);
  });

  it('shows a failed import in the form and keeps what was entered', async () => {
    await dialog({
      pick_import_audio: () => '/x/a.mp3',
      import_audio_meeting: () => {
        throw { kind: 'Config', code: 'config', message: 'import audio: bad header', friendly: '' };
      },
    });
    await act(async () => {
      fireEvent.click(screen.getByText('Choose audio…'));
    });
    fireEvent.change(screen.getByLabelText('Title (optional)'), { target: { value: 'Kept' } });
    await act(async () => {
      fireEvent.click(primary());
    });
    expect(screen.getByText('import audio: bad header')).toBeTruthy();
    expect((screen.getByLabelText('Title (optional)') as HTMLInputElement).value).toBe('Kept');
    expect(primary().disabled).toBe(false);
  });

  // The form scrolls; a refusal at its foot was drawn below the window. It stands beside the button.
  it('shows a refused file beside Import & transcribe, in words for a user', async () => {
    const technical = 'import audio: could not decode this audio (unsupported or corrupt file): unsupported codec: opus';
    await dialog({
      pick_import_audio: () => '/x/meeting.opus',
      import_audio_meeting: () => {
        throw { kind: 'Config', code: 'TAVIK-E014', message: `config: ${technical}`, friendly: technical };
      },
    });
    await act(async () => {
      fireEvent.click(screen.getByText('Choose audio…'));
    });
    await act(async () => {
      fireEvent.click(primary());
    });
    const refusal = screen.getByRole('alert');
    expect(refusal.parentElement?.classList.contains('modal__actions')).toBe(true);
    expect(refusal.previousElementSibling).toBe(primary());
    // An Opus file is not sent to choose an Opus file.
    expect(refusal.textContent).toBe('Tavik could not read the audio in this file. It holds a kind of audio Tavik does not import.');
    expect(document.querySelector('.new-meeting__body .meta--danger')).toBeNull();
  });

  it('shows a failed file picker beside Choose audio…', async () => {
    await dialog({
      pick_import_audio: () => {
        throw { kind: 'Io', code: 'TAVIK-E013', message: 'io: no display', friendly: 'A file dialog could not open.' };
      },
    });
    await act(async () => {
      fireEvent.click(screen.getByText('Choose audio…'));
    });
    const refusal = screen.getByRole('alert');
    expect(refusal.closest('.new-meeting__file')).toBeTruthy();
    expect(refusal.textContent).toBe('A file dialog could not open. (TAVIK-E013)');
  });
});

describe('import refusals', () => {
  const config = (text: string) => ({ kind: 'Config', code: 'TAVIK-E014', message: `config: ${text}`, friendly: text });
  const DECODE = 'import audio: could not decode this audio (unsupported or corrupt file): ';
  const DAMAGED = 'Tavik could not read the audio in this file. It may be damaged: try another copy of the recording.';
  const OTHER_KIND = 'Tavik could not read the audio in this file. It holds a kind of audio Tavik does not import.';
  const FORMATS =
    'Tavik could not read the audio in this file. It may be damaged, or in a format Tavik does not import: ' +
    'choose an MP3, M4A, AAC, WAV, FLAC, Ogg or Opus file.';
  it.each([
    ['a file the decoder cannot read, of no name', config(`${DECODE}Invalid data found when processing input`), null, FORMATS],
    ['a file named as a format the import does not take', config(`${DECODE}Invalid data found when processing input`), '/x/call.wma', FORMATS],
    ['a hostile Ogg Opus file', config(`${DECODE}ogg read: a packet runs past 61440 bytes`), '/x/hostile.opus', DAMAGED],
    ['an MP3 that is not one', config(`${DECODE}Invalid data found when processing input`), '/x/Memo.MP3', DAMAGED],
    ['an Opus file of surround channels', config(`${DECODE}opus decoder: channel mapping family 255 is not supported`), '/x/room.opus', OTHER_KIND],
    ['an M4A of a codec the import does not take', config(`${DECODE}no decoder for alac`), '/x/voice.m4a', OTHER_KIND],
    [
      'a recording past the length limit',
      config(`${DECODE}the audio is longer than 8 hours`),
      '/x/long.wav',
      'This recording is longer than 8 hours, the longest Tavik imports.',
    ],
    [
      'a path the picker did not give',
      config('the audio file was not chosen in the file picker'),
      '/x/a.wav',
      'Choose the file again with “Change…”, then import it.',
    ],
    [
      'a file that cannot be opened',
      config('import audio: io: No such file or directory'),
      '/x/a.wav',
      'Tavik could not open this file (No such file or directory). Check that it is still there, then try again.',
    ],
    [
      'a locked vault',
      { kind: 'VaultLocked', code: 'TAVIK-E017', message: 'vault is locked', friendly: 'The vault is locked. Unlock it to continue.' },
      '/x/a.wav',
      'The vault is locked. Unlock it to continue. (TAVIK-E017)',
    ],
  ])('%s', async (_name, failure, path, wanted) => {
    const { importRefusalText } = await import('../src/library/newMeeting');
    expect(importRefusalText(failure, path)).toBe(wanted);
  });
});

describe('imported titles', () => {
  it.each([
    ['', '/x/standup.m4a', 'standup'],
    ['  Weekly  ', '/x/standup.m4a', 'Weekly'],
    ['', '/x/it\'s the "final" call\nnotes.wav', 'it\'s the "final" call notes'],
    ['', '/x/\r\n\u001b[1mBold\u007f\u0085memo\t.mp3', '[1mBold memo'],
    ['', '/x/week.12.review.mp3', 'week.12.review'],
    ['', '/x/Roadmap\u2028\u2028review\u2029.mp3', 'Roadmap review'],
    ['', '/x/.mp3', '.mp3'],
    ['', '/x/\n.mp3', 'Imported meeting'],
  ])('titles %j from %j as %j', async (typed, path, wanted) => {
    const { importDisplayTitle } = await import('../src/library/newMeeting');
    expect(importDisplayTitle(typed, path)).toBe(wanted);
  });
});
