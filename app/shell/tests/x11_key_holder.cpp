/*
 * Takes a passive grab of Control+Alt plus one key and records whether the server granted it; the
 * grab lasts until the destructor closes the connection.
 */
#include "x11_key_holder.h"

#include <X11/Xlib.h>

namespace tavik::shell {

namespace {

// Set by the error handler while the grab is checked; one holder at a time.
bool g_refused = false;

int note_refusal(Display*, XErrorEvent* event) {
  if (event->error_code == BadAccess) g_refused = true;
  return 0;
}

}  // namespace

X11KeyHolder::X11KeyHolder(const std::string& display, const std::string& keysym) {
  Display* connection = XOpenDisplay(display.c_str());
  if (connection == nullptr) return;
  m_display = connection;
  const KeyCode code = XKeysymToKeycode(connection, XStringToKeysym(keysym.c_str()));
  if (code == 0) return;
  g_refused = false;
  XErrorHandler previous = XSetErrorHandler(note_refusal);
  XGrabKey(connection, code, ControlMask | Mod1Mask, DefaultRootWindow(connection), True, GrabModeAsync,
           GrabModeAsync);
  // Xlib reports errors late, so this round trip brings in a BadAccess while note_refusal is still
  // installed and before g_refused is read.
  XSync(connection, False);
  XSetErrorHandler(previous);
  m_holding = !g_refused;
}

X11KeyHolder::~X11KeyHolder() {
  if (m_display != nullptr) XCloseDisplay(static_cast<Display*>(m_display));
}

}  // namespace tavik::shell
