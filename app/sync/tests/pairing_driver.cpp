// The desktop side of pairing and request signing, driven line by line
// over stdin and stdout so that the phone simulator
// (tests/fixtures/phone_sim) can talk to the real handlers. It runs in a
// temporary profile with a real vault made with cheap key derivation.
//
// One request per line, words separated by one space, bytes as standard
// base64 ("-" for none); one answer line each, "ok ..." or "err <why>":
//   begin <now>                                     -> ok <qr text>
//   start <now> <cert> <body>                       -> ok <reply>
//   finish <now> <cert> <session> <mac> <body>      -> ok <reply> <signature>
//   expire <now>                                    -> ok <true|false>
//   cancel                                          -> ok
//   phone <device id>                               -> ok <PairedPhone JSON>
//   signed <method> <path> <device> <nonce> <signature> <body>
//                                                   -> ok <response signature>
//   imported <device> <library> <phone session> <summary>
//                                                   -> ok (a phone session imported,
//                                                      with its summary.json)
//   serve                                           -> ok <port> (the sync server over
//                                                      TLS on loopback, with the exchange)
//   quit

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tavik/base/base64.h"
#include "tavik/crypto/secret.h"
#include "tavik/json/json.h"
#include "tavik/platform/host_name.h"
#include "tavik/sync/identity/identity_keys.h"
#include "tavik/sync/identity/replay_guard.h"
#include "tavik/sync/identity/request_signing.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sync/exchange/exchange_hooks.h"
#include "tavik/sync/identity/sync_identity_store.h"
#include "tavik/sync/inbox/inbox_records.h"
#include "tavik/sync/server/sync_server.h"
#include "tavik/sync/pairing/pairing_handlers.h"
#include "tavik/sync/pairing/pairing_window.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/vault/passphrase_envelope.h"
#include "tavik/vault/vault_files.h"
#include "tavik/vault/vault_state.h"

namespace tavik::sync {
namespace {

// Documentation address: the host text the window tells the phone.
constexpr std::string_view HOST = "192.0.2.10";
constexpr std::string_view PASSPHRASE = "violet canyon harbor drift 7 quartz lantern";
// What the driver answers a signed request with.
constexpr std::string_view RESPONSE_BODY = R"({"ok":true})";

std::optional<std::vector<std::uint8_t>> bytes_of(const std::string& word) {
  if (word == "-") return std::vector<std::uint8_t>{};
  auto decoded = base::base64_decode(word);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

class Driver {
 public:
  Driver() : m_kdf(vault::KdfParams{8192, 1, 1}), m_host("desk-sim") {}

  bool open() { return vault::create_vault(m_dir.path(), PASSPHRASE, m_vault).has_value(); }

  // The answer line for one request line.
  std::string answer(const std::vector<std::string>& words) {
    if (words.empty()) return "err empty";
    const std::string& verb = words[0];
    if (verb == "begin" && words.size() == 2) return begin(std::stoll(words[1]));
    if (verb == "start" && words.size() == 4) return start(std::stoll(words[1]), words[2], words[3]);
    if (verb == "finish" && words.size() == 6) {
      return finish(std::stoll(words[1]), words[2], words[3], words[4], words[5]);
    }
    if (verb == "expire" && words.size() == 2) {
      return expire_pairing_window(m_pairing, std::stoll(words[1])) ? "ok true" : "ok false";
    }
    if (verb == "cancel" && words.size() == 1) {
      cancel_pairing(m_pairing);
      return "ok";
    }
    if (verb == "phone" && words.size() == 2) return phone(words[1]);
    if (verb == "signed" && words.size() == 7) return signed_request(words);
    if (verb == "imported" && words.size() == 5) return imported(words);
    if (verb == "serve" && words.size() == 1) return serve();
    return "err unknown request";
  }

 private:
  std::string begin(std::int64_t now) {
    auto qr = pairing_begin(m_pairing, m_dir.path(), m_vault, std::string(HOST), now);
    if (!qr) return "err " + foundation::display_app_error(qr.error());
    return "ok " + qr->qr_text;
  }

  std::string start(std::int64_t now, const std::string& cert_word, const std::string& body_word) {
    const auto cert = bytes_of(cert_word);
    const auto body = bytes_of(body_word);
    if (!cert || !body) return "err bad base64";
    const ClientCertificate presented =
        cert_word == "-" ? ClientCertificate() : ClientCertificate(std::span<const std::uint8_t>(*cert));
    auto reply = handle_pair_start(m_pairing, m_dir.path(), m_vault, now, text_of(*body), presented);
    if (!reply) return "err " + std::string(pairing_error_code(reply.error()));
    return "ok " + base::base64_encode(*reply);
  }

  std::string finish(std::int64_t now, const std::string& cert_word, const std::string& session,
                     const std::string& mac, const std::string& body_word) {
    const auto cert = bytes_of(cert_word);
    const auto body = bytes_of(body_word);
    if (!cert || !body) return "err bad base64";
    const ClientCertificate presented =
        cert_word == "-" ? ClientCertificate() : ClientCertificate(std::span<const std::uint8_t>(*cert));
    auto reply = handle_pair_finish(m_pairing, m_dir.path(), m_vault, now, text_of(*body), session, mac, presented);
    if (!reply) return "err " + std::string(pairing_error_code(reply.error()));
    return "ok " + base::base64_encode(reply->body) + " " + reply->signature_b64;
  }

  std::optional<PairedPhone> paired_phone(const std::string& device_id) {
    const auto identity = load_sync_identity(m_dir.path(), m_vault);
    if (!identity) return std::nullopt;
    for (const PairedPhone& phone : identity->paired) {
      if (phone.device_id == device_id) return phone;
    }
    return std::nullopt;
  }

  std::string phone(const std::string& device_id) {
    const auto phone = paired_phone(device_id);
    if (!phone) return "err not paired";
    auto text = json::write(*phone);
    if (!text) return "err " + text.error().to_string();
    return "ok " + *text;
  }

  // The sync server's order: the phone must be paired, the signature must
  // hold before the nonce is recorded, and the nonce must be new.
  std::string signed_request(const std::vector<std::string>& words) {
    const std::string& method = words[1];
    const std::string& path = words[2];
    const std::string& device_id = words[3];
    const std::string& nonce = words[4];
    const std::string& signature = words[5];
    const auto body = bytes_of(words[6]);
    if (!body) return "err bad base64";
    const auto phone = paired_phone(device_id);
    if (!phone) return "err 401";
    const std::string text = request_signing_text(method, path, device_id, nonce, *body);
    if (!verify_request_signature(phone->ed25519_pub_b64, signature, crypto::as_bytes(text))) return "err 401";
    const NonceSender sender{.device_id = device_id, .paired_at_unix = phone->paired_at_unix};
    if (check_and_record_nonce(m_dir.path(), m_vault, sender, nonce) != NonceVerdict::Recorded) return "err 401";
    const auto identity = load_sync_identity(m_dir.path(), m_vault);
    if (!identity) return "err 500";
    const auto key = signing_key(*identity);
    if (!key) return "err 500";
    const std::string response = response_signing_text(200, path, nonce, crypto::as_bytes(RESPONSE_BODY));
    return "ok " + sign_b64(*key, crypto::as_bytes(response));
  }

  std::filesystem::path sessions() const { return m_dir.path() / "sessions"; }

  static void write_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }

  std::string imported(const std::vector<std::string>& words) {
    const std::string& device = words[1];
    const std::string& library = words[2];
    const std::string& phone_session = words[3];
    const auto summary = bytes_of(words[4]);
    if (!summary) return "err bad base64";
    write_file(sessions() / library / "manifest.json",
               R"({"session_id":")" + library + R"(","origin_device":")" + device + R"(","origin_session":")" +
                   phone_session + R"("})");
    write_file(sessions() / library / "summary.json", text_of(*summary));
    if (!write_imported_marker(inbox_root(m_dir.path()), device, library, {{"manifest", "sha256:m"}})) {
      return "err marker";
    }
    return "ok";
  }

  // The running app's server: a held content key, the paired phones, and
  // the exchange's hello and artifact hooks.
  std::string serve() {
    const sealfile::ContentKeyPair pair = sealfile::generate_content_key_pair();
    sealfile::add_content_key(pair.private_key);
    sealfile::set_content_public_key(pair.public_key);
    SyncServerServices services;
    services.profile = m_dir.path();
    services.vault = &m_vault;
    services.pairing = &m_pairing;
    services.emit = [](std::string_view, std::string) -> std::expected<void, std::string> { return {}; };
    services.port = 0;
    services.routes.sessions_folder = sessions();
    std::filesystem::create_directories(sessions());
    install_exchange_hooks(services.routes, services.profile, m_vault);
    m_server = std::make_unique<SyncServerHandle>(std::move(services));
    const SyncServeState state = m_server->reconcile();
    if (!state.listening) return "err " + state.reason;
    return "ok " + std::to_string(m_server->listening_port().value_or(0));
  }

  testing::TempDir m_dir;
  vault::ScopedSealKdfParamsForTests m_kdf;
  platform::ScopedHostNameForTests m_host;
  vault::VaultState m_vault;
  PairingState m_pairing;
  std::unique_ptr<SyncServerHandle> m_server;
};

}  // namespace
}  // namespace tavik::sync

int main() {
  tavik::sync::Driver driver;
  if (!driver.open()) {
    std::cout << "err vault not created" << std::endl;
    return 1;
  }
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::vector<std::string> words;
    std::istringstream split(line);
    for (std::string word; split >> word;) words.push_back(word);
    if (words.size() == 1 && words[0] == "quit") break;
    std::cout << driver.answer(words) << std::endl;
  }
  return 0;
}
