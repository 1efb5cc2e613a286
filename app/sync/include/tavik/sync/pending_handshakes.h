#pragma once
// The pairing handshakes a phone has started (POST /pair/start) and not yet
// finished (POST /pair), oldest first. At most four are kept: a fifth start
// evicts the oldest, whose later finish then finds nothing. A dropped
// entry's secret is wiped when the entry is released (Key32).
//
// Thread contract: a plain value; the pairing window's lock guards it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/crypto/secret.h"

namespace tavik::sync {

inline constexpr std::size_t MAX_PENDING_HANDSHAKES = 4;

struct PendingHandshake {
  std::string session_id;  // the handshake id the phone quotes back
  crypto::Key32 secret;    // the pairing secret both sides derived
  // What the phone showed at the start; its finish must show the same.
  std::array<std::uint8_t, 32> phone_ed25519_pub{};
  std::array<std::uint8_t, 32> phone_cert_sha256{};  // SHA-256 of its certificate, DER
  std::array<std::uint8_t, 16> phone_device_id{};
};

using PendingHandshakes = std::vector<PendingHandshake>;

// Removes and returns the oldest entry. The list must not be empty.
PendingHandshake drop_oldest_pending_handshake(PendingHandshakes& pending);

// Appends the entry at the end.
void push_pending_handshake(PendingHandshakes& pending, PendingHandshake entry);

// A new start: the oldest entry is dropped (and its secret wiped) first
// when four are pending, then the entry is appended.
void start_pending_handshake(PendingHandshakes& pending, PendingHandshake entry);

// The finish of a handshake: removes and returns the entry with this id, or
// none when there is none (never started, finished already, or evicted).
std::optional<PendingHandshake> take_pending_handshake(PendingHandshakes& pending, std::string_view session_id);

// The first entry with this id, left in the list; null when there is none.
const PendingHandshake* find_pending_handshake(const PendingHandshakes& pending, std::string_view session_id);

// Drops (and wipes) every entry with this id.
void remove_pending_handshake(PendingHandshakes& pending, std::string_view session_id);

}  // namespace tavik::sync
