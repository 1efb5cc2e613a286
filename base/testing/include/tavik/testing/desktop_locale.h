#pragma once
// Test helper: this process set to the locale of a desktop in another
// language, as the GTK shell's setlocale(LC_ALL, "") sets it there: LANG,
// LC_ALL and LANGUAGE name the locale, and every category of the C library
// follows it until the helper goes out of scope. The locale is built with
// localedef into a folder of this test binary's own (LOCPATH), once per
// locale, since a machine need not have it generated.
//
// Thread contract: make and destroy it on the test's thread while no other
// thread of the test runs (setlocale changes the whole process).

#include <locale.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>

#include "tavik/testing/scoped_env.h"
#include "tavik/testing/shell_quoted.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::testing {

// Desktops whose C locale reads ASCII differently from the C locale: in
// Turkish 'I' lowers to a dotless i (itself in UTF-8, byte 0xFD in
// ISO-8859-9), German writes "0,5", and the 8-bit charsets count bytes
// above 0x7F as letters.
inline constexpr std::array<const char*, 4> DESKTOP_LOCALES = {"tr_TR.UTF-8", "de_DE.UTF-8", "tr_TR.ISO-8859-9",
                                                               "de_DE.ISO-8859-1"};

// A locale's name as a test's name: "tr_TR_UTF_8".
inline std::string desktop_locale_test_name(const char* name) {
  std::string out(name);
  for (char& c : out) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c = '_';
  }
  return out;
}

class ScopedDesktopLocale {
 public:
  // `name` as "tr_TR.UTF-8": the locale's source before the dot, its
  // character map after it.
  explicit ScopedDesktopLocale(const std::string& name) {
    const char* before = ::setlocale(LC_ALL, nullptr);
    m_before = before != nullptr ? before : "C";
    if (auto built = build(name); !built.empty()) {
      m_failure = built;
      return;
    }
    m_env.set("LOCPATH", folder().path().string());
    m_env.set("LANG", name);
    m_env.set("LC_ALL", name);
    const std::string language = name.substr(0, name.find('.'));
    m_env.set("LANGUAGE", language + ":" + language.substr(0, language.find('_')));
    if (::setlocale(LC_ALL, "") == nullptr) m_failure = "setlocale refused " + name + " from " + folder().path().string();
  }
  ~ScopedDesktopLocale() {
    m_env.restore();
    ::setlocale(LC_ALL, m_before.c_str());
  }
  ScopedDesktopLocale(const ScopedDesktopLocale&) = delete;
  ScopedDesktopLocale& operator=(const ScopedDesktopLocale&) = delete;

  // Empty while the locale is in force; otherwise why it is not.
  const std::string& failure() const { return m_failure; }

 private:
  static TempDir& folder() {
    static TempDir made;
    return made;
  }

  // Empty once `name` is in the folder; otherwise localedef's words.
  static std::string build(const std::string& name) {
    static std::mutex mutex;
    static std::set<std::string> built;
    const std::lock_guard lock(mutex);
    if (built.contains(name)) return {};
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos) return "no character map in " + name;
    const auto errors = folder() / (name + ".localedef.txt");
    const std::string command = "LC_ALL=C localedef -i " + shell_quoted(name.substr(0, dot)) + " -f " +
                                shell_quoted(name.substr(dot + 1)) + " " + shell_quoted(folder() / name) + " 2>" +
                                shell_quoted(errors);
    const int status = std::system(command.c_str());
    if (status != 0) {
      std::ifstream in(errors);
      return "localedef could not build " + name + " (status " + std::to_string(status) +
             "): " + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    built.insert(name);
    return {};
  }

  ScopedEnv m_env;
  std::string m_before;
  std::string m_failure;
};

}  // namespace tavik::testing
