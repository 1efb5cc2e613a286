/**
 * The web view's media pipeline starts the clock of a player when the player has loaded, and a
 * player's first Play then holds at its start for as long as the player had waited loaded —
 * seconds after opening a meeting, minutes on a page left open through finalize — before any
 * sound comes; later presses start at once. One short muted run right after loading starts that
 * clock, so the user's first Play starts at once too. The run is put back where it began and
 * unmuted; the user taking over (a Play or a seek of their own) ends it where it stands.
 */

// Long enough for the clock to have run, short enough to go unnoticed.
const WARM_SECONDS = 0.2;
// A player that does not get going ends its run anyway.
const WARM_LIMIT_MS = 5000;

/** Starts the muted run on a loaded player; the answer ends it early, leaving the player as the user set it. */
export function startPlayerWarmUp(audio: HTMLAudioElement): () => void {
  // The user pressed Play while the audio still loaded: their player runs its clock already,
  // and a run now would mute it and put it back where it began.
  if (!audio.paused) return () => {};
  const from = audio.currentTime;
  let done = false;
  const finish = (putBack: boolean) => {
    if (done) return;
    done = true;
    audio.removeEventListener('timeupdate', onTime);
    clearTimeout(timer);
    if (putBack) {
      audio.pause();
      audio.currentTime = from;
    }
    audio.muted = false;
  };
  const onTime = () => {
    if (audio.currentTime >= from + WARM_SECONDS) finish(true);
  };
  const timer = setTimeout(() => finish(true), WARM_LIMIT_MS);
  audio.addEventListener('timeupdate', onTime);
  audio.muted = true;
  const started = audio.play();
  // A web view that refuses even a muted run leaves the player as it was.
  if (started) started.catch(() => finish(false));
  return () => finish(false);
}
