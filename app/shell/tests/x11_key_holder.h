#pragma once
// Another X client holding a key combination, as another program that
// owns the record hotkey does: a passive grab on the root window, through
// a connection of its own. Kept apart from the tests' sources so that the
// X11 headers (and their macros) stay out of them.

#include <string>

namespace tavik::shell {

class X11KeyHolder {
 public:
  // Grabs Control+Alt+<keysym> on `display`.
  X11KeyHolder(const std::string& display, const std::string& keysym);
  ~X11KeyHolder();
  X11KeyHolder(const X11KeyHolder&) = delete;
  X11KeyHolder& operator=(const X11KeyHolder&) = delete;

  // Whether the server granted the grab.
  bool holding() const { return m_holding; }

 private:
  void* m_display = nullptr;
  bool m_holding = false;
};

}  // namespace tavik::shell
