#include "tavik/shell/desktop_locale.h"

#include <gtk/gtk.h>

#include <clocale>
#include <cstdlib>

namespace tavik::shell {

namespace {

// The variable that names the desktop's locale, as the C library reads them.
std::string asked_locale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return std::string(name) + "=" + value;
  }
  return "no LANG";
}

}  // namespace

std::optional<std::string> adopt_desktop_locale() {
  std::optional<std::string> warning;
  if (std::setlocale(LC_ALL, "") == nullptr) {
    warning = "the desktop's locale (" + asked_locale() + ") is not installed here; GTK's own texts are in English";
  }
  std::setlocale(LC_NUMERIC, "C");
  gtk_disable_setlocale();
  return warning;
}

}  // namespace tavik::shell
