import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HOLD_MS, STALL_MS, watchPlayStart } from '../src/session/playerStallWatch';

// The parts of an audio element the watch reads.
interface FakePlayer {
  currentTime: number;
  paused: boolean;
  seeking: boolean;
  readyState: number;
}

const pressedAt = 3;
const player = (over: Partial<FakePlayer> = {}): FakePlayer => ({
  currentTime: pressedAt,
  paused: false,
  seeking: false,
  readyState: 2,
  ...over,
});
const watch = (audio: FakePlayer, reload: () => void) =>
  watchPlayStart(audio as unknown as HTMLAudioElement, pressedAt, reload);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('player stall watch', () => {
  it.each<[string, number, number]>([
    ['waiting for data that never comes', 2, STALL_MS],
    ['saying it has all its data while its clock holds', 4, HOLD_MS],
  ])('loads a player again, once, whose press left it %s', (_, readyState, patience) => {
    const audio = player({ readyState });
    const reload = vi.fn();
    watch(audio, reload);
    vi.advanceTimersByTime(patience - 300);
    expect(reload).not.toHaveBeenCalled();
    vi.advanceTimersByTime(600);
    expect(reload).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(STALL_MS * 3);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it.each<[string, (audio: FakePlayer) => void]>([
    ['the clock moves', (audio) => (audio.currentTime = pressedAt + 0.3)],
    ['the user pauses', (audio) => (audio.paused = true)],
  ])('leaves the player alone when %s', (_, change) => {
    const audio = player();
    const reload = vi.fn();
    watch(audio, reload);
    vi.advanceTimersByTime(1000);
    change(audio);
    vi.advanceTimersByTime(STALL_MS * 3);
    expect(reload).not.toHaveBeenCalled();
  });

  it('waits for a seek still under way, then loads again if the player is still stuck', () => {
    const audio = player({ seeking: true });
    const reload = vi.fn();
    watch(audio, reload);
    vi.advanceTimersByTime(STALL_MS + 1000);
    expect(reload).not.toHaveBeenCalled();
    audio.seeking = false;
    vi.advanceTimersByTime(300);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('does nothing once stopped, as when the user presses again or the player is rebuilt', () => {
    const audio = player();
    const reload = vi.fn();
    const stop = watch(audio, reload);
    vi.advanceTimersByTime(1000);
    stop();
    vi.advanceTimersByTime(STALL_MS * 3);
    expect(reload).not.toHaveBeenCalled();
  });
});
