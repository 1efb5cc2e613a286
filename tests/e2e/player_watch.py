"""What a meeting's player did, for a failure to say: every media event of the page's audio
elements, with the player's clock and state when it came. Media events do not bubble, but they
pass the document on their way down, so one capturing listener sees every player the page makes."""

import json

WATCH = """
if (!window.__playerLog) {
  const log = window.__playerLog = [];
  const t0 = performance.now();
  for (const type of ['loadstart', 'loadedmetadata', 'loadeddata', 'canplay', 'canplaythrough', 'play',
                      'playing', 'pause', 'seeking', 'seeked', 'waiting', 'stalled', 'suspend', 'ended',
                      'error', 'emptied', 'abort', 'volumechange']) {
    document.addEventListener(type, (event) => {
      const a = event.target;
      if (!(a instanceof HTMLMediaElement) || log.length >= 400) return;
      log.push([Math.round(performance.now() - t0), type, +a.currentTime.toFixed(3), a.readyState,
                a.networkState, a.paused, a.muted]);
    }, true);
  }
}
return true;"""

STATE = """
const a = document.querySelector('.session-player audio');
if (!a) return null;
const ranges = [];
for (let i = 0; i < a.buffered.length; i++) ranges.push([a.buffered.start(i), a.buffered.end(i)]);
return {currentTime: a.currentTime, readyState: a.readyState, networkState: a.networkState,
        paused: a.paused, muted: a.muted, seeking: a.seeking, ended: a.ended, buffered: ranges,
        error: a.error ? a.error.code : null,
        log: (window.__playerLog || []).map(e => e.join(' '))};"""


def watch_player(page):
    """Starts the log on the page as it stands; a reload starts with none."""
    page.js(WATCH)


def player_report(page):
    """The player's state and its events so far, as lines to print."""
    try:
        state = page.js(STATE)
    except Exception as e:  # the page may be what failed
        return f"player: not readable ({e})"
    if state is None:
        return "player: none on the page"
    log = state.pop("log")
    return "player: " + json.dumps(state) + "\nplayer events (ms, event, time, ready, network, paused, muted):\n  " + \
        "\n  ".join(log)
