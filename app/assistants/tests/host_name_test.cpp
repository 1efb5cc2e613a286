#include "tavik/assistants/host_name.h"

#include <gtest/gtest.h>

#include <string>

namespace tavik::assistants {
namespace {

TEST(HostNameCheck, AcceptsDnsNamesAndDottedQuadsOnly) {
  struct Case {
    std::string text;
    bool valid;
  };
  // Three labels of 63 with their dots take 192 characters. A last label of 61 makes 253, which
  // passes; 62 makes 254, which is refused although no label exceeds 63.
  const std::vector<Case> cases = {
      {"desktop-7.local", true},
      {"-desktop.local", false},
      {"desktop-.local", false},
      {"desk_top.local", false},
      {"desktop..local", false},
      {".desktop.local", false},
      {"desktop.local.", false},
      {"", false},
      {std::string(63, 'a') + ".local", true},
      {std::string(64, 'a') + ".local", false},
      {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd'),
       true},
      {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(62, 'd'),
       false},
      {"192.168.1.20", true},
      {"999.1.1.1", false},
      {"1.2.3", false},
      {"1.2.3.4.5", false},
      {"1234567890123456", false},
      {"12345", false},
      {"m\xC3\xBC" "ller.local", false},
      {"unknown-machine.local", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_host_name(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace tavik::assistants
