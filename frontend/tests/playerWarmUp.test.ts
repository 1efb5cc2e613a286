import { afterEach, describe, expect, it, vi } from 'vitest';
import { startPlayerWarmUp } from '../src/session/playerWarmUp';

// The parts of an audio element the warm-up touches, with a clock the test moves.
class FakePlayer extends EventTarget {
  currentTime = 0;
  muted = false;
  paused = true;
  refuse = false;
  plays = 0;
  play() {
    this.plays += 1;
    if (this.refuse) return Promise.reject(new Error('not allowed'));
    this.paused = false;
    return Promise.resolve();
  }
  pause() {
    this.paused = true;
  }
  advance(seconds: number) {
    this.currentTime += seconds;
    this.dispatchEvent(new Event('timeupdate'));
  }
}

const start = (player: FakePlayer) => startPlayerWarmUp(player as unknown as HTMLAudioElement);

afterEach(() => vi.useRealTimers());

describe('player warm-up', () => {
  it('plays muted until the clock ran, then stands paused and audible where it began', () => {
    const player = new FakePlayer();
    player.currentTime = 12;
    start(player);
    expect(player.muted).toBe(true);
    expect(player.paused).toBe(false);
    player.advance(0.1);
    expect(player.paused).toBe(false);
    player.advance(0.15);
    expect(player.paused).toBe(true);
    expect(player.currentTime).toBe(12);
    expect(player.muted).toBe(false);
    player.advance(1);
    expect(player.currentTime).toBe(13);
  });

  it('leaves a user who takes over playing, audible, where they chose', () => {
    const player = new FakePlayer();
    const end = start(player);
    end();
    player.currentTime = 40;
    void player.play();
    player.advance(0.5);
    expect(player.paused).toBe(false);
    expect(player.muted).toBe(false);
    expect(player.currentTime).toBe(40.5);
  });

  it('leaves alone a player the user set playing before it had loaded', () => {
    // A turn pressed while the audio still loads plays from there; the load ending then must not
    // mute it, stop it or put it back.
    const player = new FakePlayer();
    player.currentTime = 30;
    void player.play();
    const end = start(player);
    expect(player.muted).toBe(false);
    player.advance(0.25);
    player.advance(0.5);
    expect(player.paused).toBe(false);
    expect(player.muted).toBe(false);
    expect(player.currentTime).toBe(30.75);
    end();
    expect(player.paused).toBe(false);
    expect(player.muted).toBe(false);
  });

  it('unmutes a player whose muted run is refused', async () => {
    const player = new FakePlayer();
    player.refuse = true;
    start(player);
    await Promise.resolve();
    await Promise.resolve();
    expect(player.muted).toBe(false);
  });

  it('ends a run that never gets going after five seconds', () => {
    vi.useFakeTimers();
    const player = new FakePlayer();
    player.currentTime = 3;
    start(player);
    vi.advanceTimersByTime(5000);
    expect(player.paused).toBe(true);
    expect(player.muted).toBe(false);
    expect(player.currentTime).toBe(3);
  });
});
