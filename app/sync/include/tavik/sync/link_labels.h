#pragma once
// The fixed ASCII labels that phone and desktop mix into the pairing key
// schedule, the pairing tag, the Bluetooth link keys, the tombstone
// signature, and the common name of the desktop's TLS certificate.
//
// PLACEHOLDERS: these byte values are ours, chosen to the lengths and roles
// the link needs, until the phones' own values are supplied. Phone and
// desktop must hold the same bytes, so replacing them means replacing them
// here and in tests/fixtures/phone_sim/link_vectors.json (the phone
// simulator's copy, which a test compares with this header) together. A
// change also unpairs every phone: the identifiers derived from them move.
//
// Every label is ASCII without a terminator; the lengths are part of the
// protocol and checked below.

#include <cstddef>
#include <string_view>

namespace tavik::sync::labels {

// Input prefix of the two-symbol pairing tag the advertisement publishes.
inline constexpr std::string_view PAIRING_TAG = "tavik-pair-tag";

// The version-2 pairing handshake.
inline constexpr std::string_view V2_SALT = "tavik-pairing-v2";        // HKDF salt of the start and confirm keys
inline constexpr std::string_view V2_START = "tavik-pair-v2-start";    // first input of the phone's start MAC
inline constexpr std::string_view V2_TRANSCRIPT = "v2-transcript";     // first bytes of the transcript
inline constexpr std::string_view START_KEY_INFO = "v2-startkey";      // HKDF info of the start key
inline constexpr std::string_view CONFIRM_KEY_INFO = "desktop-confirm";  // HKDF info prefix of the confirm key
inline constexpr std::string_view SECRET_INFO = "secret";              // HKDF info prefix of the pairing secret

// The version-1 link step: the pairing MAC and the Bluetooth link keys.
inline constexpr std::string_view V1_SALT = "tavik-pairing-v1";     // HKDF salt of the link keys and the pair MAC key
inline constexpr std::string_view PAYLOAD_KEY_INFO = "payload-key";  // HKDF info prefix of the payload key
inline constexpr std::string_view SERVICE_UUID_INFO = "service-uuid";
inline constexpr std::string_view WAKE_UUID_INFO = "wake-uuid";
inline constexpr std::string_view ADDRESS_UUID_INFO = "address-uuid";
inline constexpr std::string_view PAIR_MAC_INFO = "pair-mac";  // HKDF info of the pair MAC key

// The Bluetooth service of a paired phone (GATT layout version 2).
inline constexpr std::string_view GATT2_SALT = "tavik-gatt-2";
inline constexpr std::string_view CHALLENGE_UUID_INFO = "challenge-uuid";
inline constexpr std::string_view ADDRESS_AAD = "tavik-gatt-2-addr";

// First line of the text a tombstone's signature covers.
inline constexpr std::string_view TOMBSTONE = "tombstone";

// The common name of every desktop's self-signed TLS certificate.
inline constexpr std::string_view CERTIFICATE_COMMON_NAME = "tavik-sync";

static_assert(PAIRING_TAG.size() == 14);
static_assert(V2_SALT.size() == 16);
static_assert(V2_START.size() == 19);
static_assert(V2_TRANSCRIPT.size() == 13);
static_assert(START_KEY_INFO.size() == 11);
static_assert(CONFIRM_KEY_INFO.size() == 15);
static_assert(SECRET_INFO.size() == 6);
static_assert(V1_SALT.size() == 16);
static_assert(PAYLOAD_KEY_INFO.size() == 11);
static_assert(SERVICE_UUID_INFO.size() == 12);
static_assert(WAKE_UUID_INFO.size() == 9);
static_assert(ADDRESS_UUID_INFO.size() == 12);
static_assert(PAIR_MAC_INFO.size() == 8);
static_assert(GATT2_SALT.size() == 12);
static_assert(CHALLENGE_UUID_INFO.size() == 14);
static_assert(ADDRESS_AAD.size() == 17);
static_assert(TOMBSTONE.size() == 9);

}  // namespace tavik::sync::labels
