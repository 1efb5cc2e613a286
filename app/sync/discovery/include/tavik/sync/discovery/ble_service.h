#pragma once
// One paired phone's Bluetooth LE service, as the desktop runs it: the phone
// writes a fresh 16-byte challenge, then reads the address characteristic,
// which answers with the desktop's network host and sync port sealed under
// the phone's payload key and bound to that challenge (AES-256-GCM, the
// associated data being ADDRESS_AAD followed by the challenge). A record
// made for another challenge, or replayed from an earlier one, does not
// open.
//
// Writes are limited per service by a token bucket (2 per second, at most 6
// in a burst) and at most 8 outstanding challenges, one per central; a
// slot is evicted only when stale (3 s old and unread for 30 s).
//
// Thread contract: the operations on a state take only its own mutex; the
// platform's Bluetooth thread calls accept and read, the peripheral's
// start calls refresh. Times are the monotonic clock's, passed in.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavik/crypto/secret.h"

namespace tavik::sync {

using BleTime = std::chrono::steady_clock::time_point;
using BleChallenge = std::array<std::uint8_t, 16>;

inline constexpr std::size_t BLE_CHALLENGE_BYTES = 16;
inline constexpr std::size_t BLE_MAX_SLOTS = 8;
inline constexpr double BLE_MAX_TOKENS = 6.0;
inline constexpr double BLE_TOKENS_PER_SECOND = 2.0;

struct ChallengeSlot {
  std::vector<std::uint8_t> central;  // the platform's identifier of the central
  std::vector<std::uint8_t> record;   // the sealed address record for this challenge
  BleTime created;
  std::optional<BleTime> read;  // none until the first read
  BleChallenge challenge{};
};

struct BleServiceState {
  BleServiceState(const crypto::Key32& payload_key, std::string service_host, std::uint16_t service_port);

  std::mutex mutex;
  std::string host;
  std::uint16_t port;
  std::deque<ChallengeSlot> slots;  // oldest first
  std::optional<BleTime> last_write;
  double tokens = BLE_MAX_TOKENS;
  // Nothing here sets the wake token yet; the record carries it while fresh.
  BleChallenge wake_token{};
  std::optional<BleTime> wake_set_at;
  crypto::Key32 key;
};

enum class ChallengeOutcome { Accepted, WrongLength, SealFailed, Refused };

// 16 bytes as a lowercase UUID text, with version 4 and the RFC 4122
// variant set.
std::string ble_uuid_text(std::array<std::uint8_t, 16> bytes);

// The challenge characteristic's identifier for a payload key: HKDF-SHA256
// (salt GATT2_SALT, info CHALLENGE_UUID_INFO) as a version-4 UUID text.
std::string derive_challenge_uuid(const crypto::Key32& payload_key);

// nonce (12) || AES-256-GCM ciphertext of {"t":"addr","host":..,"port":..[,"w":..]} || tag (16);
// none when sealing fails.
std::optional<std::vector<std::uint8_t>> build_ble_address_record(const crypto::Key32& key, const BleChallenge& challenge,
                                                                  const std::string& host, std::uint16_t port,
                                                                  const std::optional<BleChallenge>& wake_token);

// True when the host or the port changed; every outstanding record is then
// resealed for the new address under its own challenge.
bool refresh_ble_address(BleServiceState& state, const std::string& host, std::uint16_t port, BleTime now);

ChallengeOutcome accept_ble_challenge(BleServiceState& state, std::span<const std::uint8_t> central,
                                      std::span<const std::uint8_t> value, BleTime now);

// A copy of the record of the central's outstanding challenge; none when it
// has none.
std::optional<std::vector<std::uint8_t>> read_ble_address(BleServiceState& state, std::span<const std::uint8_t> central,
                                                          BleTime now);

}  // namespace tavik::sync
