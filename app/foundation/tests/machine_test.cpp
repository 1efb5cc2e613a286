/*
 * Feeds one table of host names to the functions that turn a host name into an id, a log tag and a
 * key. Each row installs its name as a scoped override, so the calls without an argument see the
 * same host as the calls that receive it. The key keeps readable text unchanged, the id replaces
 * characters one for one, and the tag is also lower-cased, trimmed and cut.
 */
#include "tavik/foundation/machine.h"

#include <gtest/gtest.h>

#include "tavik/foundation/logging.h"
#include "tavik/platform/host_name.h"

namespace tavik::foundation {
namespace {

struct HostCase {
  const char* name;
  // Nullopt means the system gives no host name; the id, the tag and the key then all become
  // "unknown-machine".
  std::optional<std::string> host;
  std::string machine_id;
  // Holds at most 24 characters. "äöü" gives "host" because nothing is left once its replaced
  // characters are trimmed away. Bytes that are not UTF-8 do not discard the name here: "pc\xFF"
  // still gives "pc", while the id and the key fall back.
  std::string log_tag;
  std::string host_key;
};

class MachineNamesTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(MachineNamesTest, DerivesIdTagAndKeyFromTheHostName) {
  const HostCase& c = GetParam();
  platform::ScopedHostNameForTests host(c.host);
  EXPECT_EQ(machine_id(), c.machine_id);
  EXPECT_EQ(machine_id_from_host(c.host), c.machine_id);
  EXPECT_EQ(machine_log_tag(c.host), c.log_tag);
  EXPECT_EQ(host_key(), c.host_key);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, MachineNamesTest,
    ::testing::Values(
        HostCase{"Plain", "DESKTOP-AB12", "DESKTOP-AB12", "desktop-ab12", "DESKTOP-AB12"},
        HostCase{"Dots", "Office-PC.corp", "Office-PC_corp", "office-pc-corp", "Office-PC.corp"},
        HostCase{"NonAscii", "Büro", "B_ro", "b-ro", "Büro"},
        HostCase{"OuterHyphensAndNonAscii", "--Büro--", "--B_ro--", "b-ro", "--Büro--"},
        HostCase{"Spaces", "my laptop 2", "my_laptop_2", "my-laptop-2", "my laptop 2"},
        HostCase{"OnlyNonAscii", "äöü", "___", "host", "äöü"},
        HostCase{"FourByteCharacter", "a\xF0\x9F\x98\x80z", "a_z", "a-z", "a\xF0\x9F\x98\x80z"},
        HostCase{"LongName", "abcdefghijklmnopqrstuvwxyzABCD", "abcdefghijklmnopqrstuvwxyzABCD",
                 "abcdefghijklmnopqrstuvwx", "abcdefghijklmnopqrstuvwxyzABCD"},
        // The outer hyphens go before the cut: 24 letters are kept, and a
        // hyphen at the cut stays.
        HostCase{"LongNameBehindHyphens", "--abcdefghijklmnopqrstuvwxyz", "--abcdefghijklmnopqrstuvwxyz",
                 "abcdefghijklmnopqrstuvwx", "--abcdefghijklmnopqrstuvwxyz"},
        HostCase{"LongNameCutAtAHyphen", "abcdefghijklmnopqrstuvw-xyz", "abcdefghijklmnopqrstuvw-xyz",
                 "abcdefghijklmnopqrstuvw-", "abcdefghijklmnopqrstuvw-xyz"},
        HostCase{"NoHostName", std::nullopt, "unknown-machine", "unknown-machine", "unknown-machine"},
        HostCase{"NotUtf8", std::string("pc\xFF"), "unknown-machine", "pc", "unknown-machine"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavik::foundation
