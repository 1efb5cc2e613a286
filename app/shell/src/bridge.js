// Injected by the shell into every page it serves, before the page's own
// scripts run. The page reaches the shell through the script message
// handler "tavik" and receives answers, events and stream fragments on its
// own object window.__TAVIK_IPC__; this script only adds what a frameless
// window needs from the shell: elements marked with the attribute
// data-tavik-drag-region move the window when pressed (and a double press
// toggles maximise), unless the press lands on an interactive element.
(function () {
  'use strict';
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavik;
  if (!handler) return;
  var INTERACTIVE = 'button,a,input,select,textarea,label,summary,[contenteditable],[tabindex],' +
    '[role=button],[role=link],[role=menuitem],[role=tab],[role=checkbox],[role=radio],[role=switch],[role=option]';
  // Ids from the top of the range, so they never meet the page's own.
  var nextId = 2000000000;
  document.addEventListener('mousedown', function (e) {
    var target = e.target;
    if (e.button !== 0 || !(target instanceof Element) || !target.hasAttribute('data-tavik-drag-region')) return;
    if (target.closest(INTERACTIVE)) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    var op = e.detail === 2 ? 'shell:window_toggle_maximize' : 'shell:window_start_drag';
    handler.postMessage(JSON.stringify({ id: nextId++, cmd: op, args: {} }));
  }, true);
})();
