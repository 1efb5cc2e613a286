// The mobile-sync commands in the assembled application, through the
// dispatcher: the status before any identity exists, a pairing window a
// phone pairs through over TLS, the status with the phone, renaming and
// unpairing it, cancelling and the expiry of a window on the link's clock.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>

#include "app_command_fixture.h"
#include "fake_page.h"
#include "phone_side.h"
#include "sync_server_fixture.h"
#include "tavik/foundation/app_state.h"
#include "tavik/mcp/testing/raw_http.h"
#include "tavik/shell/app.h"
#include "tavik/sync/discovery/ble_peripheral.h"
#include "tavik/sync/identity/replay_guard.h"
#include "tavik/sync/inbox/device_inbox.h"
#include "tavik/sync/inbox/inbox_files.h"
#include "tavik/sync/server/hello_times.h"
#include "tavik/sync/server/version_gate.h"
#include "tavik/sync/sync_status_records.h"
#include "tavik/testing/call_gate.h"
#include "tavik/testing/exit_with_failures.h"
#include "tavik/testing/named_threads.h"
#include "tavik/vault/unlock.h"
#include "tavik/vault/vault_services.h"

namespace tavik::shell {
namespace {

using sync::test::PhoneConnection;
using sync::test::raw_request;

// The code bytes behind a key text "XXXX-XXXX-XXXX-XXXX".
sync::PairingCode code_of(std::string_view key_text) {
  std::vector<bool> bits;
  for (const char symbol : key_text) {
    if (symbol == '-') continue;
    const std::size_t value = sync::PAIRING_ALPHABET.find(symbol);
    for (int bit = 4; bit >= 0; --bit) bits.push_back(((value >> bit) & 1u) != 0);
  }
  sync::PairingCode code;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) code.bytes()[i / 8] = static_cast<std::uint8_t>(code.bytes()[i / 8] | (0x80u >> (i % 8)));
  }
  return code;
}

class RecordingPeripheral final : public sync::BlePeripheral {
 public:
  explicit RecordingPeripheral(std::vector<std::string>& published) : m_published(published) {}
  std::expected<void, sync::PeripheralError> publish(const sync::GattServiceDefinition& definition) override {
    m_published.push_back(definition.service_uuid);
    return {};
  }

 private:
  std::vector<std::string>& m_published;
};

using ::tavik::testing::CallGate;

class SyncCommandsInTheApp : public sync::test::LinkFixture {
 protected:
  SyncCommandsInTheApp() {
    sealfile::reset_key_store_for_tests();
    const sealfile::ContentKeyPair pair = sealfile::generate_content_key_pair();
    sealfile::add_content_key(pair.private_key);
    sealfile::set_content_public_key(pair.public_key);
    AppOptions options;
    options.state = foundation::new_app_state(profile());
    options.vault = std::make_shared<vault::VaultHost>();
    options.vault->app = options.state;
    options.vault->vault = std::shared_ptr<vault::VaultState>(m_vault.get(), [](vault::VaultState*) {});
    options.sync_port = 0;
    options.sync_clock = &m_clock;
    // An address no adapter holds: the advertisement fails at once.
    options.sync_host_address = [] { return std::optional<std::string>("192.0.2.10"); };
    // A Bluetooth platform that records what it is asked to publish, with
    // an adapter whose state the test sets.
    sync::PeripheralOptions bluetooth;
    bluetooth.open_platform = [this]() -> std::expected<std::unique_ptr<sync::BlePeripheral>, std::string> {
      return std::make_unique<RecordingPeripheral>(m_published);
    };
    bluetooth.adapter_state = [this] { return m_adapter_state; };
    bluetooth.host_address = [this] {
      m_address_gate.pass();
      return std::optional<std::string>("192.0.2.10");
    };
    m_peripheral = std::make_shared<sync::PeripheralHandle>(std::move(bluetooth));
    options.sync_peripheral = m_peripheral;
    m_app = std::make_unique<Application>(std::move(options));
  }
  ~SyncCommandsInTheApp() override {
    m_app.reset();
    sealfile::reset_key_store_for_tests();
  }

  // The page's answer to one call (bounded wait).
  std::string call(std::string_view command, std::string_view args = "{}") {
    auto page = std::make_shared<testing::FakePage>();
    m_app->commands().handle(Call{std::string(command), json::parse(args).value(), "main", page});
    for (int i = 0; i < 3000 && page->answers().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return page->answers().empty() ? std::string("(no answer)") : page->answers().front();
  }
  // The member "ok" of an answer, as text.
  static std::string ok(const std::string& answer) {
    EXPECT_TRUE(answer.starts_with(R"({"ok":)")) << answer;
    return answer.size() > 7 ? answer.substr(6, answer.size() - 7) : std::string();
  }
  sync::SyncStatus status() {
    auto status = json::read<sync::SyncStatus>(ok(call("sync_status")));
    EXPECT_TRUE(status);
    return status.value_or(sync::SyncStatus{});
  }

  // A phone pairs through the open window over TLS; its device id.
  std::string pair_phone(const sync::PairingWindowView& window, const sync::test::TlsPhone& phone) {
    sync::test::PhoneSide side;
    side.device = phone.device;
    side.seed = phone.key.seed;
    side.ed25519_pub = phone.key.public_key;
    side.cert = phone.cert;
    const auto port = m_app->sync_listening_port();
    EXPECT_TRUE(port);
    PhoneConnection connection(port.value_or(0), &phone);
    EXPECT_TRUE(connection.handshake());
    const sync::PairingCode code = code_of(window.key_text);
    const auto begun = side.start(code);
    connection.send(raw_request("POST", "/pair/start", {}, sync::test::start_body(begun.request)));
    auto started = connection.receive();
    EXPECT_TRUE(started && started->status == 200) << (started ? started->body : "closed");
    if (!started) return {};
    auto reply = json::read<sync::PairReplyV2>(started->body);
    EXPECT_TRUE(reply);
    auto secret = side.confirm(code, begun, reply.value());
    EXPECT_TRUE(secret) << "the desktop's confirmation verifies";
    if (!secret) return {};
    const std::string finish = sync::test::finish_body(side.pair_request());
    connection.send(raw_request(
        "POST", "/pair",
        {{"X-Tavik-Pair-Session", reply->session_id}, {"X-Tavik-Pair-Mac", sync::test::pair_mac_b64(*secret, finish)}},
        finish));
    auto paired = connection.receive();
    EXPECT_TRUE(paired && paired->status == 200) << (paired ? paired->body : "closed");
    return side.device_id();
  }

  // What a pairing route answers now: the status and body.
  std::pair<int, std::string> pairing_route() {
    const auto port = m_app->sync_listening_port();
    if (!port) return {0, "not listening"};
    PhoneConnection connection(*port, nullptr);
    if (!connection.handshake()) return {0, "no handshake"};
    connection.send(raw_request("POST", "/pair/start", {}, "{}"));
    auto answer = connection.receive();
    return answer ? std::pair(answer->status, answer->body) : std::pair(0, std::string("closed"));
  }

  // A paired phone (so that a reconcile asks for the address), a window
  // whose end comes while that ask is held, and the application torn down
  // meanwhile.
  void teardown_while_a_window_expires() {
    auto window = json::read<sync::PairingWindowView>(ok(call("sync_pairing_begin")));
    ASSERT_TRUE(window);
    const sync::test::TlsPhone phone;
    ASSERT_FALSE(pair_phone(*window, phone).empty());
    window = json::read<sync::PairingWindowView>(ok(call("sync_pairing_begin")));
    ASSERT_TRUE(window);
    m_address_gate.arm();
    m_clock.advance(std::chrono::seconds(601));
    ASSERT_TRUE(m_address_gate.wait_entered(std::chrono::seconds(30))) << "the window's end reconciled nothing";
    std::jthread opener([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      m_address_gate.open();
    });
    m_app.reset();
    opener.join();
    // Once its reconcile is over the thread ends, here or (when the teardown
    // did not wait for it) after dropping the parts' last reference.
    for (int i = 0; i < 1000 && ::tavik::testing::thread_running("tavik-pairing-e"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(::tavik::testing::thread_running("tavik-pairing-e"));
  }

  // The number of the pool's workers that run now.
  static int pool_workers() { return ::tavik::testing::threads_named("tavik-async"); }

  // Whether a connection to the loopback port is taken.
  static bool accepts(std::uint16_t port) {
    const int fd = mcp::testing::connect_loopback(port);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
  }

  // A paired phone, a pairing begun on the pool and held in its reconcile,
  // the application torn down meanwhile, and the phone's request sent once
  // the teardown is under way: the listener closed, or the pool down to
  // that one task.
  void teardown_while_a_phone_knocks() {
    const auto window = json::read<sync::PairingWindowView>(ok(call("sync_pairing_begin")));
    ASSERT_TRUE(window);
    const sync::test::TlsPhone phone;
    ASSERT_FALSE(pair_phone(*window, phone).empty());
    const auto port = m_app->sync_listening_port();
    ASSERT_TRUE(port);
    m_address_gate.arm();
    auto page = std::make_shared<testing::FakePage>();
    m_app->commands().handle(Call{"sync_pairing_begin", json::Value(json::Object{}), "main", page});
    ASSERT_TRUE(m_address_gate.wait_entered(std::chrono::seconds(30)));
    std::atomic<bool> torn_down{false};
    std::jthread teardown([&] {
      m_app.reset();
      torn_down = true;
    });
    // Whatever ends this scenario, the held command goes on.
    const std::shared_ptr<void> release(nullptr, [this](void*) { m_address_gate.open(); });
    for (int i = 0; i < 1000 && pool_workers() > 1 && accepts(*port); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    PhoneConnection connection(*port, nullptr);
    if (connection.handshake()) connection.send(raw_request("POST", "/pair/start", {}, "{}"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    m_address_gate.open();
    for (int i = 0; i < 3000 && !torn_down; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!torn_down) {
      ADD_FAILURE() << "the teardown still waits 30 s after the command ended";
      std::_Exit(1);
    }
  }

  // A paired phone, locks held in a lock hook on every worker of the pool,
  // an unlock queued behind them, and the application torn down meanwhile.
  void teardown_with_an_unlock_queued() {
    const auto window = json::read<sync::PairingWindowView>(ok(call("sync_pairing_begin")));
    ASSERT_TRUE(window);
    const sync::test::TlsPhone phone;
    ASSERT_FALSE(pair_phone(*window, phone).empty());
    (void)status();
    ASSERT_TRUE(m_peripheral->running()) << "the paired phone is served over Bluetooth";
    auto heard = std::make_shared<std::atomic<int>>(0);
    for (const char* event : {"encryption:words_ready", "encryption:keys_changed"}) {
      m_app->events().listen(event, [heard](const json::Value&) { ++*heard; });
    }
    auto held = std::make_shared<CallGate>();
    vault().add_lock_hook([held] { held->pass(); });
    held->arm();
    // As many as the pool may have workers: every one of them is busy.
    std::vector<std::shared_ptr<testing::FakePage>> pages;
    for (int i = 0; i < 8; ++i) {
      pages.push_back(std::make_shared<testing::FakePage>());
      m_app->commands().handle(Call{"lock_vault", json::Value(json::Object{}), "main", pages.back()});
    }
    ASSERT_TRUE(held->wait_entered(std::chrono::seconds(30)));
    sealfile::reset_key_store_for_tests();
    auto unlocked = std::make_shared<testing::FakePage>();
    m_app->commands().handle(Call{"unlock_vault",
                                  json::parse(R"({"passphrase":")" + std::string(sync::test::PASSPHRASE) + R"("})").value(),
                                  "main", unlocked});
    ASSERT_TRUE(unlocked->answers().empty()) << "the unlock did not wait behind the locks";
    std::jthread opener([held] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      held->open();
    });
    m_app.reset();
    ASSERT_EQ(unlocked->answers().size(), 1u);
    EXPECT_EQ(unlocked->answers().front(), R"({"ok":null})");
    EXPECT_GT(heard->load(), 0) << "the unlock's events reached no listener";
    // The unlock reconciled the link and started the peripheral again; the
    // application that is gone serves nobody.
    EXPECT_FALSE(m_peripheral->running());
  }

  sync::ManualSyncClock m_clock{1'800'000'000};
  std::vector<std::string> m_published;
  std::string m_adapter_state = "unsupported";
  std::shared_ptr<sync::PeripheralHandle> m_peripheral;
  // Where a reconcile asks the peripheral for the address to hand phones.
  CallGate m_address_gate;
  std::unique_ptr<Application> m_app;
};

TEST_F(SyncCommandsInTheApp, TheStatusWithoutAnIdentityMakesOneAndShowsNoPhone) {
  ASSERT_FALSE(std::filesystem::exists(identity_file()));
  const sync::SyncStatus shown = status();
  EXPECT_TRUE(std::filesystem::exists(identity_file()));
  EXPECT_EQ(shown.device_id, sync::load_sync_identity(profile(), vault()).value().device_id);
  EXPECT_EQ(shown.machine_name, sync::test::HOST);
  EXPECT_TRUE(shown.paired.empty());
  EXPECT_FALSE(shown.window);
  EXPECT_EQ(shown.host, "192.0.2.10");
  EXPECT_FALSE(shown.listening);
  EXPECT_EQ(shown.platform, "linux");
  EXPECT_EQ(shown.bluetooth, "unsupported");
  EXPECT_EQ(call("linux_firewall_hint"), R"({"ok":null})");

  lock();
  EXPECT_EQ(call("sync_status"), testing::err(foundation::AppError::vault_locked()));
  EXPECT_EQ(call("sync_pairing_begin"), testing::err(foundation::AppError::vault_locked()));
  EXPECT_EQ(call("sync_pairing_cancel"), R"({"ok":null})");
}

TEST_F(SyncCommandsInTheApp, APhonePairsIsShownRenamedAndUnpaired) {
  const std::string opened = ok(call("sync_pairing_begin"));
  const auto window = json::read<sync::PairingWindowView>(opened);
  ASSERT_TRUE(window) << opened;
  EXPECT_EQ(window->expires_unix, m_clock.now_unix() + 600);
  EXPECT_TRUE(window->qr_text.ends_with("@192.0.2.10:7845")) << window->qr_text;
  EXPECT_TRUE(sync::test::logged(m_log, "sync: pairing key not advertised: mDNS: "));
  sync::SyncStatus shown = status();
  EXPECT_EQ(shown.window, *window);
  EXPECT_TRUE(shown.listening);

  const sync::test::TlsPhone phone;
  const std::string device = pair_phone(*window, phone);
  ASSERT_FALSE(device.empty());
  shown = status();
  ASSERT_EQ(shown.paired.size(), 1u);
  EXPECT_EQ(shown.paired[0].device_id, device);
  EXPECT_EQ(shown.paired[0].name, "Pixel 9");
  EXPECT_EQ(shown.paired[0].platform, "android");
  EXPECT_EQ(shown.paired[0].paired_at_unix, m_clock.now_unix());
  EXPECT_FALSE(shown.window) << "pairing used the window up";
  EXPECT_TRUE(shown.listening);
  // The reconcile of the status started the peripheral with the phone's
  // service; the status shows the adapter as it is.
  EXPECT_EQ(m_peripheral->served_devices(), std::vector<std::string>{device});
  ASSERT_EQ(m_published.size(), 1u);
  EXPECT_EQ(m_published[0], sync::load_sync_identity(profile(), vault()).value().paired.at(0).service_uuid);
  EXPECT_EQ(shown.bluetooth, "unsupported");
  m_adapter_state = "off";
  EXPECT_EQ(status().bluetooth, "off");
  m_adapter_state = "on";
  EXPECT_EQ(status().bluetooth, "on");
  EXPECT_EQ(m_published.size(), 1u) << "a known phone is not published twice";

  // Cancelling a new window: the routes answer "closed"; the phone keeps
  // the listener up.
  ASSERT_TRUE(ok(call("sync_pairing_begin")).starts_with(R"({"qr_text":)"));
  EXPECT_EQ(call("sync_pairing_cancel"), R"({"ok":null})");
  EXPECT_EQ(pairing_route(), std::pair(409, std::string(R"({"error":"closed"})")));

  auto renamed = json::read<sync::SyncStatus>(
      ok(call("sync_rename_device", R"({"deviceId":")" + device + R"(","name":"  Work phone "})")));
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->paired[0].name, "Work phone");
  EXPECT_EQ(renamed->paired[0].phone_name, "Pixel 9");
  EXPECT_EQ(call("sync_rename_device", R"({"deviceId":"0123456789abcdef0123456789abcdef","name":"x"})"),
            testing::err(foundation::AppError::config("That phone is no longer paired with this computer.")));
  EXPECT_TRUE(call("sync_rename_device", R"({"deviceId":7,"name":"x"})").starts_with(R"({"err":)"));
  EXPECT_TRUE(call("sync_unpair", "{}").starts_with(R"({"err":)"));

  // The phone's traces: a hello time, a gate side, a nonce, staged files.
  sync::record_hello(profile(), device, m_clock);
  sync::record_gate_side(profile(), device, sync::GateSide::Phone);
  ASSERT_EQ(sync::check_and_record_nonce(profile(), vault(), {.device_id = device}, "bm9uY2Ux"),
            sync::NonceVerdict::Recorded);
  const std::string chunk = "audio";
  ASSERT_TRUE(sync::store_inbox_session_file(sync::inbox_root(profile()), device, "tavik-1700000000",
                                             "chunk-0001.m4a", sync::test::digest_of(chunk), crypto::as_bytes(chunk)));
  const auto staged = sync::inbox_root(profile()) / "sessions" / sync::device_inbox_folder(device);
  ASSERT_TRUE(std::filesystem::exists(staged));

  auto unpaired = json::read<sync::SyncStatus>(ok(call("sync_unpair", R"({"deviceId":")" + device + R"("})")));
  ASSERT_TRUE(unpaired);
  EXPECT_TRUE(unpaired->paired.empty());
  EXPECT_FALSE(unpaired->listening);
  EXPECT_FALSE(m_peripheral->running()) << "no phone left to serve over Bluetooth";
  EXPECT_FALSE(m_app->sync_listening_port());
  EXPECT_FALSE(std::filesystem::exists(staged));
  EXPECT_TRUE(sync::read_hellos(sync::hellos_path(profile())).empty());
  EXPECT_TRUE(sync::read_gate_file(sync::gate_path(profile())).empty());
  EXPECT_TRUE(sync::load_nonce_set(sync::nonce_file_path(profile())).seen.empty());
}

// A lock of the vault stops the listener while the vault is still open:
// the sealed identity learns every nonce the requests recorded, so the
// record and its vouch put back after the lock are found older even when
// the application is then killed.
TEST_F(SyncCommandsInTheApp, ALockSealsWhatThePhonesRequestsRecorded) {
  const auto window = json::read<sync::PairingWindowView>(ok(call("sync_pairing_begin")));
  ASSERT_TRUE(window);
  const sync::test::TlsPhone phone;
  const std::string device = pair_phone(*window, phone);
  ASSERT_FALSE(device.empty());
  for (const char* nonce : {"bm9uY2Ux", "bm9uY2Uy"}) {
    ASSERT_EQ(sync::check_and_record_nonce(profile(), vault(), {.device_id = device}, nonce),
              sync::NonceVerdict::Recorded);
  }
  const std::uint64_t reached = sync::load_nonce_set(sync::nonce_file_path(profile())).generation;
  EXPECT_EQ(call("lock_vault"), R"({"ok":null})");
  ASSERT_TRUE(vault::unlock_vault(profile(), vault(), sync::test::PASSPHRASE));
  sync::invalidate_identity_cache();
  const auto identity = sync::load_sync_identity(profile(), vault());
  ASSERT_TRUE(identity);
  ASSERT_TRUE(identity->replay_guard) << "the lock sealed nothing";
  EXPECT_EQ(identity->replay_guard->nonce_generation, reached);
}

TEST_F(SyncCommandsInTheApp, AWindowExpiresOnTheLinksClockAndTheListenerStops) {
  const auto window = json::read<sync::PairingWindowView>(ok(call("sync_pairing_begin")));
  ASSERT_TRUE(window);
  ASSERT_TRUE(m_app->sync_listening_port());
  m_clock.wait_for_sleepers(1);
  m_clock.advance(std::chrono::seconds(600));
  // Its end has come: the routes say "expired" before the expiry has run.
  EXPECT_EQ(pairing_route(), std::pair(410, std::string(R"({"error":"expired"})")));
  m_clock.advance(std::chrono::seconds(1));
  for (int i = 0; i < 3000 && m_app->sync_listening_port(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(m_app->sync_listening_port()) << "the expiry stopped the listener";
  EXPECT_FALSE(status().window);
}

// The teardown scenarios below run in processes of their own (death tests)
// whose output no regular expression checks: under the address sanitizer,
// regexec matches nothing, and a fault in the scenario ends its process.

// A window's end reconciles the link from the expiry's thread, which holds
// the link's parts meanwhile. An application torn down during that
// reconcile waits for it, so the parts' last owner is never the expiry's
// thread: it would have to join itself, and the process would end with
// "Resource deadlock avoided".
TEST_F(SyncCommandsInTheApp, ATeardownDuringAWindowsExpiryWaitsForItsReconcile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        teardown_while_a_window_expires();
        ::tavik::testing::exit_with_failures();
      },
      ::testing::ExitedWithCode(0), ::testing::_);
}

// A command still running when the teardown starts keeps the link's parts.
// A phone's request that reaches the listener meanwhile finds it closed, so
// nothing is queued behind the pool's last task for the parts to wait on
// when they go.
TEST_F(SyncCommandsInTheApp, ATeardownDuringACommandEndsWhateverAPhoneSendsMeanwhile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        teardown_while_a_phone_knocks();
        ::tavik::testing::exit_with_failures();
      },
      ::testing::ExitedWithCode(0), ::testing::_);
}

// Commands still queued when the teardown starts run with the whole
// application: the events of an unlock queued behind held locks reach the
// event hub's listeners, and the Bluetooth peripheral that unlock starts
// again is stopped after it.
TEST_F(SyncCommandsInTheApp, CommandsQueuedAtTeardownRunWithTheApplicationWhole) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        teardown_with_an_unlock_queued();
        ::tavik::testing::exit_with_failures();
      },
      ::testing::ExitedWithCode(0), ::testing::_);
}

}  // namespace
}  // namespace tavik::shell
