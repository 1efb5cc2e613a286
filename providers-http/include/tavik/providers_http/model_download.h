#pragma once
// One model file fetched over https and put in place only when it is
// exactly the file the catalogue pins: streamed into "<name>.part" beside
// its destination, a part file of an earlier attempt resumed with a byte
// range, size and SHA-256 checked, then renamed onto the destination.
// Transient failures (connection, time-out, 5xx, a broken body) are tried
// again up to three attempts in all; anything else fails at once. Every
// file is pinned by its digest: an unpinned one is never fetched.
//
// Also here: the SHA-256 of a file on disk, the test for a pin mismatch
// the download queue gives up on at once, and the process-wide hold on a
// model id that keeps two installs (or an install and a delete) of one
// model apart.
//
// Thread contract: everything blocks; run it on a worker thread, never on
// the UI thread. The cancel flag is written by other threads.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::providers_http {

// A failure as a chain of messages, the failing step's first; shown with
// ": " between them. `transient` failures are worth another attempt.
struct DownloadError {
  std::vector<std::string> chain;
  bool transient = false;
  // The last attempt could not reach the host at all: its name did not
  // resolve, the connection or the TLS handshake failed (offline, or a
  // wrong address).
  bool unreachable = false;
  // The host answered that it has no such file (a 4xx status other than
  // 408 and 429).
  bool missing = false;
  // An earlier attempt of the call did reach the host (its transfer broke
  // off, or it answered with a server error) before the host was lost.
  bool reached_before = false;
  // This build does not fetch the file: no host serves its row, or the
  // catalogue pins no digest for it.
  bool refused = false;
  // The attempt resumed a part file and what it put together did not match
  // the pin: the part file is gone, and another attempt fetches the file
  // again from its first byte.
  bool starts_over = false;

  std::string to_string() const;
  // No attempt of the call reached the host (offline from the start, a
  // wrong address): rather than a minute later, the download queue tries
  // such a model again when the network comes back.
  bool host_unreachable() const { return unreachable && !reached_before; }
  // Whether an attempt a minute later could do better: not when the host
  // could not be reached at all, has no such file, or sent other bytes than
  // the pins allow, nor for a file this build does not fetch; a broken
  // transfer or a server error may clear up.
  bool worth_retrying_later() const;
  static DownloadError plain(std::string message) { return DownloadError{{std::move(message)}, false}; }
};

inline constexpr std::string_view DOWNLOAD_CANCELLED = "download cancelled by user";

struct DownloadOptions {
  // (bytes in the part file, the file's size if known: its pin, else what
  // the host announced); called on the downloading thread when 512 KiB of
  // new data have arrived or `report_every` has passed since the last call
  // and new data came, and once at the end. So a slow download is seen to
  // move, and a fast one is not reported piece by piece.
  std::function<void(std::uint64_t, std::optional<std::uint64_t>)> progress;
  std::chrono::milliseconds report_every{1'000};
  // How long the transfer has received nothing, once that is a second or
  // more; called on the downloading thread about once a second while it
  // lasts (waiting for the reply counts).
  std::function<void(std::chrono::milliseconds)> silence;
  std::shared_ptr<std::atomic<bool>> cancel;
  // Set by another thread to break the transfer under way off at once: the
  // attempt fails as a broken transfer, and the next one resumes from the
  // bytes in the part file. The network came back while the transfer
  // waited, and the connection it waits on may be dead.
  std::shared_ptr<std::atomic<bool>> reconnect;
  // Called on the downloading thread before an attempt that fetches the
  // file again from its first byte because the bytes of a resumed attempt
  // did not match the pin: the progress that follows starts over.
  std::function<void()> fetching_again;
};

// How downloads reach their host. The shipped values are the defaults;
// tests trust their own CA and shorten the waits.
struct DownloadTransport {
  std::optional<std::filesystem::path> ca_file;
  std::chrono::milliseconds connect_timeout{30'000};
  // Waiting for the reply's head, and the longest a body may send nothing:
  // a connection that died while the network was down (its reset never
  // came) is given up after this and the download resumes from the bytes
  // it has. Long enough for a busy host's pause, short against a dead
  // connection; resuming costs one request.
  std::chrono::milliseconds read_timeout{30'000};
  // Waits after the first and second failed attempt: this, then twice it.
  std::chrono::milliseconds backoff{250};
};

// Returns `final_path`. `part_path` lies beside it; both folders exist.
// `expected_sha256` must pin the file (64 lower-case hex digits): a file
// that cannot be verified is refused before any request.
std::expected<std::filesystem::path, DownloadError> download_model_file(
    const std::string& url, const std::filesystem::path& part_path, const std::filesystem::path& final_path,
    std::optional<std::uint64_t> expected_size, const std::string& expected_sha256, const DownloadOptions& options,
    const DownloadTransport& transport = {});

// 64 lower-case hex digits; checks the cancel flag before each 64 KiB read.
std::expected<std::string, DownloadError> sha256_file(const std::filesystem::path& path,
                                                      const std::shared_ptr<std::atomic<bool>>& cancel = nullptr);

// "sha256 mismatch" or "size mismatch" in any case.
bool is_pin_mismatch(std::string_view error_text);

enum class HoldPurpose : std::uint8_t { Install = 0, Delete = 1 };

// Holds a model id until destroyed; a waiter wakes then.
class ModelHold {
 public:
  explicit ModelHold(std::string id) : m_id(std::move(id)) {}
  ~ModelHold();
  ModelHold(const ModelHold&) = delete;
  ModelHold& operator=(const ModelHold&) = delete;

 private:
  std::string m_id;
};

// Waits while another holds the id, except that with `no_wait` an id held
// by an install gives nothing at once (a delete is always waited for).
std::unique_ptr<ModelHold> acquire_model_hold(std::string_view id, HoldPurpose purpose, bool no_wait);

}  // namespace tavik::providers_http
