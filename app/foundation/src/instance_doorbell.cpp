/*
 * Lets a second start of the program ask the running one to show its window, over a Unix stream
 * socket whose path both sides derive from the profile. The caller connects, sends one ring line
 * with an optional activation token, and reads one line of answer. On the running side a single
 * thread polls the socket and an eventfd, serves callers one after another, and calls the answer
 * function itself. Destruction signals the eventfd, joins that thread, and then removes the socket
 * file.
 */
#include "tavik/foundation/instance_doorbell.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/thread_name.h"
#include "tavik/foundation/single_instance.h"

namespace tavik::foundation {

namespace {

// "raise\n", or "raise <token>\n".
constexpr std::string_view RING = "raise";
// Both answers end in a newline, which is where the caller's read_line stops; the caller compares
// the whole line, newline included.
constexpr std::string_view ANSWERED = "ok\n";
constexpr std::string_view UNANSWERED = "no\n";
// How long the running copy waits for a caller's word.
constexpr int READ_LIMIT_MS = 1000;
// The longest valid ring: the word, a space, the longest token and the newline. A peer that sends
// no newline is cut off here, and the line is then refused.
constexpr std::size_t LINE_LIMIT = RING.size() + 1 + ACTIVATION_TOKEN_MAX_BYTES + 1;

// A descriptor closed with its owner.
class Fd {
 public:
  // A negative number means that nothing is owned, so the result of a failed call can be wrapped
  // directly and tested with get().
  explicit Fd(int fd = -1) : m_fd(fd) {}
  Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  int get() const { return m_fd; }

 private:
  int m_fd;
};

std::optional<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The terminating zero must fit too, hence >= and the extra byte in the copy: with Linux's
  // 108-byte sun_path, the longest path is 107 bytes.
  if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Waits until the descriptor is ready for `events` or the limit passes.
bool wait_ready(int fd, short events, int limit_ms) {
  pollfd wait{fd, events, 0};
  int rc;
  do {
    rc = ::poll(&wait, 1, limit_ms);
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

// Reads one short line (up to the newline) within the limit.
std::string read_line(int fd, int limit_ms) {
  // One byte at a time, so nothing after the newline is consumed. On a timeout, an error or a
  // closed peer, the part read so far is returned without a newline, and both users of this
  // function treat that as no valid line.
  std::string line;
  char c = 0;
  while (line.size() < LINE_LIMIT && wait_ready(fd, POLLIN, limit_ms)) {
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n <= 0) break;
    line.push_back(c);
    if (c == '\n') break;
  }
  return line;
}

// MSG_NOSIGNAL turns a peer that has hung up into an ignored error; without it SIGPIPE could end
// the process.
void send_all(int fd, std::string_view text) { (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// The token a ring line carries: empty for "raise\n", none for a line that
// is no ring.
std::optional<std::string_view> ring_token(std::string_view line) {
  // "raise abc\n" gives "abc". "raised\n" fails for want of the space, and "raise \n" because an
  // empty token is not valid. The result points into the caller's line, which must outlive it.
  if (!line.ends_with('\n') || !line.starts_with(RING)) return std::nullopt;
  line.remove_suffix(1);
  line.remove_prefix(RING.size());
  if (line.empty()) return line;
  if (!line.starts_with(' ') || !is_activation_token(line.substr(1))) return std::nullopt;
  return line.substr(1);
}

}  // namespace

// Printable ASCII without the space. This keeps a token from holding the space or newline that
// frame the ring line. Bytes from 0x80 up fail whether char is signed or not.
bool is_activation_token(std::string_view text) {
  if (text.empty() || text.size() > ACTIVATION_TOKEN_MAX_BYTES) return false;
  return std::ranges::all_of(text, [](char c) { return c > ' ' && c < 0x7f; });
}

// The first variable with a valid value wins; one that is set but malformed is passed over for the
// next. Empty when neither will do.
std::string launch_activation_token() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && is_activation_token(value)) return value;
  }
  return {};
}

std::optional<std::filesystem::path> instance_doorbell_path(const std::filesystem::path& profile) {
  auto lock = runtime_lock_path(profile);
  if (!lock) return std::nullopt;
  return lock->replace_extension(".sock");
}

// The thread is declared last, so it is destroyed first, while the descriptors and the answer it
// uses still exist.
struct InstanceDoorbell::Impl {
  std::filesystem::path path;
  Fd listener;
  Fd wake{::eventfd(0, EFD_CLOEXEC)};
  Answer answer;
  std::jthread thread;

  void serve() {
    for (;;) {
      pollfd waits[2] = {{listener.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      const int rc = ::poll(waits, 2, -1);
      if (rc < 0 && errno == EINTR) continue;
      // The wake is looked at before the listener, so a shutdown goes ahead of callers still
      // waiting to be accepted.
      if (rc < 0 || (waits[1].revents & POLLIN) != 0) return;
      Fd caller(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (caller.get() < 0) continue;
      const std::string line = read_line(caller.get(), READ_LIMIT_MS);
      const auto token = ring_token(line);
      // No answer is sent for a line that is no ring; closing the connection tells the caller
      // enough, since its read then ends empty.
      if (!token) continue;
      // Runs on the doorbell thread, and the next caller waits until it returns. An empty answer
      // function counts as not shown.
      const bool raised = answer && answer(*token);
      TAVIK_LOG_INFO(log_target::SINGLE_INSTANCE, "a second start asked for this window{}: {}",
                     token->empty() ? "" : ", with its launch token", raised ? "brought forward" : "not shown");
      send_all(caller.get(), raised ? ANSWERED : UNANSWERED);
    }
  }
};

InstanceDoorbell::InstanceDoorbell(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

InstanceDoorbell::~InstanceDoorbell() {
  // Nothing reads the eventfd, so it stays readable: a thread busy with a caller still sees the
  // wake at its next poll. The join may wait for that caller to be finished.
  const std::uint64_t one = 1;
  (void)::write(m_impl->wake.get(), &one, sizeof one);
  if (m_impl->thread.joinable()) m_impl->thread.join();
  std::error_code ec;
  std::filesystem::remove(m_impl->path, ec);
}

// Null means there is no doorbell: no lock path, a path too long for a socket address, or a failed
// socket call. The answer must be fit to run on another thread.
std::unique_ptr<InstanceDoorbell> InstanceDoorbell::listen(const std::filesystem::path& profile, Answer answer) {
  const auto path = instance_doorbell_path(profile);
  if (!path) return nullptr;
  const auto address = address_of(*path);
  if (!address) {
    TAVIK_LOG_WARN(log_target::SINGLE_INSTANCE, "doorbell: the socket path is too long: {}", path->string());
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->path = *path;
  impl->answer = std::move(answer);
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  // The caller holds the profile's lock: a socket file left there belongs
  // to a copy that has ended.
  std::filesystem::remove(*path, ec);
  impl->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The eventfd is required as well, because without it the destructor could not get the thread
  // out of its endless poll.
  const bool listening = impl->listener.get() >= 0 && impl->wake.get() >= 0 &&
                         ::bind(impl->listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0 &&
                         ::listen(impl->listener.get(), 4) == 0;
  if (!listening) {
    TAVIK_LOG_WARN(log_target::SINGLE_INSTANCE, "doorbell: {}: {}", path->string(), std::strerror(errno));
    return nullptr;
  }
  std::unique_ptr<InstanceDoorbell> doorbell(new InstanceDoorbell(std::move(impl)));
  Impl& running = *doorbell->m_impl;
  // The reference stays good because Impl lives on the heap and the destructor joins before
  // releasing it. The stop token is unused, as a stop request would not wake poll.
  running.thread = base::start_named_thread("tavik-doorbell", [&running](std::stop_token) { running.serve(); });
  return doorbell;
}

// True only if the running copy said that it showed its window. A socket file whose owner has
// ended refuses the connection, which gives false like the other failures.
bool ring_running_instance(const std::filesystem::path& profile, std::string_view activation_token,
                           std::chrono::milliseconds limit) {
  const auto path = instance_doorbell_path(profile);
  if (!path) return false;
  const auto address = address_of(*path);
  if (!address) return false;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) return false;
  std::string ring(RING);
  // An unfit token is dropped and the ring still goes out, since the other side would refuse the
  // whole line because of it.
  if (is_activation_token(activation_token)) ring += " " + std::string(activation_token);
  send_all(fd.get(), ring + "\n");
  return read_line(fd.get(), static_cast<int>(limit.count())) == ANSWERED;
}

}  // namespace tavik::foundation
