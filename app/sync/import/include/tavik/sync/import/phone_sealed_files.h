#pragma once
// The failure kinds of a phone session's import, and the opening of a file
// a phone sealed to this desktop (an EnvelopeV2 document with this
// desktop among its recipients).
//
// Thread contract: pure; any thread.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "tavik/crypto/secret.h"
#include "tavik/sync/identity/identity_keys.h"

namespace tavik::sync {

// Missing: a file is not there yet (tried again later); Sealed: sealed so
// this desktop cannot open it; Unsupported: a form or format this desktop
// does not read; Undecodable: audio that does not decode; Entombed: the
// session was deleted on the phone; Io: the library could not be written.
enum class ImportError : std::uint8_t { Missing, Sealed, Unsupported, Undecodable, Entombed, Io };
// "Missing", "Sealed", ... as log lines show them.
std::string_view import_error_name(ImportError error);

// The plaintext of an EnvelopeV2 document sealed to this desktop, or a copy
// of bytes that are no such document. A document whose form cannot be read
// (another schema version, bad base64, bad JSON) is Unsupported; every other
// failure (not addressed to this desktop, authentication, key or cipher
// errors) is Sealed.
std::expected<crypto::SecretBytes, ImportError> open_phone_sealed_file(std::span<const std::uint8_t> bytes,
                                                                       const IdentityX25519Secret& opening);

}  // namespace tavik::sync
