#pragma once
// The pairing code a window shows, and its texts: 10 random bytes read as
// one 80-bit number and written as 16 symbols of the Crockford base32
// alphabet, the same grouped for typing ("XXXX-XXXX-XXXX-XXXX"), the QR
// text "tavik-pair:2:<code>@<host>:<port>", and the two-symbol pairing tag
// the advertisement publishes so a phone that knows the code can pick this
// desktop out of several without the code being broadcast.
//
// Thread contract: pure; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tavik/crypto/secret.h"

namespace tavik::sync {

inline constexpr std::size_t PAIRING_CODE_BYTES = 10;
using PairingCode = crypto::SecretArray<PAIRING_CODE_BYTES>;

// "0123456789ABCDEFGHJKMNPQRSTVWXYZ"
inline constexpr std::string_view PAIRING_ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// 16 symbols, the most significant 5 bits first.
std::string pairing_code_text(const PairingCode& code);
// The code text cut after symbols 4, 8 and 12 and joined with "-".
std::string pairing_key_text(std::string_view code_text);
std::string pairing_qr_text(const PairingCode& code, std::string_view host, std::uint16_t port);
// The first 10 bits of SHA-256(tag label || code) as two symbols.
std::string pairing_tag(const PairingCode& code);

}  // namespace tavik::sync
