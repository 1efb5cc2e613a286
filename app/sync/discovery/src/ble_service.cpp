/*
 * Hands a phone this machine's network address, sealed with the payload key and bound to a
 * challenge the phone has written. accept_ble_challenge limits the write rate, seals a record and
 * stores it in the writing central's slot; read_ble_address later returns that record. When the
 * address changes, refresh_ble_address seals the held records again, each for its own challenge.
 * All three lock the state's mutex, and the helpers they call rely on that.
 */
#include "tavik/sync/discovery/ble_service.h"

#include <algorithm>
#include <utility>

#include "log_targets.h"
#include "tavik/base/base64.h"
#include "tavik/base/log.h"
#include "tavik/crypto/aead.h"
#include "tavik/crypto/hash.h"
#include "tavik/crypto/random.h"
#include "tavik/json/json.h"
#include "tavik/sync/link_labels.h"

namespace tavik::sync {

namespace {

// A central that wrote but has not read yet keeps its slot at least this long.
constexpr auto STALE_AFTER_CREATED = std::chrono::seconds(3);
constexpr auto STALE_AFTER_READ = std::chrono::seconds(30);
constexpr auto WAKE_FRESH_FOR = std::chrono::seconds(30);

// The record a phone opens: compact JSON, members in this order.
struct AddressRecord {
  std::string t = "addr";
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::string> w;
};

const json::Record<AddressRecord>& json_record(json::Tag<AddressRecord>) {
  static const json::Record<AddressRecord> record("AddressRecord", {
                                                                       json::field<&AddressRecord::t>("t"),
                                                                       json::field<&AddressRecord::host>("host"),
                                                                       json::field<&AddressRecord::port>("port"),
                                                                       json::field<&AddressRecord::w>("w").omit_none(),
                                                                   });
  return record;
}

std::optional<BleChallenge> fresh_wake_token(const BleServiceState& state, BleTime now) {
  // The end is exclusive: a token set at 0 s is used at 29.9 s and left out at 30 s.
  if (!state.wake_set_at || now >= *state.wake_set_at + WAKE_FRESH_FOR) return std::nullopt;
  return state.wake_token;
}

bool same_central(const ChallengeSlot& slot, std::span<const std::uint8_t> central) {
  // Centrals are compared as opaque bytes, so two empty ones count as the same and share a slot.
  return std::ranges::equal(slot.central, central);
}

// Old enough that its phone has had its chance: made 3 s ago or more and
// not read in the last 30 s. Times after now are never stale.
bool stale(const ChallengeSlot& slot, BleTime now) {
  // A slot made at 10 s and never read is kept at 12 s and stale at 13 s. If read at 12 s, it is
  // kept at 41 s and stale at 42 s.
  if (slot.created > now || now - slot.created < STALE_AFTER_CREATED) return false;
  if (!slot.read) return true;
  return *slot.read <= now && now - *slot.read >= STALE_AFTER_READ;
}

}  // namespace

BleServiceState::BleServiceState(const crypto::Key32& payload_key, std::string service_host,
                                 std::uint16_t service_port)
    : host(std::move(service_host)), port(service_port), key(payload_key) {}

std::string ble_uuid_text(std::array<std::uint8_t, 16> bytes) {
  // Sets the UUID version to 4 here and the variant bits in byte 8: 0xFF becomes 0x4F and 0xBF.
  // bytes is a copy, so the caller's array is unchanged.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0FU) | 0x40U);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3FU) | 0x80U);
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(DIGITS[bytes[i] >> 4U]);
    text.push_back(DIGITS[bytes[i] & 0x0FU]);
  }
  return text;
}

// HKDF makes this repeatable: one key with the two labels gives one UUID. Changing a label changes
// the UUID for phones already paired.
std::string derive_challenge_uuid(const crypto::Key32& payload_key) {
  const crypto::Key32 prk = crypto::hkdf_extract(crypto::as_bytes(labels::GATT2_SALT), payload_key.bytes());
  std::array<std::uint8_t, 16> bytes{};
  crypto::hkdf_expand(prk.bytes(), crypto::as_bytes(labels::CHALLENGE_UUID_INFO), bytes);
  return ble_uuid_text(bytes);
}

// The result is nonce, ciphertext and tag in one buffer. The challenge is part of the
// authenticated data, so a record opens only with the challenge it was sealed for, and an old
// record cannot answer a new challenge.
std::optional<std::vector<std::uint8_t>> build_ble_address_record(const crypto::Key32& key, const BleChallenge& challenge,
                                                                  const std::string& host, std::uint16_t port,
                                                                  const std::optional<BleChallenge>& wake_token) {
  AddressRecord plain{.t = "addr", .host = host, .port = port, .w = std::nullopt};
  if (wake_token) plain.w = base::base64_encode(std::span<const std::uint8_t>(*wake_token));
  auto text = json::write(plain, json::Style::Compact);
  if (!text) return std::nullopt;

  std::vector<std::uint8_t> aad(labels::ADDRESS_AAD.begin(), labels::ADDRESS_AAD.end());
  aad.insert(aad.end(), challenge.begin(), challenge.end());
  // GCM breaks down if a nonce repeats under one key, and a refresh seals again with the same key
  // and challenge, so each seal draws its own.
  const auto nonce = crypto::random_array<crypto::AES_GCM_NONCE_BYTES>();
  std::vector<std::uint8_t> out(nonce.size() + text->size() + crypto::AES_GCM_TAG_BYTES);
  std::ranges::copy(nonce, out.begin());
  crypto::Aes256Gcm aead(key.bytes());
  aead.seal(nonce, aad, crypto::as_bytes(*text), std::span(out).subspan(nonce.size()));
  return out;
}

// True means the address changed. A phone that wrote its challenge before the change then reads
// the new address without writing again.
bool refresh_ble_address(BleServiceState& state, const std::string& host, std::uint16_t port, BleTime now) {
  std::lock_guard lock(state.mutex);
  if (host == state.host && port == state.port) return false;
  state.host = host;
  state.port = port;
  const auto wake = fresh_wake_token(state, now);
  for (auto it = state.slots.begin(); it != state.slots.end();) {
    auto record = build_ble_address_record(state.key, it->challenge, host, port, wake);
    if (!record) {
      // A slot that cannot be sealed again is dropped, so the old address is not handed out.
      it = state.slots.erase(it);
      continue;
    }
    it->record = std::move(*record);
    ++it;
  }
  return true;
}

ChallengeOutcome accept_ble_challenge(BleServiceState& state, std::span<const std::uint8_t> central,
                                      std::span<const std::uint8_t> value, BleTime now) {
  // Checked before the token bucket, so a wrong length costs no token.
  if (value.size() != BLE_CHALLENGE_BYTES) {
    TAVIK_LOG_DEBUG(log_target::PERIPHERAL, "sync: bluetooth challenge of {} bytes refused", value.size());
    return ChallengeOutcome::WrongLength;
  }
  std::lock_guard lock(state.mutex);
  double elapsed = 0.0;
  if (state.last_write && now > *state.last_write) {
    elapsed = std::chrono::duration<double>(now - *state.last_write).count();
  }
  // One bucket serves every central of this service. From 0.4 tokens, a write passes after 0.6 /
  // BLE_TOKENS_PER_SECOND seconds.
  state.tokens = std::min(state.tokens + BLE_TOKENS_PER_SECOND * elapsed, BLE_MAX_TOKENS);
  // Moved even when the write is refused, since the elapsed time has already been credited.
  state.last_write = now;
  if (state.tokens < 1.0) {
    TAVIK_LOG_DEBUG(log_target::PERIPHERAL, "sync: bluetooth challenge refused, writes too frequent");
    return ChallengeOutcome::Refused;
  }
  state.tokens -= 1.0;

  const bool has_own_slot =
      std::ranges::any_of(state.slots, [&](const ChallengeSlot& slot) { return same_central(slot, central); });
  auto evicted = state.slots.end();
  if (!has_own_slot && state.slots.size() >= BLE_MAX_SLOTS) {
    // New slots are appended, so this finds the stale slot accepted longest ago. A central with
    // its own slot skips this, as its old slot is replaced.
    evicted = std::ranges::find_if(state.slots, [&](const ChallengeSlot& slot) { return stale(slot, now); });
    if (evicted == state.slots.end()) {
      TAVIK_LOG_DEBUG(log_target::PERIPHERAL, "sync: bluetooth challenge refused, every slot is in use");
      return ChallengeOutcome::Refused;
    }
  }

  BleChallenge challenge{};
  std::ranges::copy(value, challenge.begin());
  auto record = build_ble_address_record(state.key, challenge, state.host, state.port, fresh_wake_token(state, now));
  // Sealing comes before any erasure, so a failure leaves the slots as they were; the token stays
  // spent.
  if (!record) return ChallengeOutcome::SealFailed;

  // evicted has to be used before erase_if and push_back, which can invalidate it.
  if (evicted != state.slots.end()) state.slots.erase(evicted);
  std::erase_if(state.slots, [&](const ChallengeSlot& slot) { return same_central(slot, central); });
  state.slots.push_back(ChallengeSlot{.central = std::vector<std::uint8_t>(central.begin(), central.end()),
                                      .record = std::move(*record),
                                      .created = now,
                                      .read = std::nullopt,
                                      .challenge = challenge});
  return ChallengeOutcome::Accepted;
}

std::optional<std::vector<std::uint8_t>> read_ble_address(BleServiceState& state, std::span<const std::uint8_t> central,
                                                          BleTime now) {
  std::lock_guard lock(state.mutex);
  auto slot = std::ranges::find_if(state.slots, [&](const ChallengeSlot& s) { return same_central(s, central); });
  if (slot == state.slots.end()) return std::nullopt;
  // A long value read in pieces comes here once per piece; each call returns the whole record and
  // renews the 30 s hold.
  slot->read = now;
  return slot->record;
}

}  // namespace tavik::sync
