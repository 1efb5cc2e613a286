"""What a meeting's player did, for a failure to say: every media event of the page's audio
elements, with the player's clock and state when it came. Media events do not bubble, but they
pass the document on their way down, so one capturing listener sees every player the page makes."""

import json

WATCH = """
if (!window.__playerLog) {
  const log = window.__playerLog = [];
  const t0 = performance.now();
  const ids = new WeakMap();
  let players = 0;
  const idOf = (a) => {
    if (!ids.has(a)) ids.set(a, ++players);
    return ids.get(a);
  };
  const note = (a, what) => {
    if (log.length >= 600) return;
    log.push([Math.round(performance.now() - t0), '#' + idOf(a), what, +a.currentTime.toFixed(3), a.readyState,
              a.networkState, a.paused, a.muted]);
  };
  // Who asked: the page's first stack frame past this wrapper.
  const caller = () => ((new Error().stack || '').split('\\n')[2] || '').trim().slice(0, 80);
  for (const type of ['loadstart', 'loadedmetadata', 'loadeddata', 'canplay', 'canplaythrough', 'play',
                      'playing', 'pause', 'seeking', 'seeked', 'waiting', 'stalled', 'suspend', 'ended',
                      'error', 'emptied', 'abort', 'volumechange']) {
    document.addEventListener(type, (event) => {
      if (event.target instanceof HTMLMediaElement) note(event.target, type);
    }, true);
  }
  let ticks = 0;
  document.addEventListener('timeupdate', (event) => {
    if (event.target instanceof HTMLMediaElement && ticks++ % 8 === 0) note(event.target, 'timeupdate');
  }, true);
  // Every click, and what it landed on: one meant for a line that lands beside it says so.
  document.addEventListener('click', (event) => {
    const el = event.target instanceof Element ? event.target : null;
    const a = document.querySelector('.session-player audio');
    if (!a) return;
    if (el && el.closest('button.turn')) note(a, 'click on a line');
    else note(a, 'click on ' + (el ? el.tagName.toLowerCase() + '.' + String(el.className).trim().replace(/\\s+/g, '.') : '-') +
              ' at ' + event.clientX + ',' + event.clientY);
  }, true);
  // A player can also go with the page around it (a failed reload shows only its error, a
  // new session page is a new tree): every player put in or taken out is noted, with the
  // session the page shows and any load failure it says.
  const pane = () => {
    const failed = document.querySelector('.summary-pane__error');
    const row = document.querySelector('.session-row--active');
    return (row ? row.dataset.session : '-') + (failed ? ' [' + failed.textContent.slice(0, 120) + ']' : '');
  };
  new MutationObserver((changes) => {
    for (const change of changes) {
      for (const [nodes, what] of [[change.addedNodes, 'put in'], [change.removedNodes, 'taken out']]) {
        for (const node of nodes) {
          if (!(node instanceof Element)) continue;
          const players = node instanceof HTMLMediaElement ? [node] : [...node.querySelectorAll('audio')];
          for (const a of players) note(a, what + ' on ' + pane());
        }
      }
    }
  }).observe(document.body, {childList: true, subtree: true});
  const proto = HTMLMediaElement.prototype;
  for (const name of ['load', 'play', 'pause']) {
    const original = proto[name];
    proto[name] = function (...args) {
      note(this, name + '() from ' + caller());
      return original.apply(this, args);
    };
  }
  for (const name of ['currentTime', 'muted']) {
    const d = Object.getOwnPropertyDescriptor(proto, name);
    Object.defineProperty(proto, name, {...d, set(v) {
      note(this, name + ' = ' + v + ' from ' + caller());
      d.set.call(this, v);
    }});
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
    return "player: " + json.dumps(state) + "\nplayer events (ms, player, event, time, ready, network, paused, muted):\n  " + \
        "\n  ".join(log)
