#include "tavik/base/c_locale.h"

namespace tavik::base {

namespace {

// Made once and kept for the process: uselocale needs it to outlive every
// thread that took it.
locale_t c_locale() {
  static const locale_t made = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return made;
}

}  // namespace

// newlocale cannot fail for "C" short of memory; without it the thread keeps
// the locale it had.
CLocaleOnThisThread::CLocaleOnThisThread()
    : m_before(c_locale() != static_cast<locale_t>(nullptr) ? ::uselocale(c_locale()) : static_cast<locale_t>(nullptr)) {}

CLocaleOnThisThread::~CLocaleOnThisThread() {
  if (m_before != static_cast<locale_t>(nullptr)) ::uselocale(m_before);
}

}  // namespace tavik::base
