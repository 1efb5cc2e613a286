// The sync status and the pairing window as the page receives them.

#include "tavik/sync/sync_status_records.h"

#include <gtest/gtest.h>

#include <string>

namespace tavik::sync {
namespace {

// `name` becomes the end of the test's name through the lambda in the suite below, so it must be
// unique and made of letters and digits. `text` is the whole expected output, compared as a
// string.
struct StatusCase {
  std::string name;
  SyncStatus status;
  std::string text;
};

class SyncStatuses : public ::testing::TestWithParam<StatusCase> {};

// The raw text is compared, not a parsed object, so the order of the members, the absence of
// spaces and the explicit nulls are all fixed here.
TEST_P(SyncStatuses, WriteEveryMemberInOrder) {
  const auto text = serialize_sync_status(GetParam().status);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, GetParam().text);
}

// Sets two members only. The port 7845, the platform "linux" and the bluetooth "unsupported" in
// both expected texts come from the defaults of SyncStatus, so changing one of those defaults
// changes both cases.
SyncStatus lonely_status() {
  SyncStatus status;
  status.device_id = "desk-1";
  status.machine_name = "unknown-machine";
  return status;
}

SyncStatus busy_status() {
  SyncStatus status = lonely_status();
  status.machine_name = "Büro-PC";
  // The first row leaves its optional members empty and they are written as null. The third has a
  // last hello of 0, which must stay 0 and not turn into null, and a negative pairing time, which
  // is written as -5.
  status.paired = {
      PairedDeviceRow{"ph-1", "Anna", "Pixel", "android", 1700000000, std::nullopt, std::nullopt, std::nullopt},
      PairedDeviceRow{"ph-2", "iPhone", "iPhone", "ios", 1700000100, 1700000200, GateSide::Desktop,
                      PairAgainReason::NoncesLost},
      PairedDeviceRow{"ph-3", "Old", "Old", "ios", -5, 0, GateSide::Phone, PairAgainReason::NoncesFull},
  };
  status.window = PairingWindowView{"tavik-pair:1:ABCD", "ABCD-EFGH", 1700000500};
  status.host = "192.168.1.20";
  status.listening = true;
  // One notice for each of three reasons, to fix the lower-case word that stands for it in the
  // text.
  status.refused = {RefusalNotice{"tavik-4", "ph-1", RefusalReason::Sealed},
                    RefusalNotice{"tavik-5", "ph-2", RefusalReason::Undecodable},
                    RefusalNotice{"tavik-6", "ph-2", RefusalReason::Unsupported}};
  status.turned_away = PairingTurnedAway{.connections = 1200, .addresses = 48};
  return status;
}

INSTANTIATE_TEST_SUITE_P(
    SyncStatusRecords, SyncStatuses,
    ::testing::Values(
        StatusCase{"NoDeviceNoWindow", lonely_status(),
                   R"({"device_id":"desk-1","machine_name":"unknown-machine","paired":[],"window":null,"host":null,)"
                   R"("port":7845,"listening":false,"bluetooth":"unsupported","refused":[],"platform":"linux",)"
                   R"("turned_away":null})"},
        StatusCase{"DevicesWindowAndRefusals", busy_status(),
                   R"({"device_id":"desk-1","machine_name":"Büro-PC","paired":[)"
                   R"({"device_id":"ph-1","name":"Anna","phone_name":"Pixel","platform":"android",)"
                   R"("paired_at_unix":1700000000,"last_hello_unix":null,"out_of_date":null,"pair_again":null},)"
                   R"({"device_id":"ph-2","name":"iPhone","phone_name":"iPhone","platform":"ios",)"
                   R"("paired_at_unix":1700000100,"last_hello_unix":1700000200,"out_of_date":"desktop",)"
                   R"("pair_again":"nonces_lost"},)"
                   R"({"device_id":"ph-3","name":"Old","phone_name":"Old","platform":"ios",)"
                   R"("paired_at_unix":-5,"last_hello_unix":0,"out_of_date":"phone","pair_again":"nonces_full"}],)"
                   R"("window":{"qr_text":"tavik-pair:1:ABCD","key_text":"ABCD-EFGH","expires_unix":1700000500},)"
                   R"("host":"192.168.1.20","port":7845,"listening":true,"bluetooth":"unsupported",)"
                   R"("refused":[{"session":"tavik-4","device_id":"ph-1","reason":"sealed"},)"
                   R"({"session":"tavik-5","device_id":"ph-2","reason":"undecodable"},)"
                   R"({"session":"tavik-6","device_id":"ph-2","reason":"unsupported"}],"platform":"linux",)"
                   R"("turned_away":{"connections":1200,"addresses":48}})"}),
    [](const auto& info) { return info.param.name; });

// Without a name member: these cases are told apart by their index.
struct WindowCase {
  PairingWindowView window;
  std::string text;
};

class PairingWindows : public ::testing::TestWithParam<WindowCase> {};

TEST_P(PairingWindows, WriteTheirThreeMembers) {
  const auto text = serialize_pairing_window(GetParam().window);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, GetParam().text);
}

// Empty strings are still written as members. In the second case the quote and the line break
// inside `qr_text` must come out escaped, as \" and \n; the raw string holds those as two
// characters each.
INSTANTIATE_TEST_SUITE_P(
    SyncStatusRecords, PairingWindows,
    ::testing::Values(WindowCase{PairingWindowView{"", "", 0}, R"({"qr_text":"","key_text":"","expires_unix":0})"},
                      WindowCase{PairingWindowView{"q\"r\n", "K1", 1700000000},
                                 R"({"qr_text":"q\"r\n","key_text":"K1","expires_unix":1700000000})"}));

}  // namespace
}  // namespace tavik::sync
