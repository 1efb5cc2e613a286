// Stand-in page used until the web UI is built into the executable: it shows
// which window it runs in and the version the back end reports. It speaks
// the shell's wire protocol directly: calls go to the script message handler
// "tavik" as {id, cmd, args}; answers come back on window.__TAVIK_IPC__.
const pending = new Map();
let nextId = 1;
window.__TAVIK_IPC__ = {
  resolve(id, wrapper) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (wrapper && Object.prototype.hasOwnProperty.call(wrapper, 'err')) call.reject(wrapper.err);
    else call.resolve(wrapper ? wrapper.ok : null);
  },
  event() {},
  channel() {},
};
function invoke(cmd, args = {}) {
  return new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    window.webkit.messageHandlers.tavik.postMessage(JSON.stringify({ id, cmd, args }));
  });
}
const label = typeof window.__TAVIK_WINDOW_LABEL__ === 'string' ? window.__TAVIK_WINDOW_LABEL__ : 'main';
if (label === 'mini') document.documentElement.classList.add('is-mini');
if (label === 'reminder') document.documentElement.classList.add('is-reminder');
const root = document.getElementById('root');
const title = document.createElement('h1');
title.textContent = 'Tavik';
const line = document.createElement('p');
line.textContent = `window: ${label}`;
root.append(title, line);
invoke('build_info').then(
  (info) => { line.textContent = `window: ${label} · version ${info.version}`; },
  () => {},
);
document.body.dataset.ready = 'true';
