#pragma once
// The C locale for the calling thread while the guard lives, whatever the
// process's locale: for a library that reads text through the <cctype>
// classes (a password checker's lower-casing, say) and must read it the same
// on every desktop.
//
// Thread contract: the guard changes only the thread that made it, and is
// destroyed on that thread.

#include <locale.h>

namespace tavik::base {

class CLocaleOnThisThread {
 public:
  CLocaleOnThisThread();
  ~CLocaleOnThisThread();
  CLocaleOnThisThread(const CLocaleOnThisThread&) = delete;
  CLocaleOnThisThread& operator=(const CLocaleOnThisThread&) = delete;

 private:
  locale_t m_before;
};

}  // namespace tavik::base
