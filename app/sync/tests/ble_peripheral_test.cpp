// The Bluetooth peripheral's answers to centrals, as one table of cases
// run twice: through a recording platform that calls the service's
// callbacks directly, and through BlueZ's D-Bus interface (python3-dbusmock's
// bluez5 template on a private system bus, with the GATT and advertising
// managers added to the mock) with a central stand-in that calls ReadValue
// and WriteValue on the objects the peripheral exports. The clock is
// injected, so bursts and ages are exact.

#include "tavik/sync/discovery/ble_peripheral.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>

#include "bluez_central.h"
#include "link_fixture.h"
#include "tavik/base/base64.h"
#include "tavik/crypto/aead.h"
#include "tavik/crypto/random.h"
#include "tavik/sync/discovery/bluez_peripheral.h"
#include "tavik/sync/link_labels.h"
#include "tavik/system_sleep/testing/mock_system_bus.h"

namespace tavik::sync::test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view FIRST_HOST = "desk-test.local";

enum class Key { Good, Empty, Sixteen };

struct Step {
  enum class Kind { Write, Read, Host } kind = Kind::Write;
  int central = 0;
  int at_ms = 0;
  std::size_t length = 16;
  ChallengeOutcome outcome = ChallengeOutcome::Accepted;
  bool opens = true;  // a read: the record of the central's last challenge, or nothing
  std::string host;
};

Step write(int central, int at_ms, ChallengeOutcome outcome, std::size_t length = 16) {
  Step step;
  step.central = central;
  step.at_ms = at_ms;
  step.length = length;
  step.outcome = outcome;
  return step;
}
Step read(int central, int at_ms, bool opens = true) {
  Step step;
  step.kind = Step::Kind::Read;
  step.central = central;
  step.at_ms = at_ms;
  step.opens = opens;
  return step;
}
Step new_host(int at_ms, std::string host) {
  Step step;
  step.kind = Step::Kind::Host;
  step.at_ms = at_ms;
  step.host = std::move(host);
  return step;
}

std::vector<Step> writes(int first, int count, int at_ms) {
  std::vector<Step> out;
  for (int c = first; c < first + count; ++c) out.push_back(write(c, at_ms, ChallengeOutcome::Accepted));
  return out;
}

struct Case {
  std::string name;
  std::vector<Key> phones = {Key::Good};
  std::vector<std::vector<Step>> steps;
  std::size_t served = 1;  // services published
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const ChallengeOutcome A = ChallengeOutcome::Accepted;
const ChallengeOutcome R = ChallengeOutcome::Refused;
const ChallengeOutcome W = ChallengeOutcome::WrongLength;

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"a 15-byte challenge is refused for its length and takes no token",
       {Key::Good},
       {{write(0, 0, W, 15), read(0, 0, false)}, writes(1, 6, 0), {write(7, 0, R)}}},
      {"a 17-byte challenge is refused for its length", {Key::Good}, {{write(0, 0, W, 17), read(0, 0, false)}}},
      {"seven centrals at once: six accepted, the seventh too frequent, one more half a second later",
       {Key::Good},
       {writes(0, 6, 0), {write(6, 0, R), read(6, 0, false), write(6, 500, A), read(6, 500)}}},
      {"a ninth central is refused while all eight slots are younger than 3 s",
       {Key::Good},
       {writes(0, 6, 0), writes(6, 2, 1000), {write(8, 2000, R), read(8, 2000, false), read(0, 2000)}}},
      {"a ninth central evicts the oldest slot made 10 s ago and never read",
       {Key::Good},
       {writes(0, 6, 0), writes(6, 2, 9000), {write(8, 10000, A), read(0, 10000, false), read(8, 10000), read(1, 10000)}}},
      {"slots read within 30 s are kept; the one last read 40 s ago is evicted",
       {Key::Good},
       {writes(0, 6, 0), writes(6, 2, 1000),
        {read(0, 20000), read(1, 20000), read(2, 20000), read(3, 20000), read(4, 20000), read(5, 20000),
         read(6, 20000), read(7, 20000)},
        {write(8, 40000, R), read(8, 40000, false)},
        {read(1, 45000), read(2, 45000), read(3, 45000), read(4, 45000), read(5, 45000), read(6, 45000),
         read(7, 45000)},
        {write(8, 60000, A), read(0, 60000, false), read(8, 60000), read(1, 60000)}}},
      {"a central's second challenge replaces its slot, which moves to the end of the queue",
       {Key::Good},
       {writes(0, 6, 0),
        {write(0, 3000, A), read(0, 3000), read(0, 3100)},
        writes(6, 2, 3000),
        // All eight are stale by now (the read 0 is 36.9 s old): the ninth
        // evicts central 1, the oldest, not central 0's old place.
        {write(8, 40000, A), read(1, 40000, false), read(0, 40000), read(8, 40000)}}},
      {"a read with no challenge answers nothing", {Key::Good}, {{read(0, 0, false), write(1, 0, A), read(0, 0, false)}}},
      {"a new host reseals every slot under the challenge it was written with",
       {Key::Good},
       {writes(0, 2, 0), {new_host(100, "192.168.7.20"), read(0, 100), read(1, 100)}}},
      {"phones whose pairing key is empty or 16 bytes get no service",
       {Key::Empty, Key::Good, Key::Sixteen},
       {{write(0, 0, A), read(0, 0)}}},
  };
  return table;
}

class RecordingPeripheral final : public BlePeripheral {
 public:
  explicit RecordingPeripheral(std::vector<GattServiceDefinition>& definitions) : m_definitions(definitions) {}
  std::expected<void, PeripheralError> publish(const GattServiceDefinition& definition) override {
    m_definitions.push_back(definition);
    return {};
  }

 private:
  std::vector<GattServiceDefinition>& m_definitions;
};

class DirectTransport final : public Transport {
 public:
  DirectTransport(std::vector<GattServiceDefinition>& definitions, std::function<BleTime()> now)
      : m_definitions(definitions), m_now(std::move(now)) {}
  ChallengeOutcome write(int central, std::span<const std::uint8_t> value) override {
    return m_definitions.at(0).on_challenge(central_id(central), value, m_now());
  }
  std::optional<std::vector<std::uint8_t>> read(int central) override {
    return m_definitions.at(0).on_read(central_id(central), m_now());
  }

 private:
  std::vector<GattServiceDefinition>& m_definitions;
  std::function<BleTime()> m_now;
};

// --- The table's runner ----------------------------------------------------

class BlePeripheralTest : public LinkFixture {
 protected:
  BlePeripheralTest() {
    m_clock_ms.store(0);
  }

  BleTime now() const { return BleTime{} + std::chrono::hours(1) + std::chrono::milliseconds(m_clock_ms.load()); }

  // The identity's phones, each with its own identifiers; the good ones
  // keep their payload keys in m_keys.
  void pair_phones(const std::vector<Key>& phones) {
    auto identity = load_sync_identity(profile(), vault()).value();
    for (std::size_t i = 0; i < phones.size(); ++i) {
      PairedPhone phone;
      phone.device_id = fmt::format("{:032x}", i + 1);
      phone.name = "Phone";
      phone.platform = "ios";
      phone.service_uuid = fmt::format("0000{:04x}-0000-4000-8000-000000000001", i);
      phone.wake_uuid = fmt::format("0000{:04x}-0000-4000-8000-000000000002", i);
      phone.address_uuid = fmt::format("0000{:04x}-0000-4000-8000-000000000003", i);
      phone.paired_at_unix = 1'700'000'000;
      if (phones[i] == Key::Good) {
        auto key = crypto::random_secret<32>();
        phone.pairing_key_b64 = vault::SecretText(base::base64_encode(std::span<const std::uint8_t>(key.bytes())));
        m_keys.push_back(key);
        m_good.push_back(phone);
      } else if (phones[i] == Key::Sixteen) {
        phone.pairing_key_b64 = vault::SecretText(base::base64_encode(crypto::random_vector(16)));
      }
      identity.paired.push_back(phone);
    }
    ASSERT_TRUE(save_sync_identity(profile(), vault(), identity));
  }

  PeripheralOptions options(std::function<std::expected<std::unique_ptr<BlePeripheral>, std::string>()> open) {
    PeripheralOptions o;
    o.open_platform = std::move(open);
    o.host_address = [this] { return std::optional<std::string>(m_host); };
    o.now = [this] { return now(); };
    return o;
  }

  std::size_t warnings_with(std::string_view text) const {
    std::size_t count = 0;
    for (const auto& r : m_log.records()) {
      count += r.level == base::LogLevel::Warn && r.message.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
  }

  std::string warnings() const {
    std::string out;
    for (const auto& r : m_log.records()) {
      if (r.level == base::LogLevel::Warn) out += r.message + "\n";
    }
    return out;
  }

  bool logged(std::string_view text) const {
    for (const auto& r : m_log.records()) {
      if (r.message.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Opens a record with the good phone's key and a challenge.
  std::optional<std::string> open(const std::vector<std::uint8_t>& record, const BleChallenge& challenge) const {
    if (record.size() < 28) return std::nullopt;
    std::vector<std::uint8_t> aad(labels::ADDRESS_AAD.begin(), labels::ADDRESS_AAD.end());
    aad.insert(aad.end(), challenge.begin(), challenge.end());
    std::array<std::uint8_t, 12> nonce{};
    std::copy_n(record.begin(), 12, nonce.begin());
    std::vector<std::uint8_t> plain(record.size() - 28);
    crypto::Aes256Gcm aead(m_keys.at(0).bytes());
    if (!aead.open(nonce, aad, std::span(record).subspan(12), plain)) return std::nullopt;
    return std::string(plain.begin(), plain.end());
  }

  void run(const Case& c, Transport& transport, PeripheralHandle& handle) {
    std::map<int, BleChallenge> challenge_of;
    std::map<int, std::vector<std::uint8_t>> last_record;
    std::map<int, std::vector<std::uint8_t>> retired_nonce;
    for (const auto& group : c.steps) {
      for (const Step& step : group) {
        SCOPED_TRACE(fmt::format("central {} at {} ms", step.central, step.at_ms));
        m_clock_ms.store(step.at_ms);
        switch (step.kind) {
          case Step::Kind::Write: {
            const auto value = crypto::random_vector(step.length);
            EXPECT_EQ(transport.write(step.central, value), step.outcome);
            if (step.outcome == ChallengeOutcome::Accepted) {
              std::copy_n(value.begin(), 16, challenge_of[step.central].begin());
              if (auto before = last_record.find(step.central); before != last_record.end()) {
                retired_nonce[step.central].assign(before->second.begin(), before->second.begin() + 12);
                last_record.erase(before);
              }
            }
            break;
          }
          case Step::Kind::Read: {
            const auto record = transport.read(step.central);
            if (!step.opens) {
              EXPECT_FALSE(record.has_value());
              break;
            }
            ASSERT_TRUE(record.has_value());
            const std::string expected = fmt::format(R"({{"t":"addr","host":"{}","port":7845}})", m_host);
            EXPECT_EQ(record->size(), 12 + expected.size() + 16);
            EXPECT_EQ(open(*record, challenge_of.at(step.central)), expected);
            // Only its own challenge opens it.
            BleChallenge other = challenge_of.at(step.central);
            other[0] ^= 0x01;
            EXPECT_EQ(open(*record, other), std::nullopt);
            for (const auto& [central, challenge] : challenge_of) {
              if (central != step.central) {
                EXPECT_EQ(open(*record, challenge), std::nullopt);
              }
            }
            if (auto before = last_record.find(step.central); before != last_record.end()) {
              EXPECT_EQ(*record, before->second) << "two reads of one slot differ";
            }
            if (auto retired = retired_nonce.find(step.central); retired != retired_nonce.end()) {
              EXPECT_FALSE(std::equal(retired->second.begin(), retired->second.end(), record->begin()))
                  << "a new challenge reused the nonce";
            }
            last_record[step.central] = *record;
            break;
          }
          case Step::Kind::Host:
            m_host = step.host;
            last_record.clear();
            start_ble_peripheral(handle, profile(), vault());
            break;
        }
      }
    }
  }

  std::atomic<int> m_clock_ms{0};
  std::string m_host = std::string(FIRST_HOST);
  std::vector<crypto::Key32> m_keys;
  std::vector<PairedPhone> m_good;
};

class BlePeripheralCases : public BlePeripheralTest, public ::testing::WithParamInterface<Case> {};

TEST_P(BlePeripheralCases, AnswersCentralsThroughTheServiceCallbacks) {
  const Case& c = GetParam();
  pair_phones(c.phones);
  std::vector<GattServiceDefinition> definitions;
  PeripheralHandle handle(options([&definitions]() -> std::expected<std::unique_ptr<BlePeripheral>, std::string> {
    return std::make_unique<RecordingPeripheral>(definitions);
  }));
  start_ble_peripheral(handle, profile(), vault());
  ASSERT_EQ(definitions.size(), c.served);
  EXPECT_EQ(handle.served_devices(), std::vector<std::string>{m_good.at(0).device_id});
  EXPECT_EQ(definitions[0].service_uuid, m_good[0].service_uuid);
  EXPECT_EQ(definitions[0].challenge_uuid, derive_challenge_uuid(m_keys[0]));
  EXPECT_EQ(warnings_with("has no pairing key; no bluetooth for it"), c.phones.size() - c.served);
  DirectTransport transport(definitions, [this] { return now(); });
  run(c, transport, handle);
}

TEST_P(BlePeripheralCases, AnswersCentralsThroughBlueZ) {
  const Case& c = GetParam();
  system_sleep::testing::MockSystemBus bluez("bluez5", "org.bluez");
  if (!bluez.failure().empty()) GTEST_SKIP() << "no BlueZ mock on a private bus: " << bluez.failure();
  ASSERT_TRUE(add_adapter(bluez.bus()));
  pair_phones(c.phones);
  PeripheralHandle handle(options([this] { return open_bluez_peripheral([this] { return now(); }); }));
  start_ble_peripheral(handle, profile(), vault());
  ASSERT_EQ(handle.served_devices(), std::vector<std::string>{m_good.at(0).device_id}) << warnings();
  EXPECT_EQ(warnings_with("has no pairing key; no bluetooth for it"), c.phones.size() - c.served);
  EXPECT_EQ(mock_calls(bluez.bus(), "RegisterApplication"), std::make_pair(std::size_t{1}, std::string(BLUEZ_APP_PATH)));
  EXPECT_EQ(mock_calls(bluez.bus(), "RegisterAdvertisement").first, 1U);

  auto exported = exported_characteristics(bluez.bus());
  const auto challenge = exported.find(derive_challenge_uuid(m_keys[0]));
  const auto address = exported.find(m_good[0].address_uuid);
  ASSERT_NE(challenge, exported.end());
  ASSERT_NE(address, exported.end());
  EXPECT_TRUE(exported.contains(m_good[0].wake_uuid));
  BusCentral central(bluez.bus(), challenge->second.first, challenge->second.second, address->second.second);
  run(c, central, handle);

  // Stopping withdraws the service and its advertisement.
  stop_ble_peripheral(handle);
  EXPECT_EQ(mock_calls(bluez.bus(), "UnregisterApplication").first, 1U);
  EXPECT_EQ(mock_calls(bluez.bus(), "UnregisterAdvertisement").first, 1U);
  EXPECT_TRUE(exported_characteristics(bluez.bus()).empty());
}

// The status's Bluetooth state follows the adapter; without BlueZ, an
// adapter or power the peripheral stays empty, says why once, and the
// phones keep the network.
TEST_F(BlePeripheralTest, TheStateFollowsTheAdapterAndAMissingOneLeavesPairingToTheNetwork) {
  {
    const char* before = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (m_dir / "no-bus").string()).c_str(), 1);
    EXPECT_EQ(bluez_adapter_state(), "unsupported") << "no system bus";
    if (before != nullptr) {
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", before, 1);
    } else {
      ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
  }
  system_sleep::testing::MockSystemBus bluez("bluez5", "org.bluez");
  if (!bluez.failure().empty()) GTEST_SKIP() << "no BlueZ mock on a private bus: " << bluez.failure();
  pair_phones({Key::Good});
  PeripheralOptions o = options([this] { return open_bluez_peripheral([this] { return now(); }); });
  o.adapter_state = [] { return bluez_adapter_state(); };
  PeripheralHandle handle(std::move(o));
  EXPECT_EQ(ble_peripheral_state(handle), "unsupported") << "BlueZ without an adapter";
  start_ble_peripheral(handle, profile(), vault());
  start_ble_peripheral(handle, profile(), vault());
  EXPECT_FALSE(handle.running());
  std::size_t said = 0;
  for (const auto& r : m_log.records()) {
    said += r.message.find("sync: no bluetooth peripheral here; phones reach this machine over the LAN (no Bluetooth adapter)") !=
                    std::string::npos
                ? 1
                : 0;
  }
  EXPECT_EQ(said, 1U) << "the reason is said once, not at every reconcile";

  ASSERT_TRUE(add_adapter(bluez.bus()));
  EXPECT_EQ(ble_peripheral_state(handle), "on");
  ASSERT_TRUE(mock_call(bluez.bus(), "/org/bluez/hci0", "org.freedesktop.DBus.Properties", "Set", "ssv",
                        "org.bluez.Adapter1", "Powered", "b", 0));
  EXPECT_EQ(ble_peripheral_state(handle), "off");
  start_ble_peripheral(handle, profile(), vault());
  EXPECT_FALSE(handle.running()) << "a powered-off adapter publishes nothing";

  ASSERT_TRUE(mock_call(bluez.bus(), "/org/bluez/hci0", "org.freedesktop.DBus.Properties", "Set", "ssv",
                        "org.bluez.Adapter1", "Powered", "b", 1));
  start_ble_peripheral(handle, profile(), vault());
  EXPECT_EQ(handle.served_devices(), std::vector<std::string>{m_good.at(0).device_id});
  EXPECT_EQ(ble_peripheral_state(handle), "on");

  // A lock of the vault stops it; a locked start does nothing at all.
  stop_ble_peripheral(handle);
  lock();
  start_ble_peripheral(handle, profile(), vault());
  EXPECT_FALSE(handle.running());
}

// Every paired phone gets its own service and advertisement; BlueZ reads
// the whole application again when one is added.
TEST_F(BlePeripheralTest, TwoPhonesAreServedSideBySideThroughBlueZ) {
  system_sleep::testing::MockSystemBus bluez("bluez5", "org.bluez");
  if (!bluez.failure().empty()) GTEST_SKIP() << "no BlueZ mock on a private bus: " << bluez.failure();
  ASSERT_TRUE(add_adapter(bluez.bus()));
  pair_phones({Key::Good, Key::Good});
  PeripheralHandle handle(options([this] { return open_bluez_peripheral([this] { return now(); }); }));
  start_ble_peripheral(handle, profile(), vault());
  EXPECT_EQ(handle.served_devices().size(), 2U);
  EXPECT_EQ(mock_calls(bluez.bus(), "RegisterApplication").first, 2U);
  EXPECT_EQ(mock_calls(bluez.bus(), "UnregisterApplication").first, 1U);
  EXPECT_EQ(mock_calls(bluez.bus(), "RegisterAdvertisement").first, 2U);
  const auto exported = exported_characteristics(bluez.bus());
  EXPECT_EQ(exported.size(), 6U);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto challenge = exported.find(derive_challenge_uuid(m_keys[i]));
    const auto address = exported.find(m_good[i].address_uuid);
    ASSERT_NE(challenge, exported.end());
    ASSERT_NE(address, exported.end());
    BusCentral central(bluez.bus(), challenge->second.first, challenge->second.second, address->second.second);
    const auto value = crypto::random_vector(16);
    EXPECT_EQ(central.write(1, value), ChallengeOutcome::Accepted);
    const auto record = central.read(1);
    ASSERT_TRUE(record);
    std::swap(m_keys[0], m_keys[i]);  // open() uses the first key
    BleChallenge written{};
    std::copy_n(value.begin(), 16, written.begin());
    EXPECT_EQ(open(*record, written), R"({"t":"addr","host":"desk-test.local","port":7845})");
    std::swap(m_keys[0], m_keys[i]);
  }
}

// A phone unpaired (or paired again under a new service) takes the
// running peripheral down; the next start serves the phones that remain.
TEST_F(BlePeripheralTest, AChangedPairingRestartsThePeripheral) {
  pair_phones({Key::Good, Key::Good});
  std::vector<GattServiceDefinition> definitions;
  int opened = 0;
  PeripheralHandle handle(options([&]() -> std::expected<std::unique_ptr<BlePeripheral>, std::string> {
    ++opened;
    return std::make_unique<RecordingPeripheral>(definitions);
  }));
  start_ble_peripheral(handle, profile(), vault());
  start_ble_peripheral(handle, profile(), vault());
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(definitions.size(), 2U) << "known phones are refreshed, not published again";

  auto identity = load_sync_identity(profile(), vault()).value();
  identity.paired.erase(identity.paired.begin());
  ASSERT_TRUE(save_sync_identity(profile(), vault(), identity));
  start_ble_peripheral(handle, profile(), vault());
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(handle.served_devices(), std::vector<std::string>{m_good[1].device_id});
  EXPECT_TRUE(logged("sync: bluetooth restarted for a changed pairing"));

  identity.paired.clear();
  ASSERT_TRUE(save_sync_identity(profile(), vault(), identity));
  start_ble_peripheral(handle, profile(), vault());
  EXPECT_FALSE(handle.running());
  EXPECT_TRUE(logged("sync: bluetooth stopped, no phone paired"));
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, BlePeripheralCases, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (char ch : info.param.name) name.push_back(std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
                           return name;
                         });

}  // namespace
}  // namespace tavik::sync::test
