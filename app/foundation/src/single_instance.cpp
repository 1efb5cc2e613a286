#include "tavik/foundation/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#include <mutex>

#include "tavik/base/base64.h"
#include "tavik/base/log.h"
#include "tavik/base/utf8.h"
#include "tavik/crypto/random.h"
#include "tavik/foundation/profile.h"
#include "tavik/platform/known_folders.h"
#include "tavik/platform/process.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::foundation {

namespace {

// The descriptor that carries this process's flock. It is never closed
// while the process runs: closing it would free the profile.
struct HeldLock {
  std::mutex mutex;
  int fd = -1;
  std::filesystem::path path;
};

HeldLock& held_lock() {
  static HeldLock held;
  return held;
}

enum class FlockOutcome { Acquired, HeldElsewhere, Unavailable };

// Opens the file that carries the lock: the profile's lock file for
// writing, created when missing. A profile that cannot be written (a
// read-only folder or file system) still has its guard: the existing file
// opened for reading takes a flock just as well, and without one a lock
// file in the user's runtime folder, named after the profile's real path,
// stands in. -1 when none can be had.
int open_lock_file(const std::filesystem::path& path) {
  errno = syncsafe::detail::injected_fault(syncsafe::FileOp::Create, path);
  int fd = errno == 0 ? ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600) : -1;
  if (fd >= 0 || (errno != EACCES && errno != EROFS && errno != EPERM)) return fd;
  errno = syncsafe::detail::injected_fault(syncsafe::FileOp::Open, path);
  fd = errno == 0 ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (fd >= 0) return fd;
  const auto stand_in = runtime_lock_path(path.parent_path());
  if (!stand_in) return -1;
  std::error_code ec;
  std::filesystem::create_directories(stand_in->parent_path(), ec);
  return ::open(stand_in->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

FlockOutcome try_flock(const std::filesystem::path& path) {
  HeldLock& held = held_lock();
  std::lock_guard lock(held.mutex);
  // A second flock through a new descriptor would conflict with our own.
  if (held.fd >= 0 && held.path == path) return FlockOutcome::Acquired;
  const int fd = open_lock_file(path);
  if (fd < 0) return FlockOutcome::Unavailable;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    if (held.fd >= 0) ::close(held.fd);
    held.fd = fd;
    held.path = path;
    return FlockOutcome::Acquired;
  }
  const int error = errno;
  ::close(fd);
  return error == EWOULDBLOCK ? FlockOutcome::HeldElsewhere : FlockOutcome::Unavailable;
}

bool held_by_recorded_pid(const std::filesystem::path& path) {
  auto text = syncsafe::syncsafe_read_to_string(path);
  if (!text) return false;
  const auto pid = parse_lock_pid(*text);
  if (!pid) return false;
  if (*pid == platform::current_process_id()) return false;
  return lock_holder_alive(*pid);
}

bool is_unicode_space(std::string_view text, std::size_t at, std::size_t* length) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte == ' ' || (byte >= 0x09 && byte <= 0x0D)) {
    *length = 1;
    return true;
  }
  // The non-ASCII white space of Unicode, as UTF-8: U+0085, U+00A0,
  // U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
  static constexpr std::string_view WIDE[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (const std::string_view space : WIDE) {
    if (text.substr(at).starts_with(space)) {
      *length = space.size();
      return true;
    }
  }
  return false;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t length = 0;
  while (!text.empty() && is_unicode_space(text, 0, &length)) text.remove_prefix(length);
  // From the end: step back over whole characters.
  bool trimmed = true;
  while (!text.empty() && trimmed) {
    trimmed = false;
    for (std::size_t width = 1; width <= 3 && width <= text.size(); ++width) {
      const std::size_t at = text.size() - width;
      if (is_unicode_space(text, at, &length) && length == width) {
        text.remove_suffix(width);
        trimmed = true;
        break;
      }
    }
  }
  return text;
}

}  // namespace

std::optional<std::filesystem::path> runtime_lock_path(const std::filesystem::path& profile) {
  const auto runtime = platform::user_runtime_dir();
  if (!runtime) return std::nullopt;
  return *runtime / "tavik" / ("profile-" + profile_key(profile) + ".lock");
}

std::optional<std::uint32_t> parse_lock_pid(std::string_view text) {
  std::string_view digits = trim_unicode_space(text);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

bool lock_holder_alive(std::uint32_t pid) {
  const auto own = platform::process_name(platform::current_process_id());
  if (!own) return false;
  const auto other = platform::process_name(pid);
  if (!other) return false;
  return base::utf8_lossy(*own) == base::utf8_lossy(*other);
}

bool single_instance_lock(const std::filesystem::path& profile) {
  const std::filesystem::path path = profile / INSTANCE_LOCK_FILE;
  switch (try_flock(path)) {
    case FlockOutcome::Acquired: return false;
    case FlockOutcome::HeldElsewhere: return true;
    case FlockOutcome::Unavailable: break;
  }
  return held_by_recorded_pid(path);
}

bool recorded_holder_running(const std::filesystem::path& profile) {
  return held_by_recorded_pid(profile / INSTANCE_LOCK_FILE);
}

void write_instance_lock(const std::filesystem::path& profile) {
  const std::filesystem::path path = profile / INSTANCE_LOCK_FILE;
  if (auto written = syncsafe::syncsafe_write(path, std::to_string(platform::current_process_id())); !written) {
    TAVIK_LOG_WARN("single_instance", "single-instance: lockfile write failed for {}: {}", path.string(),
                   written.error().to_string());
  }
}

void release_instance_lock_for_tests() {
  HeldLock& held = held_lock();
  std::lock_guard lock(held.mutex);
  if (held.fd >= 0) ::close(held.fd);
  held.fd = -1;
  held.path.clear();
}

std::string random_token() {
  const auto bytes = crypto::random_array<32>();
  return base::base64_encode(bytes, base::Base64Alphabet::UrlSafe, base::Base64Padding::Without);
}

}  // namespace tavik::foundation
