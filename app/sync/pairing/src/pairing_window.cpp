#include "tavik/sync/pairing/pairing_window.h"

#include "tavik/crypto/random.h"
#include "tavik/sync/discovery/pairing_advert.h"
#include "tavik/sync/sync_port.h"
#include "tavik/sync/sync_status_records.h"

namespace tavik::sync {

namespace {

void wipe(std::string& text) { crypto::secure_zero(text.data(), text.size()); }

}  // namespace

PairingWindow::PairingWindow() = default;
PairingWindow::PairingWindow(PairingWindow&&) noexcept = default;
PairingWindow& PairingWindow::operator=(PairingWindow&&) noexcept = default;

PairingWindow::~PairingWindow() {
  // The code wipes itself, and so do the handshakes' secrets.
  wipe(qr.qr_text);
  wipe(qr.key_text);
}

void PairingState::Access::release(PairingPhase next) {
  window.reset();
  phase = next;
}

bool pairing_window_open(PairingState& state, std::int64_t now) {
  auto access = state.lock();
  return access.phase == PairingPhase::Open && now < access.window->expires_unix;
}

bool pairing_window_state(PairingState& state) { return state.lock().phase != PairingPhase::None; }

bool expire_pairing_window(PairingState& state, std::int64_t now) {
  auto access = state.lock();
  if (access.phase != PairingPhase::Open || now < access.window->expires_unix) return false;
  access.release(PairingPhase::Expired);
  return true;
}

AppResult<PairingQr> pairing_begin(PairingState& state, const std::filesystem::path& profile,
                                   vault::VaultState& vault, const std::string& host, std::int64_t now) {
  auto access = state.lock();
  TRY(load_sync_identity(profile, vault));

  PairingWindow window;
  crypto::random_bytes(window.code.bytes());
  window.expires_unix = now + PAIRING_WINDOW_SECONDS;
  window.host = host;
  std::string code_text = pairing_code_text(window.code);
  window.qr.key_text = pairing_key_text(code_text);
  wipe(code_text);
  window.qr.qr_text = pairing_qr_text(window.code, host, sync_port());
  window.qr.expires_unix = window.expires_unix;
  PairingQr result = window.qr;

  access.release(PairingPhase::Open);
  access.window.emplace(std::move(window));
  return result;
}

void cancel_pairing(PairingState& state) { state.lock().release(PairingPhase::None); }

}  // namespace tavik::sync
