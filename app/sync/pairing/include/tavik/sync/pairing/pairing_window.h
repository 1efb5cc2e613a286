#pragma once
// The pairing state: none, an open window, or expired. A window lasts 600
// seconds and pairs one phone; it holds the secret code, the host text the
// phone is told, the handshakes begun and not yet finished, and the texts
// the page shows. It lives in memory only.
//
// A released window (replaced, cancelled, expired or consumed) wipes its
// code, its QR and key texts and its handshakes' secrets.
//
// Lock order: the pairing lock before the identity lock (pairing_begin
// loads the identity under it) and before the gate, hello and nonce locks.
// Whoever reconciles the sync server calls it with the pairing lock
// released.
//
// Thread contract: every function may be called from any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tavik/sync/identity/sync_identity_store.h"
#include "tavik/sync/pairing/pairing_code.h"
#include "tavik/sync/pairing_window_records.h"
#include "tavik/sync/pending_handshakes.h"
#include "tavik/vault/vault_state.h"

namespace tavik::sync {

class PairingAdvert;

inline constexpr std::int64_t PAIRING_WINDOW_SECONDS = 600;

using PairingQr = PairingWindowView;

struct PairingWindow {
  PairingCode code;
  std::int64_t expires_unix = 0;  // the opening time plus 600
  std::string host;
  PendingHandshakes pending;  // oldest first, at most four
  PairingQr qr;               // what opened the window, for the sync status
  // The mDNS advertisement started for this window; dropping it withdraws
  // it without blocking.
  std::unique_ptr<PairingAdvert> advert;

  PairingWindow();
  PairingWindow(PairingWindow&&) noexcept;
  PairingWindow& operator=(PairingWindow&&) noexcept;
  ~PairingWindow();
};

enum class PairingPhase : std::uint8_t { None, Open, Expired };

class PairingState {
 public:
  // The state under the pairing lock. `window` holds a value exactly while
  // the phase is Open.
  struct Access {
    std::unique_lock<std::mutex> lock;
    PairingPhase& phase;
    std::optional<PairingWindow>& window;

    // Releases the window (wiping it) and moves to `next`.
    void release(PairingPhase next);
  };
  Access lock() { return {std::unique_lock(m_mutex), m_phase, m_window}; }

 private:
  std::mutex m_mutex;
  PairingPhase m_phase = PairingPhase::None;
  std::optional<PairingWindow> m_window;
};

// True when a window is open and `now` is before its end.
bool pairing_window_open(PairingState& state, std::int64_t now);
// True when a window is open or expired, false for none: the refusal of the
// pairing routes is "expired" or "closed" accordingly.
bool pairing_window_state(PairingState& state);
// Moves an open window whose end `now` has reached to expired; true when
// this call did.
bool expire_pairing_window(PairingState& state, std::int64_t now);

// Opens a new window (the identity is loaded first, so it exists and the
// vault is open before a code is shown), releasing the current one. The
// result is the window's QR text, key text and end. Fails with the
// identity's error (VaultLocked while locked) and leaves the state as it
// was.
AppResult<PairingQr> pairing_begin(PairingState& state, const std::filesystem::path& profile,
                                   vault::VaultState& vault, const std::string& host, std::int64_t now);

// Releases the window, if any; the state becomes none.
void cancel_pairing(PairingState& state);

}  // namespace tavik::sync
