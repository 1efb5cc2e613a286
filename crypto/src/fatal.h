#pragma once
// OpenSSL calls that cannot fail with valid arguments (context allocation,
// cipher set-up) only fail when memory or the library itself is broken.
// Returning such a failure through every caller would only hide it, so the
// process stops with a message instead.

namespace tavik::crypto::detail {

[[noreturn]] void fatal(const char* what);

}  // namespace tavik::crypto::detail
