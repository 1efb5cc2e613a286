#pragma once
// The machine's network addresses with what each interface says of itself:
// up or down, point-to-point or not, and each address's on-link prefix
// length and address state. On Linux this is one netlink dump of the links
// and one of the addresses (unicast only).
//
// Thread contract: any thread; each call asks the kernel afresh. The test
// double replaces the answer for the whole process while it lives.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tavik::platform {

enum class AddressFamily : std::uint8_t { Ipv4, Ipv6 };

struct InterfaceAddress {
  std::string interface_name;
  // Administratively up and operationally running (carrier present).
  bool up = false;
  // A point-to-point link: PPP, a tunnel, or any link flagged so.
  bool point_to_point = false;
  AddressFamily family = AddressFamily::Ipv6;
  std::array<std::uint8_t, 16> address{};  // network byte order; IPv4 in the first four bytes
  std::uint8_t prefix_len = 0;             // the on-link prefix length
  bool deprecated = false;  // its preferred lifetime has run out
  bool tentative = false;   // duplicate address detection still runs
  bool dad_failed = false;  // duplicate address detection found another holder
  // Usable as a source address: none of the three states above.
  bool preferred() const { return !deprecated && !tentative && !dad_failed; }
  bool operator==(const InterfaceAddress&) const = default;
};

// Every unicast address of every interface, in the kernel's order, or why
// the kernel could not be asked.
std::expected<std::vector<InterfaceAddress>, std::string> interface_addresses();

// Test double: while an instance lives, interface_addresses() gives
// `answer` and counts its calls. Not nestable.
class ScopedInterfaceAddressesForTests {
 public:
  explicit ScopedInterfaceAddressesForTests(std::expected<std::vector<InterfaceAddress>, std::string> answer);
  ~ScopedInterfaceAddressesForTests();
  ScopedInterfaceAddressesForTests(const ScopedInterfaceAddressesForTests&) = delete;
  ScopedInterfaceAddressesForTests& operator=(const ScopedInterfaceAddressesForTests&) = delete;

  // Replaces the answer from now on.
  void set(std::expected<std::vector<InterfaceAddress>, std::string> answer);
  int calls() const;
};

}  // namespace tavik::platform
