// The mobile-sync commands against a running sync server: why pairing
// cannot start, the status, unpairing (connections closed before the
// phone's staged files go, stores pruned) and renaming.

#include "tavik/sync/pairing/sync_commands.h"

#include <gtest/gtest.h>

#include <set>

#include "sync_server_fixture.h"
#include "tavik/sync/identity/replay_guard.h"
#include "tavik/sync/inbox/device_inbox.h"
#include "tavik/sync/inbox/inbox_files.h"
#include "tavik/sync/inbox/inbox_records.h"
#include "tavik/sync/server/hello_times.h"
#include "tavik/sync/server/version_gate.h"

namespace tavik::sync::test {
namespace {

using foundation::AppError;

class SyncCommandsTest : public SyncServerFixture {
 protected:
  SyncCommandsTest() {
    pair(m_phone);
    pair(m_other);
    EXPECT_TRUE(start().listening);
    m_commands.profile = profile();
    m_commands.vault = m_vault.get();
    m_commands.pairing = &m_pairing;
    m_commands.clock = &m_clock;
    m_commands.reconcile = [this] { return m_server->reconcile(); };
    m_commands.close_device_connections = [this](std::string_view device) {
      m_closed_with_inbox_present.push_back(std::filesystem::exists(staged_folder(device)));
      m_server->close_device_connections(device);
    };
    m_commands.host_address = [this] { return m_host_text; };
    m_commands.schedule_expiry = [this] { ++m_expiries; };
  }

  std::filesystem::path staged_folder(std::string_view device) const {
    return inbox_root(profile()) / "sessions" / device_inbox_folder(device);
  }

  SyncStatus status() {
    auto text = sync_status(m_commands);
    EXPECT_TRUE(text) << (text ? "" : foundation::display_app_error(text.error()));
    return shown(text.value_or("{}"));
  }
  static SyncStatus shown(const std::string& text) {
    auto status = json::read<SyncStatus>(text);
    EXPECT_TRUE(status) << text;
    return status.value_or(SyncStatus{});
  }
  std::size_t lines_with(std::string_view text) const {
    std::size_t count = 0;
    for (const auto& record : m_log.records()) count += record.message.find(text) != std::string::npos ? 1 : 0;
    return count;
  }

  // Every per-device store and the identity, byte for byte.
  std::vector<std::string> stores() const {
    return {read_file(identity_file()), read_file(nonce_file_path(profile())), read_file(hellos_path(profile())),
            read_file(gate_path(profile()))};
  }

  TlsPhone m_phone;
  TlsPhone m_other;
  SyncCommandServices m_commands;
  std::optional<std::string> m_host_text = std::string("desk-test.local");
  std::vector<bool> m_closed_with_inbox_present;
  int m_expiries = 0;
};

TEST_F(SyncCommandsTest, UnpairingClosesThePhonesConnectionsBeforeItsInboxGoesAndPrunesOnlyItsEntries) {
  const std::string chunk = "audio bytes";
  auto upload = ask(m_phone, "PUT", "/file/" + digest_of(chunk), chunk,
                    {{"X-Tavik-Session", "tavik-1700000000"}, {"X-Tavik-File", "chunk-0001.m4a"}});
  ASSERT_TRUE(upload);
  ASSERT_EQ(upload->status, 200);
  ASSERT_TRUE(ask(m_other, "POST", "/hello", R"({"v":5,"device_id":")" + m_other.device_id() + R"("})"));
  for (const TlsPhone* phone : {&m_phone, &m_other}) {
    record_hello(profile(), phone->device_id(), m_clock);
    record_gate_side(profile(), phone->device_id(), GateSide::Phone);
  }
  ASSERT_TRUE(write_refusal(inbox_root(profile()), "tavik-1700000005",
                            Refusal{.device_id = m_phone.device_id(), .reason = RefusalReason::Sealed, .inputs = {}}));
  ASSERT_TRUE(std::filesystem::exists(staged_folder(m_phone.device_id())));

  // A connection the phone authenticated on before the unpairing.
  PhoneConnection open(port(), &m_phone);
  ASSERT_TRUE(open.handshake());
  const std::string hello = R"({"v":5,"device_id":")" + m_phone.device_id() + R"("})";
  const std::string nonce = fresh_nonce();
  open.send(raw_request("POST", "/hello", signed_headers(m_phone, "POST", "/hello", hello, nonce), hello));
  ASSERT_TRUE(open.receive());

  auto answer = sync_unpair(m_commands, m_phone.device_id());
  ASSERT_TRUE(answer) << foundation::display_app_error(answer.error());
  EXPECT_EQ(m_closed_with_inbox_present, std::vector<bool>{true});
  EXPECT_TRUE(open.closed_by_server());
  EXPECT_FALSE(std::filesystem::exists(staged_folder(m_phone.device_id())));
  EXPECT_TRUE(logged(m_log, "sync: unpaired " + m_phone.device_id()));

  const auto identity = load_sync_identity(profile(), vault()).value();
  ASSERT_EQ(identity.paired.size(), 1u);
  EXPECT_EQ(identity.paired[0].device_id, m_other.device_id());
  EXPECT_EQ(read_hellos(hellos_path(profile())).count(m_phone.device_id()), 0u);
  EXPECT_EQ(read_hellos(hellos_path(profile())).count(m_other.device_id()), 1u);
  EXPECT_EQ(read_gate_file(gate_path(profile())).count(m_phone.device_id()), 0u);
  EXPECT_EQ(read_gate_file(gate_path(profile())).count(m_other.device_id()), 1u);
  const NonceSet nonces = load_nonce_set(nonce_file_path(profile()));
  EXPECT_EQ(nonces.seen.count(m_phone.device_id()), 0u);
  EXPECT_EQ(nonces.seen.count(m_other.device_id()), 1u);
  EXPECT_TRUE(list_refusals(inbox_root(profile())).empty());

  // The answer is the status: the other phone, still listening for it.
  const SyncStatus after = shown(*answer);
  ASSERT_EQ(after.paired.size(), 1u);
  EXPECT_EQ(after.paired[0].device_id, m_other.device_id());
  EXPECT_TRUE(after.listening);

  // The unpaired phone's next upload is refused and nothing lands.
  auto late = ask(m_phone, "PUT", "/file/" + digest_of(chunk), chunk,
                  {{"X-Tavik-Session", "tavik-1700000001"}, {"X-Tavik-File", "chunk-0001.m4a"}});
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 401);
  EXPECT_FALSE(std::filesystem::exists(staged_folder(m_phone.device_id())));

  // The last phone gone and no window open: the listener stops and every
  // store is empty.
  auto last = sync_unpair(m_commands, m_other.device_id());
  ASSERT_TRUE(last);
  EXPECT_FALSE(shown(*last).listening);
  EXPECT_FALSE(m_server->listening_port());
  EXPECT_TRUE(read_hellos(hellos_path(profile())).empty());
  EXPECT_TRUE(read_gate_file(gate_path(profile())).empty());
  EXPECT_TRUE(load_nonce_set(nonce_file_path(profile())).seen.empty());
}

TEST_F(SyncCommandsTest, UnpairingAnUnknownIdAnswersTheStatusAndChangesNothing) {
  record_hello(profile(), m_phone.device_id(), m_clock);
  record_gate_side(profile(), m_phone.device_id(), GateSide::Desktop);
  ASSERT_EQ(check_and_record_nonce(profile(), vault(), {.device_id = m_phone.device_id()}, fresh_nonce()),
            NonceVerdict::Recorded);
  const auto before = stores();
  const SyncStatus before_status = status();
  for (const std::string& id : std::vector<std::string>{"", "0123456789abcdef0123456789abcdef", m_phone.device_id() + " ",
                               std::string(m_phone.device_id()).substr(1)}) {
    auto answer = sync_unpair(m_commands, id);
    ASSERT_TRUE(answer) << id;
    EXPECT_EQ(shown(*answer), before_status) << id;
  }
  EXPECT_EQ(stores(), before);
  EXPECT_TRUE(m_closed_with_inbox_present.empty());
  EXPECT_EQ(lines_with("sync: unpaired"), 0u);
}

TEST_F(SyncCommandsTest, RenamingKeepsATrimmedNameOfAtMostEightyCharacters) {
  struct Case {
    std::string requested;
    std::optional<std::string> stored;  // none: display_name absent
  };
  const std::string eighty_wide = [] {
    std::string text;
    for (int i = 0; i < 80; ++i) text += "é";
    return text;
  }();
  const std::vector<Case> cases = {
      {"  Work phone \t", "Work phone"},
      {" \u00a0\u3000 ", std::nullopt},  // Unicode white space only
      {"Pixel 9", std::nullopt},          // the phone's own name
      {"  Pixel 9  ", std::nullopt},      // its own name after trimming
      {std::string(100, 'x'), std::string(80, 'x')},
      {eighty_wide, eighty_wide},
      {std::string(79, 'y') + " z", std::string(79, 'y') + " "},  // the cut keeps white space at its end
  };
  for (const Case& c : cases) {
    auto answer = sync_rename_device(m_commands, m_phone.device_id(), c.requested);
    ASSERT_TRUE(answer) << c.requested;
    const auto identity = load_sync_identity(profile(), vault()).value();
    EXPECT_EQ(identity.paired[0].display_name, c.stored) << c.requested;
    const SyncStatus renamed = shown(*answer);
    EXPECT_EQ(renamed.paired[0].name, c.stored.value_or("Pixel 9")) << c.requested;
    EXPECT_EQ(renamed.paired[0].phone_name, "Pixel 9");
    EXPECT_EQ(identity.paired[1].display_name, std::nullopt) << "the other phone keeps its name";
  }
}

TEST_F(SyncCommandsTest, RenamingAPhoneThatIsNotPairedFailsAndWritesNothing) {
  const auto before = stores();
  for (const std::string& id : std::vector<std::string>{"", "0123456789abcdef0123456789abcdef", m_phone.device_id() + "0"}) {
    EXPECT_EQ(sync_rename_device(m_commands, id, "New name"),
              std::unexpected(AppError::config("That phone is no longer paired with this computer.")))
        << id;
  }
  EXPECT_EQ(stores(), before);
}

TEST_F(SyncCommandsTest, TheStatusShowsPhonesWindowRefusalsAndThisDesktop) {
  record_hello(profile(), m_other.device_id(), m_clock);
  record_gate_side(profile(), m_other.device_id(), GateSide::Desktop);
  const auto root = inbox_root(profile());
  ASSERT_TRUE(write_refusal(root, "tavik-30", {.device_id = m_other.device_id(), .reason = RefusalReason::Undecodable,
                                               .inputs = {}}));
  ASSERT_TRUE(write_refusal(root, "tavik-100", {.device_id = m_phone.device_id(), .reason = RefusalReason::Sealed,
                                                .inputs = {{"audio", "x"}}}));
  const auto text = sync_status(m_commands).value();
  const SyncStatus first = shown(text);
  const auto identity = load_sync_identity(profile(), vault()).value();
  EXPECT_EQ(first.device_id, identity.device_id);
  EXPECT_EQ(first.machine_name, HOST);
  EXPECT_EQ(first.host, "desk-test.local");
  EXPECT_TRUE(first.listening);
  EXPECT_FALSE(first.window);
  // Members in the page's order, with what this desktop is.
  EXPECT_NE(text.find(R"(,"port":7845,"listening":true,"bluetooth":"unsupported",)"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(R"(,"platform":"linux","turned_away":null})")) << text;
  ASSERT_EQ(first.paired.size(), 2u);
  EXPECT_EQ(first.paired[0].last_hello_unix, std::nullopt);
  EXPECT_EQ(first.paired[0].out_of_date, std::nullopt);
  EXPECT_EQ(first.paired[1].last_hello_unix, m_clock.now_unix());
  EXPECT_EQ(first.paired[1].out_of_date, GateSide::Desktop);
  // Sorted by session text alone, whatever the phone; inputs not shown.
  EXPECT_NE(text.find(R"("refused":[{"session":"tavik-100","device_id":")" + m_phone.device_id() +
                      R"(","reason":"sealed"},{"session":"tavik-30","device_id":")" + m_other.device_id() +
                      R"(","reason":"undecodable"}])"),
            std::string::npos)
      << text;

  auto opened = sync_pairing_begin(m_commands);
  ASSERT_TRUE(opened);
  EXPECT_EQ(m_expiries, 1);
  ASSERT_TRUE(status().window);
  EXPECT_EQ(serialize_pairing_window(*status().window).value(), *opened);
  m_clock.advance(std::chrono::seconds(599));
  EXPECT_TRUE(status().window);
  m_clock.advance(std::chrono::seconds(1));  // its end, before the expiry has run
  EXPECT_FALSE(status().window);
  m_host_text.reset();
  EXPECT_FALSE(status().host);

  lock();
  EXPECT_EQ(sync_status(m_commands), std::unexpected(AppError::vault_locked()));
}

// The status names each phone the replay guard refuses until it is paired
// again, and why: a lost nonce file counts from the moment it is found
// missing, before any request of the phone; a full share once a request
// was refused for it. A phone paired again is clear.
TEST_F(SyncCommandsTest, TheStatusNamesThePhonesToPairAgainAndWhy) {
  const auto pair_again_of = [this](const TlsPhone& phone) {
    for (const PairedDeviceRow& row : status().paired) {
      if (row.device_id == phone.device_id()) return row.pair_again;
    }
    ADD_FAILURE() << "not listed";
    return std::optional<PairAgainReason>();
  };
  const std::string chunk = "audio bytes";
  const auto upload = [&] {
    return ask(m_phone, "PUT", "/file/" + digest_of(chunk), chunk,
               {{"X-Tavik-Session", "tavik-1700000000"}, {"X-Tavik-File", "chunk-0001.m4a"}})
        .value_or(Answer{})
        .status;
  };
  ASSERT_EQ(upload(), 200);
  EXPECT_EQ(pair_again_of(m_phone), std::nullopt);
  EXPECT_NE(sync_status(m_commands).value().find(R"(,"out_of_date":null,"pair_again":null})"), std::string::npos);

  std::filesystem::remove(nonce_file_path(profile()));
  EXPECT_EQ(pair_again_of(m_phone), PairAgainReason::NoncesLost);
  EXPECT_EQ(pair_again_of(m_other), PairAgainReason::NoncesLost);
  EXPECT_FALSE(std::filesystem::exists(nonce_file_path(profile()))) << "the status only reads";

  m_clock.advance(std::chrono::seconds(60));
  ASSERT_EQ(upload(), 401);
  m_clock.advance(std::chrono::seconds(60));
  auto identity = load_sync_identity(profile(), vault()).value();
  identity.paired.at(1).paired_at_unix = m_clock.now_unix();
  ASSERT_TRUE(save_sync_identity(profile(), vault(), identity));
  EXPECT_EQ(pair_again_of(m_phone), PairAgainReason::NoncesLost);
  EXPECT_EQ(pair_again_of(m_other), std::nullopt) << "paired again";

  // The other phone's share filled: named once a request is refused for it.
  NonceSet full = load_nonce_set(nonce_file_path(profile()));
  std::set<std::string>& nonces = full.seen[m_other.device_id()];
  for (std::size_t i = 0; i < MAX_NONCE_RECORD_BYTES_PER_DEVICE / (MAX_NONCE_BYTES + 3); ++i) {
    std::string nonce = std::to_string(i);
    nonce.resize(MAX_NONCE_BYTES, 'n');
    nonces.insert(std::move(nonce));
  }
  ASSERT_TRUE(save_nonce_set(full, nonce_file_path(profile())));
  EXPECT_EQ(pair_again_of(m_other), std::nullopt);
  const std::string other_hello = R"({"v":5,"device_id":")" + m_other.device_id() + R"("})";
  ASSERT_EQ(ask(m_other, "POST", "/hello", other_hello, {}, std::string(MAX_NONCE_BYTES, 'x')).value_or(Answer{}).status,
            401);
  EXPECT_EQ(pair_again_of(m_other), PairAgainReason::NoncesFull);
  EXPECT_NE(sync_status(m_commands).value().find(R"("pair_again":"nonces_full"})"), std::string::npos);
}

TEST_F(SyncCommandsTest, PairingSaysWhyItCannotStart) {
  unpair_all();
  EXPECT_FALSE(m_server->reconcile().listening);

  m_host_text.reset();
  EXPECT_EQ(sync_pairing_begin(m_commands),
            std::unexpected(AppError::config("Connect this computer to Wi-Fi or a network to pair a phone.")));
  EXPECT_FALSE(pairing_window_state(m_pairing));
  m_host_text = "192.0.2.7";

  // The port held by another program: the port's message.
  auto taken = bind_sync_listener(0);
  ASSERT_TRUE(taken);
  sockaddr_in6 local{};
  socklen_t length = sizeof local;
  ASSERT_EQ(::getsockname(*taken, reinterpret_cast<sockaddr*>(&local), &length), 0);
  ASSERT_EQ(::listen(*taken, 1), 0);
  m_services.port = ntohs(local.sin6_port);
  start();
  EXPECT_EQ(sync_pairing_begin(m_commands),
            std::unexpected(AppError::config(
                "Port 7845 is in use by another program, so pairing can't start. Quit that program (it may be Tavik "
                "running for another user of this computer), then choose Pair a device again.")));
  EXPECT_FALSE(pairing_window_state(m_pairing));
  ::close(*taken);

  // No content key: the reason, not a false port message.
  m_services.port = 0;
  m_services.has_content_key = [] { return false; };
  start();
  EXPECT_EQ(sync_pairing_begin(m_commands),
            std::unexpected(AppError::config("Pairing can't start: no content key is held.")));
  EXPECT_FALSE(pairing_window_state(m_pairing));

  // An identity whose certificate gives no TLS configuration.
  m_services.has_content_key = {};
  start();
  auto identity = load_sync_identity(profile(), vault()).value();
  identity.tls_cert_der_b64 = base::base64_encode(crypto::random_vector(40));
  ASSERT_TRUE(save_sync_identity(profile(), vault(), identity));
  auto refused = sync_pairing_begin(m_commands);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), foundation::AppErrorKind::Config);
  EXPECT_TRUE(refused.error().text().starts_with("Pairing can't start: no TLS configuration: ")) << refused.error().text();
  EXPECT_FALSE(pairing_window_state(m_pairing));
  EXPECT_EQ(m_expiries, 0);

  lock();
  EXPECT_EQ(sync_pairing_begin(m_commands), std::unexpected(AppError::vault_locked()));
  EXPECT_FALSE(pairing_window_state(m_pairing));
}

TEST_F(SyncCommandsTest, AFailedAdvertisementIsLoggedAndPairingGoesOn) {
  m_commands.start_advert = [] { return AppResult<void>(std::unexpected(AppError::io("mDNS: no daemon"))); };
  auto opened = sync_pairing_begin(m_commands);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(pairing_window_open(m_pairing, m_clock.now_unix()));
  EXPECT_TRUE(logged(m_log, "sync: pairing key not advertised: mDNS: no daemon"));
  EXPECT_EQ(sync_pairing_cancel(m_commands), "null");
  EXPECT_FALSE(pairing_window_state(m_pairing));
  EXPECT_EQ(sync_pairing_cancel(m_commands), "null");
}

}  // namespace
}  // namespace tavik::sync::test
