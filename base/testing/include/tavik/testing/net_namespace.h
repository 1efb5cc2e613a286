#pragma once
// Test helper: runs some of the calling test binary's tests again inside a
// fresh user and network namespace (`unshare -rn`), after a shell script
// has set up interfaces there with `ip`. The inner run sees the variable
// TAVIK_NET_NAMESPACE set; its tests check for it to know they are inside.
//
// Kernels or containers may refuse user namespaces, and some refuse
// interface types (a dummy link needs its module). The outcome says so,
// and the caller falls back to what it can test without them.

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace tavik::testing {

inline constexpr const char* NET_NAMESPACE_VARIABLE = "TAVIK_NET_NAMESPACE";
// The exit status a setup script gives when the kernel refused a step.
inline constexpr int NAMESPACE_SETUP_REFUSED = 77;

// The interfaces the link tests use, all on documentation prefixes:
//   doc0  an Ethernet-like link, up: a dummy where the kernel has the
//         module, else one end of a veth pair. 2001:db8:1:2::15/64 and
//         ::16/64 (one network), 2001:db8:48::1/48, 2001:db8:40::1/40,
//         fe80::1c/64, 2001:db8:de::1/64 deprecated, 192.0.2.1/24.
//   doc1  a veth link, up, whose duplicate address detection never ends:
//         2001:db8:7::1/64 stays tentative.
//   doc2  a veth link left down: 2001:db8:99::1/64.
//   doc3  a tun device (point-to-point), up, carrier once a test opens it:
//         2001:db8:33::1/64.
// Loopback is up with ::1/128 and 127.0.0.1/8.
inline constexpr const char* DOCUMENTATION_LINKS_SETUP = R"(
ip link set lo up || exit 77
if ! ip link add doc0 type dummy 2>/dev/null; then
  ip link add doc0 type veth peer name doc0p || exit 77
  ip link set doc0p addrgenmode none && ip link set doc0p up || exit 77
fi
ip link set doc0 addrgenmode none && ip link set doc0 up || exit 77
ip -6 addr add 2001:db8:1:2::15/64 dev doc0 nodad || exit 77
ip -6 addr add 2001:db8:1:2::16/64 dev doc0 nodad || exit 77
ip -6 addr add 2001:db8:48::1/48 dev doc0 nodad || exit 77
ip -6 addr add 2001:db8:40::1/40 dev doc0 nodad || exit 77
ip -6 addr add fe80::1c/64 dev doc0 nodad || exit 77
ip -6 addr add 2001:db8:de::1/64 dev doc0 nodad preferred_lft 0 || exit 77
ip addr add 192.0.2.1/24 dev doc0 || exit 77
ip link add doc1 type veth peer name doc1p || exit 77
ip link set doc1 addrgenmode none && ip link set doc1p addrgenmode none || exit 77
echo 100000 > /proc/sys/net/ipv6/neigh/doc1/retrans_time_ms || exit 77
ip link set doc1p up && ip link set doc1 up || exit 77
ip -6 addr add 2001:db8:7::1/64 dev doc1 || exit 77
ip link add doc2 type veth peer name doc2p || exit 77
ip link set doc2 addrgenmode none || exit 77
ip -6 addr add 2001:db8:99::1/64 dev doc2 nodad || exit 77
ip tuntap add doc3 mode tun || exit 77
ip link set doc3 addrgenmode none && ip link set doc3 up || exit 77
ip -6 addr add 2001:db8:33::1/64 dev doc3 nodad || exit 77
)";

// Opens the persistent tun device `name` so that it has a carrier; the
// descriptor, or -1.
inline int open_tun(const char* name) {
  const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  ifreq request{};
  std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  if (::ioctl(fd, TUNSETIFF, &request) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool inside_net_namespace() { return std::getenv(NET_NAMESPACE_VARIABLE) != nullptr; }

struct NamespaceRun {
  enum class Outcome { Passed, Failed, Refused };
  Outcome outcome = Outcome::Refused;
  std::string why;  // for Refused: what the kernel refused
};

// Runs argv and waits; the exit status, or -1 when it could not start.
inline int run_and_wait(const std::vector<std::string>& args, bool quiet) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", 0, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", 0, 0);
  }
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sets up the namespace with `setup` (a shell script that exits with
// NAMESPACE_SETUP_REFUSED when the kernel refuses something), then runs
// this binary's tests matching `gtest_filter` in it.
inline NamespaceRun run_tests_in_net_namespace(const std::string& setup, const std::string& gtest_filter) {
  if (run_and_wait({"unshare", "-rn", "true"}, true) != 0) {
    return {NamespaceRun::Outcome::Refused, "the kernel refuses user and network namespaces here"};
  }
  char self[PATH_MAX] = {};
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return {NamespaceRun::Outcome::Refused, "this test binary cannot find itself"};
  const std::string script = "export " + std::string(NET_NAMESPACE_VARIABLE) + "=1\n" + setup +
                             "\nexec \"$0\" --gtest_filter=\"$1\"";
  const int status =
      run_and_wait({"unshare", "-rn", "sh", "-c", script, std::string(self, static_cast<std::size_t>(length)),
                    gtest_filter},
                   false);
  if (status == 0) return {NamespaceRun::Outcome::Passed, {}};
  if (status == NAMESPACE_SETUP_REFUSED) {
    return {NamespaceRun::Outcome::Refused, "the kernel refused to set up the test interfaces"};
  }
  return {NamespaceRun::Outcome::Failed, "the tests inside the namespace failed (exit " + std::to_string(status) + ")"};
}

}  // namespace tavik::testing
