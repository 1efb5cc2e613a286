import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';

type Answers = Record<string, (args: Record<string, unknown>) => unknown>;

const row = (over: Record<string, unknown>) => ({
  cluster_id: 1,
  display_name: 'Speaker 1',
  is_user_labeled: false,
  match_confidence: null,
  speech_ms: 12_000,
  ...over,
});

async function panel(rows: unknown[] | (() => unknown[]), answers: Answers = {}, props: Record<string, unknown> = {}, nerd = true) {
  const page = await freshPage();
  page.fake.autoAnswer = (cmd, args) => {
    if (answers[cmd]) return answers[cmd](args);
    switch (cmd) {
      case 'list_session_speakers':
        return typeof rows === 'function' ? rows() : rows;
      case 'machine_settings':
        return { settings: { nerd_mode: nerd }, machine: 'm' };
      case 'list_voiceprints':
        return [];
      case 'diarize_attendee_count':
        return 3;
      default:
        return null;
    }
  };
  const { ParticipantsPanel } = await import('../src/participants/ParticipantsPanel');
  const { ConfirmHost } = await import('../src/confirm/confirmService');
  const onChanged = vi.fn();
  render(
    <>
      <ParticipantsPanel sessionId="s1" title="Weekly" diarizationUnavailable={false} recordingKind={null} invitees={[]} onChanged={onChanged} {...props} />
      <ConfirmHost />
    </>,
  );
  await act(flush);
  await act(flush);
  return { ...page, onChanged };
}

const sectionOf = (name: string) => {
  const title = screen.getByText(name);
  return title.closest('.participant-section') as HTMLElement;
};

describe('participants panel', () => {
  it('lists 0.69 under Needs review despite its name, and 0.7 with a voiceprint under Voice Matched', async () => {
    await panel([
      row({ cluster_id: 1, display_name: 'Ana', is_user_labeled: true, match_confidence: 0.69, voiceprint_id: 'v1' }),
      row({ cluster_id: 2, display_name: 'Bo', is_user_labeled: true, match_confidence: 0.7, voiceprint_id: 'v2' }),
      row({ cluster_id: 3, display_name: 'Cy', is_user_labeled: true }),
    ]);
    expect(within(sectionOf('Needs review')).getByText('Ana')).toBeTruthy();
    expect(within(sectionOf('Voice Matched')).getByText('Bo')).toBeTruthy();
    expect(within(sectionOf('Manually Added')).getByText('Cy')).toBeTruthy();
    expect(screen.getByText('Ana').getAttribute('data-labeled')).toBe('1');
  });

  it.each([
    ['0', null],
    ['-2', null],
    ['2.5', null],
    ['abc', null],
    ['3', 3],
  ])('a typed count of %j diarizes with expected %s', async (typed, expected) => {
    const { fake } = await panel([], { diarize_session: () => ({ speakers: 2, segments_seen: 9, clustered: 2, segments_labeled: 9 }) });
    fireEvent.change(screen.getByPlaceholderText('3'), { target: { value: typed } });
    await act(async () => {
      fireEvent.click(screen.getByText('Diarize voices'));
      await flush();
    });
    expect(fake.callsOf('diarize_session')[0].args).toEqual({ sessionId: 's1', expectedSpeakers: expected, track: null });
  });

  it('names both numbers when asked for 3 and the audio separates into 2', async () => {
    let found: unknown[] = [];
    await panel(() => found, {
      diarize_session: () => {
        found = [row({ cluster_id: 1 }), row({ cluster_id: 2, display_name: 'Speaker 2' })];
        return { speakers: 2, segments_seen: 9, count: 2, clustered: 2, segments_labeled: 1 };
      },
    });
    fireEvent.change(screen.getByPlaceholderText('3'), { target: { value: '3' } });
    await act(async () => {
      fireEvent.click(screen.getByText('Diarize voices'));
      await flush();
    });
    expect(screen.getByText('Grouped 2 voices (1 segment). You asked for 3 — the audio separates into 2.')).toBeTruthy();
  });

  it.each([
    [{ speakers: 0, segments_seen: 0, clustered: 0, segments_labeled: 0 }, null, 'This recording has no transcript yet. Transcribe it first, then group the voices.'],
    [{ speakers: 0, segments_seen: 4, clustered: 0, segments_labeled: 0 }, 'phone_room', 'No voices found in this recording. Tavik needs at least one clear ~1-second utterance.'],
    [{ speakers: 0, segments_seen: 4, clustered: 0, segments_labeled: 0 }, null, 'No voices found in this recording. If people were in the room with you, set "Voices on" to Local mic; for a regular call, Others (Attendees).'],
  ])('finding no voices says why (%#)', async (answer, kind, text) => {
    await panel([], { diarize_session: () => answer }, { recordingKind: kind });
    await act(async () => {
      fireEvent.click(screen.getByText('Diarize voices'));
      await flush();
    });
    expect(screen.getByText(text)).toBeTruthy();
  });

  it('offers no "Voices on" choice for a phone-room recording and always diarizes its mic track', async () => {
    let found: unknown[] = [];
    const { fake } = await panel(
      () => found,
      {
        diarize_session: () => {
          found = [row({})];
          return { speakers: 1, segments_seen: 3, clustered: 1, segments_labeled: 3 };
        },
      },
      { recordingKind: 'phone_room' },
    );
    expect(screen.queryByLabelText('Voices on')).toBeNull();
    await act(async () => {
      fireEvent.click(screen.getByText('Diarize voices'));
      await flush();
    });
    expect(fake.callsOf('diarize_session')[0].args.track).toBe('mic');
    expect(screen.getByText('Grouped 1 voice (3 segments).')).toBeTruthy();
  });

  it('lists an invitee under From Invite unless a labelled speaker carries the name', async () => {
    await panel(
      [row({ cluster_id: 1, display_name: 'Dana Fox', is_user_labeled: true }), row({ cluster_id: 2, display_name: 'Eli Moss', is_user_labeled: false })],
      {},
      {
        invitees: [
          { role: 'attendee', display_name: '  dana fox ' },
          { role: 'attendee', display_name: 'Eli Moss' },
          { role: 'self', display_name: 'Me Myself' },
        ],
      },
    );
    const invite = sectionOf('From Invite');
    expect(within(invite).queryByText(/dana fox/i)).toBeNull();
    expect(within(invite).getByText('Eli Moss')).toBeTruthy();
    expect(within(invite).queryByText('Me Myself')).toBeNull();
  });

  it('shows "Diarizing…" while a run started by a transcript regeneration goes on', async () => {
    const { fake } = await panel([row({ display_name: 'Ana', is_user_labeled: true })]);
    fake.autoAnswer = (cmd) => (cmd === 'diarize_session' ? new Promise(() => {}) : cmd === 'list_session_speakers' ? [row({ display_name: 'Ana' })] : null);
    const jobs = await import('../src/session/sessionJobs');
    await act(async () => {
      void jobs.runSessionJob('s1', 'regen-transcript');
      await flush();
      await flush();
    });
    expect(screen.getByText('Diarizing…')).toBeTruthy();
    await act(async () => {
      window.dispatchEvent(new CustomEvent('tavik:diarize-done', { detail: { sessionId: 's1', ok: true } }));
      await flush();
    });
    expect(screen.getByText('Re-diarize')).toBeTruthy();
  });

  it('joins a running diarization of the same session instead of starting another', async () => {
    await freshPage();
    const { runDiarize } = await import('../src/participants/runDiarize');
    const transport = await import('../src/bridge/transport');
    const { FakeTransport } = await import('./fakeTransport');
    const fake = new FakeTransport();
    transport.setTransport(fake);
    const first = runDiarize('s1', null, null, null);
    expect(runDiarize('s1', 'again', 2, 'mic')).toBe(first);
    fake.answer('diarize_session', { speakers: 1 });
    await first;
    expect(fake.callsOf('diarize_session')).toHaveLength(1);
  });

  it('draws 40 clusters and a 200-character name, and keeps a failed removal in its own line', async () => {
    const long = 'N'.repeat(200);
    const rows = Array.from({ length: 40 }, (_, i) => row({ cluster_id: i + 1, display_name: i === 0 ? long : `Speaker ${i + 1}` }));
    await panel(rows, {
      remove_speaker_cluster: () => {
        throw { kind: 'Io', code: 'TAVIK-E001', message: 'disk', friendly: 'The session could not be written' };
      },
    });
    expect(document.querySelectorAll('.participant-row__main')).toHaveLength(40);
    expect(screen.getByText(long)).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Actions for Speaker 2'));
    fireEvent.click(screen.getByText('Remove'));
    await act(flush);
    await act(async () => {
      fireEvent.click(within(screen.getByRole('dialog')).getByText('Remove'));
      await flush();
      await flush();
    });
    expect(screen.getByText('The session could not be written (TAVIK-E001)')).toBeTruthy();
    expect(document.querySelectorAll('.participant-row__main')).toHaveLength(40);
  });
});

describe('grouping without the speaker models', () => {
  const MISSING = { state: 'missing', path: '/opt/tavik/models/voiceprints/model.onnx', error: null };
  const NOTE =
    'Grouping voices needs Tavik’s speaker models, which are not on this computer (Tavik looks for them in /opt/tavik/models/voiceprints/model.onnx). scripts/run fetches them when the network is there; Settings → Providers shows the command that fetches them.';

  it('offers no Diarize voices and says why, as the live names step does', async () => {
    const { fake } = await panel([], { voice_model_status: () => MISSING });
    expect(screen.queryByText('Diarize voices')).toBeNull();
    expect(screen.getByText(NOTE)).toBeTruthy();
    expect(fake.callsOf('diarize_session')).toEqual([]);
  });

  it('offers no Re-diarize in Nerd Mode either, and keeps adding a participant', async () => {
    await panel([row({ cluster_id: 1, display_name: 'Ana', is_user_labeled: true })], { voice_model_status: () => MISSING });
    expect(screen.queryByText('Re-diarize')).toBeNull();
    expect(screen.getByText(NOTE)).toBeTruthy();
    expect(screen.getByText('+ Add participant')).toBeTruthy();
  });

  it('says it once, in the banner, where the grouping of this meeting failed', async () => {
    await panel([], { voice_model_status: () => MISSING }, { diarizationUnavailable: true });
    expect(screen.queryByText('Diarize voices')).toBeNull();
    expect(screen.queryByText(NOTE)).toBeNull();
    expect(screen.getByText(/^Voice grouping unavailable — the on-device voice model is missing from/)).toBeTruthy();
  });

  it('offers the grouping while the models are in place', async () => {
    await panel([], { voice_model_status: () => ({ ...MISSING, state: 'ready' }) });
    expect(screen.getByText('Diarize voices')).toBeTruthy();
    expect(screen.queryByText(NOTE)).toBeNull();
  });
});

describe('count and meta lines', () => {
  it.each([
    [{ found: 4, source: 'typed', requested: 3 }, 'You asked for 3 speakers; found 4 — 1 voice split off as a separate person.'],
    [{ found: 5, source: 'expected', requested: 3 }, 'You expected 3 speakers; found 5 — 2 voices split off as separate people.'],
    [{ found: 1, source: 'voiceprints' }, '1 speaker, from saved voices'],
    [{ found: 2, source: 'attendees' }, '2 speakers, from calendar invitees'],
    [{ found: 2, source: 'auto' }, '2 speakers, estimated. Enter the number of speakers in the count field to correct it.'],
    [{ found: 0, source: 'auto' }, null],
    [{ found: 2, source: 'guess' }, null],
  ])('%j reads %j', async (record, line) => {
    const { countSourceLine } = await import('../src/participants/participantRules');
    expect(countSourceLine(record, true)).toBe(line);
  });

  it('meta: mixed warning, then e-mail, clamped match and link in nerd mode', async () => {
    const { mixedWarning, rowMeta } = await import('../src/participants/participantRules');
    const r = row({ mixed_voices: true, speech_ms: 12_499, email: 'a@x.org', match_confidence: 1.3, voiceprint_id: 'v' }) as never;
    expect(mixedWarning(r) + rowMeta(r, true)).toBe('⚠ not one clear voice · 12s · a@x.org · match 100% · linked');
    expect(rowMeta(r, false)).toBe(' · a@x.org');
  });
});

describe('label speaker dialog', () => {
  let created: Blob[] = [];
  beforeEach(() => {
    created = [];
    URL.createObjectURL = vi.fn((blob: Blob) => {
      created.push(blob);
      return `blob:tavik/${created.length}`;
    });
    URL.revokeObjectURL = vi.fn();
    HTMLMediaElement.prototype.play = vi.fn(() => Promise.resolve());
  });
  afterEach(() => vi.restoreAllMocks());

  async function dialog(speaker: Record<string, unknown>, answers: Answers = {}) {
    const page = await freshPage();
    page.fake.autoAnswer = (cmd, args) => {
      if (answers[cmd]) return answers[cmd](args);
      if (cmd === 'list_voiceprints') return [{ id: 'v1', display_name: 'me' }, { id: 'v2', display_name: 'Zoe', email: 'z@x.org' }, { id: 'v3', display_name: 'Ángel' }];
      if (cmd === 'session_speaker_sample_audio_bytes') return new Uint8Array([82, 73, 70, 70]).buffer;
      return null;
    };
    const { LabelSpeakerDialog } = await import('../src/participants/LabelSpeakerDialog');
    const toasts = await import('../src/toasts/toastStore');
    const onSaved = vi.fn();
    render(<LabelSpeakerDialog sessionId="s1" row={row(speaker) as never} onClose={() => {}} onSaved={onSaved} />);
    await act(flush);
    return { ...page, onSaved, toasts };
  }

  const saveBox = () => screen.getByLabelText('Save voiceprint for future meetings') as HTMLInputElement;
  const pastBox = () => screen.getByLabelText('Also check past meetings for this person') as HTMLInputElement;

  it('opens a mixed group with save voiceprint unchecked and the warning; checking it enrols with allow_mixed', async () => {
    const { fake } = await dialog({ mixed_voices: true });
    expect(saveBox().checked).toBe(false);
    expect(document.querySelector('.enroll-mixed-warning')).not.toBeNull();
    fireEvent.click(saveBox());
    fireEvent.change(screen.getByPlaceholderText('e.g. Sam Perkins'), { target: { value: 'Kim' } });
    await act(async () => {
      fireEvent.click(screen.getByText('Save'));
      await flush();
    });
    expect(fake.callsOf('enroll_voiceprint_from_speaker')[0].args.req).toMatchObject({ display_name: 'Kim', allow_mixed: true, email: null });
  });

  it('offers "Me" once, as the second choice', async () => {
    await dialog({});
    fireEvent.click(screen.getByLabelText('Match this voice to someone already known'));
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['— New voice —', 'Me', 'Ángel', 'Zoe · z@x.org']);
  });

  it('unchecking save voiceprint disables the past-meeting scan and none runs', async () => {
    const { fake } = await dialog({});
    fireEvent.click(pastBox());
    fireEvent.click(saveBox());
    expect(pastBox().disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText('e.g. Sam Perkins'), { target: { value: 'Kim' } });
    await act(async () => {
      fireEvent.click(screen.getByText('Save'));
      await flush();
    });
    expect(fake.callsOf('rematch_all_sessions')).toHaveLength(0);
    expect(fake.callsOf('set_session_speaker_label')[0].args).toEqual({ sessionId: 's1', clusterId: 1, displayName: 'Kim', email: null });
  });

  it('plays the clip from a blob: URL and replays it without a new request', async () => {
    const { fake } = await dialog({});
    await act(async () => {
      fireEvent.click(screen.getByText('▶ Play sample audio'));
      await flush();
    });
    const audio = document.querySelector('audio') as HTMLAudioElement;
    expect(audio.getAttribute('src')).toBe('blob:tavik/1');
    expect(created[0].type).toBe('audio/wav');
    // Once inside the click, which lets the web view play it later, and once the clip is there.
    expect(audio.play).toHaveBeenCalledTimes(2);
    await act(async () => {
      fireEvent.click(screen.getByText('▶ Play again'));
      await flush();
    });
    expect(fake.callsOf('session_speaker_sample_audio_bytes')).toHaveLength(1);
    expect(audio.play).toHaveBeenCalled();
  });

  it('shows a failed clip fetch under the button and keeps the rest working', async () => {
    await dialog({}, {
      session_speaker_sample_audio_bytes: () => {
        throw { kind: 'Io', code: 'TAVIK-E002', message: 'gone', friendly: 'The audio could not be read' };
      },
    });
    await act(async () => {
      fireEvent.click(screen.getByText('▶ Play sample audio'));
      await flush();
    });
    expect(screen.getByText('The audio could not be read (TAVIK-E002)')).toBeTruthy();
    expect(screen.getByText('▶ Play sample audio')).toBeTruthy();
  });

  it.each([
    ['enrolment', { enroll_voiceprint_from_speaker: () => { throw { message: 'too short', friendly: '' }; } }, 'Saved name. Voiceprint enrollment skipped: too short'],
    ['past-meeting scan', { rematch_all_sessions: () => { throw { message: 'locked', friendly: '' }; } }, 'Voiceprint saved. Past-meeting scan failed: locked'],
  ])('a failed %s still saves and says so in a warning toast', async (_what, answers, text) => {
    const { onSaved, toasts } = await dialog({}, answers as Answers);
    fireEvent.click(pastBox());
    fireEvent.change(screen.getByPlaceholderText('e.g. Sam Perkins'), { target: { value: 'Kim' } });
    await act(async () => {
      fireEvent.click(screen.getByText('Save'));
      await flush();
      await flush();
    });
    expect(onSaved).toHaveBeenCalled();
    expect(toasts.currentToasts()[0]).toMatchObject({ severity: 'warning', body: text });
  });
});

describe('add participant dialog', () => {
  it('keeps a typed name when a voiceprint is chosen afterwards, and fills the empty e-mail', async () => {
    const page = await freshPage();
    page.fake.autoAnswer = (cmd) => (cmd === 'list_voiceprints' ? [{ id: 'v2', display_name: 'Zoe', email: 'z@x.org' }] : null);
    const { AddParticipantDialog } = await import('../src/participants/AddParticipantDialog');
    render(<AddParticipantDialog sessionId="s1" presetName="" onClose={() => {}} onSaved={() => {}} />);
    await act(flush);
    fireEvent.change(screen.getByPlaceholderText('e.g. Jane Doe'), { target: { value: 'Zoë Q' } });
    fireEvent.click(screen.getByLabelText('Match this speaker to a saved voiceprint'));
    fireEvent.click(screen.getByRole('option', { name: 'Zoe · z@x.org' }));
    expect((screen.getByPlaceholderText('e.g. Jane Doe') as HTMLInputElement).value).toBe('Zoë Q');
    await act(async () => {
      fireEvent.click(screen.getByText('Add'));
      await flush();
    });
    expect(page.fake.callsOf('add_session_speaker')[0].args).toEqual({ sessionId: 's1', displayName: 'Zoë Q', email: 'z@x.org', voiceprintId: 'v2' });
  });
});
