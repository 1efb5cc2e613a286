/*
 * Drains OpenSSL's error queue into one line of text, and ends the process with that text when a
 * crypto call fails beyond recovery.
 */
#include "fatal.h"

#include <openssl/err.h>

#include <cstdio>
#include <cstdlib>

#include "tavik/base/log.h"

namespace tavik::crypto::detail {

std::string take_openssl_errors() {
  std::string reasons;
  const char* data = nullptr;
  int flags = 0;
  for (unsigned long code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags); code != 0;
       code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    if (!reasons.empty()) reasons += "; ";
    reasons += text;
    // The detail is read as text only when OpenSSL flags it as a string.
    if ((flags & ERR_TXT_STRING) != 0 && data != nullptr && *data != '\0') {
      reasons += " (";
      reasons += data;
      reasons += ")";
    }
  }
  return reasons;
}

void fatal(const char* what) {
  std::string reasons = take_openssl_errors();
  if (reasons.empty()) reasons = "OpenSSL queued no error";
  TAVIK_LOG_ERROR("crypto", "crypto: {}: {}", what, reasons);
  // Also written straight to stderr, so the reason does not depend on the logger before abort.
  std::fprintf(stderr, "tavik: crypto failure: %s: %s\n", what, reasons.c_str());
  std::abort();
}

}  // namespace tavik::crypto::detail
