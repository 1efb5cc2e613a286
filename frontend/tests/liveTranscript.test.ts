import { afterEach, describe, expect, it, vi } from 'vitest';
import { flush } from './fakeTransport';
import { freshPage } from './pageState';
import {
  countSentences,
  endsSentence,
  groupIntoTurns,
  isClosedTurn,
  joinTexts,
  mayJoin,
  type VoicedLine,
} from '../src/record/turnRule';

async function store() {
  const page = await freshPage();
  const module = await import('../src/record/liveTranscript');
  const stop = module.subscribeLiveTranscript(() => {});
  await flush();
  return { ...page, ...module, stop };
}

const final = (track: string, text: string, start_ms: number, end_ms: number) => ({
  track,
  kind: { type: 'final', text, start_ms, end_ms, confidence: 1 },
});

const line = (track: 'mic' | 'system', text: string, start_ms: number, end_ms: number, voice: number | null = null): VoicedLine => ({
  track,
  text,
  start_ms,
  end_ms,
  voice,
});

afterEach(() => vi.useRealTimers());

describe('sentence ends', () => {
  it.each([
    ['We met Dr.', false],
    ['Ask J.', false],
    ['So did I.', true],
    ['He said "done."', true],
    ['Is it ready?', true],
    ['We agreed (mostly).', true],
    ['see e.g.', false],
    ['本当です。」', true],
    ['and then', false],
    ['   ', false],
    ['नमस्ते।', true],
  ])('%j ends a sentence: %s', (text, wanted) => {
    expect(endsSentence(text)).toBe(wanted);
  });

  it('counts sentences by the same test, full-width stops included', () => {
    expect(countSentences('One. Two? Three!')).toBe(3);
    expect(countSentences('Ask Dr. Who. Then go')).toBe(1);
    expect(countSentences('はい。「そうです。」いいえ')).toBe(2);
  });

  it('closes a turn at three sentences, and in strict mode at 1500 bytes', () => {
    expect(isClosedTurn('One. Two. Three.', false)).toBe(true);
    expect(isClosedTurn('One. Two. Three', false)).toBe(false);
    const long = `${'word '.repeat(300)}end.`;
    expect(isClosedTurn(long, true)).toBe(true);
    expect(isClosedTurn(long, false)).toBe(false);
  });
});

describe('joining', () => {
  it.each([
    ['a sentence, the same voice 1.5 s on', 11_500, 1, 'Done.', true],
    ['a sentence, the same voice 2.5 s on', 12_500, 1, 'Done.', false],
    ['a sentence, another voice', 11_000, 2, 'Done.', false],
    ['an open text, no voice, exactly 2 s on', 12_000, null, 'and then', true],
    ['an open text, no voice, a little over 2 s on', 12_001, null, 'and then', false],
    ['an open text, no voice, a minute on', 70_000, null, 'and then', false],
    ['an open text, another voice', 10_500, 2, 'and then', false],
  ] as const)('%s: joins %s', (_case, start, voice, text, joins) => {
    expect(mayJoin(start, voice, text, 10_000, 1)).toBe(joins);
  });

  it('joins Japanese without a blank and English with one', () => {
    expect(joinTexts('これは', 'ペンです')).toBe('これはペンです');
    expect(joinTexts('hello', 'world')).toBe('hello world');
    expect(joinTexts('', 'x')).toBe('x');
  });

  it('ends a turn where the other track speaks, strict or not', () => {
    const lines = [line('mic', 'The plan', 0, 1000), line('system', 'Agreed.', 1000, 1500), line('mic', 'Is good.', 1600, 2500)];
    for (const strict of [true, false]) {
      expect(groupIntoTurns(lines, strict).map((t) => t.text)).toEqual(['The plan', 'Agreed.', 'Is good.']);
    }
  });

  it('tidies each line as the transcript does: no fillers, and a line of fillers alone is left out', () => {
    const lines = [line('mic', 'Um, so the plan', 0, 1000), line('system', 'Yeah.', 1000, 1500), line('mic', 'is uh good.', 1600, 2500)];
    for (const strict of [true, false]) {
      expect(groupIntoTurns(lines, strict).map((t) => t.text)).toEqual(['The plan Is good.']);
    }
  });

  it('gives a turn started only because the last one was closed the closed turn’s voice', () => {
    const lines = [line('system', 'One. Two. Three.', 0, 3000, 4), line('system', 'Four.', 3100, 3500)];
    const turns = groupIntoTurns(lines, true);
    expect(turns.map((t) => [t.text, t.voice])).toEqual([
      ['One. Two. Three.', 4],
      ['Four.', 4],
    ]);
  });
});

describe('live transcript store', () => {
  it('keeps lines that arrive after a reset and before the captions subscribe', async () => {
    const { fake } = await freshPage();
    const live = await import('../src/record/liveTranscript');
    live.resetLiveTranscript('s1');
    await flush();
    fake.emit('transcript:segment', final('mic', 'First words.', 0, 900));
    expect(live.liveTranscriptState().finals).toHaveLength(1);
  });

  it('joins finals by the turn rule and replaces only its own track’s interim', async () => {
    const { fake, liveTranscriptState, resetLiveTranscript } = await store();
    resetLiveTranscript('s1');
    fake.emit('transcript:segment', { track: 'system', kind: { type: 'interim', text: 'hel', start_ms: 0, end_ms: 500 } });
    fake.emit('transcript:segment', { track: 'mic', kind: { type: 'interim', text: 'so', start_ms: 0, end_ms: 400 } });
    fake.emit('transcript:segment', final('system', 'Hello there', 0, 1000));
    fake.emit('transcript:segment', final('system', 'my friend.', 1100, 2000));
    fake.emit('transcript:segment', final('system', 'Much later.', 9000, 10_000));
    const state = liveTranscriptState();
    expect(state.interimSystem).toBeNull();
    expect(state.interimMic?.text).toBe('so');
    expect(state.finals.map((f) => ('text' in f ? f.text : f.marker))).toEqual(['Hello there my friend.', 'Much later.']);
    expect(state.finals[0]).toMatchObject({ start_ms: 0, end_ms: 2000, parts: [{ text: 'Hello there' }, { text: 'my friend.' }] });
  });

  it('keeps each utterance of a side its own line when they are seconds apart, with or without full stops', async () => {
    const { fake, liveTranscriptState, resetLiveTranscript } = await store();
    resetLiveTranscript('s1');
    fake.emit('transcript:segment', final('system', 'hello world quick the brown fox', 40_080, 42_560));
    fake.emit('transcript:segment', final('system', 'world quick the brown fox', 46_160, 48_480));
    fake.emit('transcript:segment', final('system', 'and then we', 70_160, 72_480));
    fake.emit('transcript:segment', final('system', 'went home', 72_900, 74_000));
    expect(liveTranscriptState().finals.map((f) => ('text' in f ? f.text : f.marker))).toEqual([
      'hello world quick the brown fox',
      'world quick the brown fox',
      'and then we went home',
    ]);
  });

  it('withdraws a track’s pending line when an interim without text comes (its final was dropped)', async () => {
    const { fake, liveTranscriptState, resetLiveTranscript } = await store();
    resetLiveTranscript('s1');
    fake.emit('transcript:segment', { track: 'mic', kind: { type: 'interim', text: 'we should ship', start_ms: 0, end_ms: 900 } });
    fake.emit('transcript:segment', { track: 'system', kind: { type: 'interim', text: 'yes', start_ms: 0, end_ms: 400 } });
    fake.emit('transcript:segment', { track: 'mic', kind: { type: 'interim', text: '', start_ms: 0, end_ms: 1200 } });
    const state = liveTranscriptState();
    expect(state.interimMic).toBeNull();
    expect(state.interimSystem?.text).toBe('yes');
    expect(state.finals).toEqual([]);
  });

  it('splits a joined final when the speakers say its halves were two people', async () => {
    const { fake, liveTranscriptState, resetLiveTranscript } = await store();
    resetLiveTranscript('s1');
    fake.emit('transcript:segment', final('system', 'I think we', 0, 2000));
    fake.emit('transcript:segment', final('system', 'should ship', 2000, 4000));
    expect(liveTranscriptState().finals).toHaveLength(1);
    const before = liveTranscriptState().finals;
    fake.emit('live-speakers', { session_id: 'other', track: 'system', full: true, tracks: [{ slot: 1, turns: [{ start_s: 0, end_s: 2 }], open: [], name: null }] });
    expect(liveTranscriptState().finals).toBe(before);
    fake.emit('live-speakers', {
      session_id: 's1',
      track: 'system',
      full: false,
      tracks: [
        { slot: 2, turns: [{ start_s: 2, end_s: 4 }], open: [], name: { ordinal: 2 } },
        { slot: 1, turns: [{ start_s: 0, end_s: 2 }], open: [], name: { display_name: 'Ana', voice_id: 'v' } },
      ],
    });
    const state = liveTranscriptState();
    expect(state.speakers.system.map((s) => s.slot)).toEqual([1, 2]);
    expect(state.finals.map((f) => ('text' in f ? f.text : ''))).toEqual(['I think we', 'should ship']);
    const { liveLineLabels } = await import('../src/record/liveTranscript');
    expect(liveLineLabels(state.finals, state.speakers, true)).toEqual(['Ana', 'Speaker 2']);
  });

  it('extends closed turns of a slot unless the update is full', async () => {
    const { fake, liveTranscriptState, resetLiveTranscript } = await store();
    resetLiveTranscript('s1');
    const update = (full: boolean, turns: { start_s: number; end_s: number }[]) =>
      fake.emit('live-speakers', { session_id: 's1', track: 'mic', full, tracks: [{ slot: 3, turns, open: [{ start_s: 9, end_s: 10 }], name: null }] });
    update(false, [{ start_s: 0, end_s: 1 }]);
    update(false, [{ start_s: 2, end_s: 3 }]);
    expect(liveTranscriptState().speakers.mic[0].turns.map((t) => t.start_s)).toEqual([0, 2, 9]);
    update(true, [{ start_s: 5, end_s: 6 }]);
    expect(liveTranscriptState().speakers.mic[0].turns.map((t) => t.start_s)).toEqual([5, 9]);
  });

  it('shows a live error for 5 s, a second error restarting the 5 s', async () => {
    vi.useFakeTimers();
    const { fake, liveTranscriptState } = await store();
    const error = (message: string) => fake.emit('transcript:segment', { track: 'mic', kind: { type: 'error', message } });
    error('model failed');
    vi.advanceTimersByTime(4000);
    error('again');
    vi.advanceTimersByTime(4000);
    expect(liveTranscriptState().liveError).toBe('again');
    vi.advanceTimersByTime(1000);
    expect(liveTranscriptState().liveError).toBeNull();
  });

  it('places a final whose speech began before the pause above the pause marker', async () => {
    const { fake, liveTranscriptState, resetLiveTranscript, addPauseMarker } = await store();
    resetLiveTranscript('s1');
    fake.emit('transcript:segment', final('mic', 'We start.', 0, 900));
    addPauseMarker(4000);
    // Recognised after the pause, spoken before it.
    fake.emit('transcript:segment', final('system', 'Late words.', 2500, 3900));
    // Spoken after the resume.
    fake.emit('transcript:segment', final('mic', 'And we are back.', 4200, 5000));
    const shown = liveTranscriptState().finals.map((f) => ('text' in f ? f.text : `[${f.at}]`));
    expect(shown).toEqual(['We start.', 'Late words.', '[00:00:04]', 'And we are back.']);
  });

  it('adds a note only for the session it holds, and labels microphone lines "Me" for a single speaker', async () => {
    const { fake, liveTranscriptState, resetLiveTranscript, addLiveNote, addPauseMarker, liveLineLabels } = await store();
    resetLiveTranscript('s1');
    addLiveNote('s2', 'elsewhere');
    expect(liveTranscriptState().finals).toEqual([]);
    fake.emit('transcript:segment', final('mic', 'Hi.', 0, 500));
    addPauseMarker(1000);
    fake.emit('transcript:segment', final('mic', 'Back.', 5000, 5500));
    fake.emit('transcript:segment', final('system', 'Welcome.', 6000, 7000));
    addLiveNote('s1', 'Recording paused while the computer slept');
    const { finals, speakers } = liveTranscriptState();
    expect(liveLineLabels(finals, speakers, true)).toEqual(['Me', null, 'Me', 'Them', null]);
    expect(liveLineLabels(finals, speakers, false)).toEqual([null, null, null, 'Them', null]);
  });
});

describe('turns for other views', () => {
  it('builds caption turns with the stored names and "Me" for the user', async () => {
    const { captionTurns } = await store();
    const lines = [
      { track: 'mic' as const, text: 'Hello.', start_ms: 0, end_ms: 1000 },
      { track: 'system' as const, text: 'Hi, I am', start_ms: 1000, end_ms: 2000 },
      { track: 'system' as const, text: 'Bo.', start_ms: 2000, end_ms: 3000 },
    ];
    expect(captionTurns(lines)).toEqual([
      { label: null, side: 'me', text: 'Hello.', start_ms: 0 },
      { label: 'Them', side: 'them', text: 'Hi, I am Bo.', start_ms: 1000 },
    ]);
    const record = { system: [{ slot: 1, turns: [{ start_s: 1, end_s: 3 }], name: { display_name: 'Bo' } }], mic: [], single_local_speaker: true };
    expect(captionTurns(lines, record)[1]).toEqual({ label: 'Bo', side: 'them', text: 'Hi, I am Bo.', start_ms: 1000 });
  });

  it('builds stored turns sorted by start with hh:mm:ss stamps', async () => {
    const { liveTranscriptTurns } = await store();
    const turns = liveTranscriptTurns({
      lines: [
        { track: 'system', text: 'Agreed.', start_ms: 3_725_000, end_ms: 3_726_000 },
        { track: 'mic', text: 'We start', start_ms: 3_724_000, end_ms: 3_725_000 },
      ],
      single_local_speaker: true,
    });
    expect(turns).toEqual([
      { ts: '01:02:04', who: 'Me', side: 'me', text: 'We start' },
      { ts: '01:02:05', who: 'Them', side: 'them', text: 'Agreed.' },
    ]);
  });

  it('keeps the turns of a meeting at their times when its words carry no sentence ends', async () => {
    const { liveTranscriptTurns } = await store();
    const turns = liveTranscriptTurns({
      lines: [
        { track: 'mic', text: 'so I think we should', start_ms: 0, end_ms: 2000 },
        { track: 'system', text: 'the room is booked', start_ms: 5000, end_ms: 6000 },
        { track: 'mic', text: 'move the date', start_ms: 600_000, end_ms: 601_000 },
        { track: 'mic', text: 'and tell the team', start_ms: 601_500, end_ms: 603_000 },
        { track: 'mic', text: 'to close the meeting', start_ms: 1_170_000, end_ms: 1_171_000 },
      ],
      single_local_speaker: true,
    });
    expect(turns.map((t) => [t.ts, t.who, t.text])).toEqual([
      // Each line tidied as the transcript tidies a segment: capitalised, without its fillers.
      ['00:00:00', 'Me', 'I think we should'],
      ['00:00:05', 'Them', 'The room is booked'],
      ['00:10:00', 'Me', 'Move the date And tell the team'],
      ['00:19:30', 'Me', 'To close the meeting'],
    ]);
  });

  it('gives the chat the final text after the cursor', async () => {
    const { chatTranscriptTail } = await store();
    const entries = [
      { track: 'mic' as const, text: 'old', start_ms: 0, end_ms: 1000, isInterim: false },
      { marker: 'pause' as const, at: '00:00:01' },
      { track: 'mic' as const, text: ' new ', start_ms: 1000, end_ms: 2000, isInterim: false },
      { track: 'system' as const, text: '  ', start_ms: 2000, end_ms: 2500, isInterim: false },
      { track: 'system' as const, text: 'theirs', start_ms: 2000, end_ms: 3000, isInterim: false },
    ];
    expect(chatTranscriptTail(entries, 1000)).toEqual({ text: 'Me: new\nOthers: theirs', endMs: 3000 });
    expect(chatTranscriptTail(entries, 5000)).toEqual({ text: '', endMs: 5000 });
  });
});
