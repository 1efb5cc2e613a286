#pragma once
// The process's C locale on a desktop in another language. GTK keeps the
// desktop's language for its own texts (the file chooser, message boxes),
// its input methods, its sorting and its dates; numbers stay in the C form
// ("0.5", never "0,5") for every library in the process, whose parsers and
// printers read LC_NUMERIC (FFmpeg's options, whisper.cpp's and ONNX
// Runtime's log lines, ...). Letter case and classes are the desktop's too,
// as GTK needs its character set: our own code reads ASCII words through
// tavik/base/ascii_case.h.
//
// Thread contract: call once from main before any thread exists (setlocale
// changes the whole process). GTK's start then leaves the locale as it is,
// where it would set it again among running threads.

#include <optional>
#include <string>

namespace tavik::shell {

// Sets the process's locale from the desktop's variables (LANG, LC_ALL,
// LC_*), numbers aside. When the C library has no such locale the process
// stays in the C locale, as GTK would leave it, and the answer says so for
// the log.
std::optional<std::string> adopt_desktop_locale();

}  // namespace tavik::shell
