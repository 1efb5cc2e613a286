#pragma once
// OpenSSL calls that cannot fail with valid arguments (context allocation,
// cipher set-up) only fail when memory or the library itself is broken.
// Returning such a failure through every caller would only hide it, so the
// process stops with a message instead: what failed, then the reasons
// OpenSSL queued for it.

#include <string>

namespace tavik::crypto::detail {

[[noreturn]] void fatal(const char* what);

// The errors OpenSSL queued on this thread, oldest first, each as OpenSSL
// words it ("error:<code>:<library>:<function>:<reason>", then its detail
// text when there is one), joined by "; "; empty when none is queued. They
// leave the queue.
std::string take_openssl_errors();

}  // namespace tavik::crypto::detail
