#pragma once
// The error of the crypto library.

#include <string>

namespace tavik::crypto {

enum class CryptoErrorKind {
  // A tag or signature did not verify.
  Authentication,
  // An X25519 peer key was a low-order point: the shared secret is all zeros.
  LowOrderPoint,
  // Arguments the primitive refuses (a length, a cost parameter).
  InvalidInput,
};

struct CryptoError {
  CryptoErrorKind kind;
  std::string message;
};

}  // namespace tavik::crypto
