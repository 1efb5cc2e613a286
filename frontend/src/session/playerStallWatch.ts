/**
 * The web view's media pipeline now and then stops for good right after a seek: the player
 * says it waits for data, asks the media server for none, and no Pause, Play or further seek
 * moves it again; only loading the audio anew does. So a Play the user started that has not
 * moved the clock after two seconds, with the player still short of data, is taken for such
 * a stop: the player loads again and goes on from where the user asked. Once per press, so a
 * player that truly cannot get its data is not reloaded in a loop.
 */

// Longer than a busy machine takes to find the data of a seek in a downloaded file; a reload
// that was not needed costs the user only a moment.
export const STALL_MS = 2000;
const LOOK_MS = 250;
// The clock has moved once it is this far past the press.
const MOVED_SECONDS = 0.05;
// Below this ready state the player has no data to play on with.
const HAVE_FUTURE_DATA = 3;

/** Watches the Play pressed at `from`; `reload` is called once if it stalls. The answer stops the watch. */
export function watchPlayStart(audio: HTMLAudioElement, from: number, reload: () => void): () => void {
  const pressed = Date.now();
  const timer = setInterval(() => {
    if (audio.paused || audio.currentTime > from + MOVED_SECONDS) {
      stop();
      return;
    }
    if (Date.now() - pressed < STALL_MS || audio.seeking) return;
    stop();
    // A player with data that is merely slow to start is left to start.
    if (audio.readyState < HAVE_FUTURE_DATA) reload();
  }, LOOK_MS);
  const stop = () => clearInterval(timer);
  return stop;
}
