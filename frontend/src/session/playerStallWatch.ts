/**
 * The web view's media pipeline now and then stops for good right after a seek: the player
 * either says it waits for data, or says it has all of it and plays, and in both its clock
 * never moves, though the whole file is buffered. No Pause, Play or further seek moves it
 * again; only loading the audio anew does. So a Play the user started that has not moved
 * the clock in time is taken for such a stop: the player loads again and goes on from where
 * the user asked. Once per press, so a player that truly cannot get going is not reloaded in a
 * loop.
 */

// Longer than a busy machine takes to find the data of a seek in a downloaded file; a reload
// that was not needed costs the user only a moment.
export const STALL_MS = 2000;
// A player that has its data starts within a fraction of a second even on a busy machine; one
// that says so and holds its clock longer than this is stuck.
export const HOLD_MS = 1000;
const LOOK_MS = 250;
// The clock has moved once it is this far past the press.
const MOVED_SECONDS = 0.05;
// From this ready state on the player has the data to play on with.
const HAVE_FUTURE_DATA = 3;

/** Watches the Play pressed at `from`; `reload` is called once if it stalls. The answer stops the watch. */
export function watchPlayStart(audio: HTMLAudioElement, from: number, reload: () => void): () => void {
  const pressed = Date.now();
  const timer = setInterval(() => {
    if (audio.paused || audio.currentTime > from + MOVED_SECONDS) {
      stop();
      return;
    }
    const patience = audio.readyState >= HAVE_FUTURE_DATA ? HOLD_MS : STALL_MS;
    if (Date.now() - pressed < patience || audio.seeking) return;
    stop();
    reload();
  }, LOOK_MS);
  const stop = () => clearInterval(timer);
  return stop;
}
