/*
 * Downloads one model file into a part file, checks it against its pinned sha256 and only then
 * renames it to its final path. download_model_file runs up to three attempts; each one resumes
 * from the bytes the part file already holds and streams the answer through take_piece, while
 * keep_going watches for a cancel, a reconnect or silence. Both callbacks share one BodyState and
 * leave their reason in its stopped field when they end the exchange. The error's flags then tell
 * the loop, and later the caller, whether trying again makes sense.
 */
#include "tavik/providers_http/model_download.h"

#include <span>
#include <system_error>
#include <thread>

#include "log_targets.h"
#include "tavik/base/ascii_case.h"
#include "tavik/base/log.h"
#include "tavik/base/utf8.h"
#include "tavik/crypto/hash.h"
#include "tavik/http_client/http_client.h"
#include "tavik/providers_http/model_catalogue.h"
#include "tavik/providers_local/model_files.h"
#include "tavik/syncsafe/file.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::providers_http {

namespace {

using Clock = std::chrono::steady_clock;

// Counts the first try too, so there are at most two retries.
constexpr int MAX_ATTEMPTS = 3;
// Progress is told after this many new bytes or after the options' report_every time, whichever
// comes first.
constexpr std::uint64_t REPORT_EVERY = 512 * 1024;
// Silence shorter than this is no news for the options' silence callback.
constexpr std::chrono::milliseconds SILENCE_WORTH_TELLING{1'000};
constexpr std::size_t BLOCK = 64 * 1024;
// An error page is read past, not kept; a huge one ends the exchange.
constexpr std::uint64_t MAX_ERROR_BODY = 1 << 20;

std::string text_of(const std::filesystem::path& path) { return base::utf8_lossy(path.native()); }

std::string reason_phrase(unsigned status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "<unknown status code>";
  }
}

std::string status_text(unsigned status) {
  const std::string reason = reason_phrase(status);
  return std::to_string(status) + " " + reason;
}

bool cancelled(const DownloadOptions& options) { return options.cancel && options.cancel->load(); }

// A failed removal is ignored on purpose: the digest check still stands between whatever is left
// in the part file and the final path.
void remove_quietly(const std::filesystem::path& path) { (void)syncsafe::syncsafe_remove_file(path); }

// A part file that is absent or cannot be measured reads as 0, which means a download from the
// start without a Range header.
std::uint64_t length_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// Writes the high half of each byte first, so 0xAF becomes "af". The letters must stay lowercase,
// as pins are compared with this text as plain strings.
std::string hex_of(const crypto::Sha256Digest& digest) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (const std::uint8_t byte : digest) {
    hex.push_back(DIGITS[byte >> 4]);
    hex.push_back(DIGITS[byte & 0xF]);
  }
  return hex;
}

// A transient error lets download_model_file try again by itself; a permanent one ends its loop at
// once.
DownloadError transient(std::vector<std::string> chain) { return DownloadError{std::move(chain), true}; }
DownloadError permanent(std::vector<std::string> chain) { return DownloadError{std::move(chain), false}; }

// Feeds the whole file to `hasher` in blocks, checking the cancel flag
// before each read.
std::expected<void, DownloadError> hash_file_into(const std::filesystem::path& path, crypto::Sha256& hasher,
                                                  const std::shared_ptr<std::atomic<bool>>& cancel) {
  auto file = syncsafe::syncsafe_open(path);
  if (!file) return std::unexpected(DownloadError::plain(file.error().to_string()));
  std::vector<std::uint8_t> block(BLOCK);
  for (;;) {
    if (cancel && cancel->load()) return std::unexpected(DownloadError::plain(std::string(DOWNLOAD_CANCELLED)));
    auto read = file->read_some(block);
    if (!read) return std::unexpected(DownloadError::plain(read.error().to_string()));
    // A read of 0 bytes is the end of the file. The hasher is left unfinished, so that a resumed
    // download can go on feeding it the new pieces.
    if (*read == 0) return {};
    hasher.update(std::span<const std::uint8_t>(block.data(), *read));
  }
}

// What one attempt knows about its transfer. It refers to the caller's options without copying
// them, so it must not outlive the attempt.
struct BodyState {
  BodyState(const DownloadOptions& options, std::optional<std::uint64_t> expected_size, std::filesystem::path part,
            std::uint64_t existing)
      : options(options), expected_size(expected_size), part(std::move(part)), existing(existing) {}

  const DownloadOptions& options;
  std::optional<std::uint64_t> expected_size;
  std::filesystem::path part;
  // Length of the part file before the request. Whether those bytes are kept is settled only by
  // the answer's status, in open_part.
  std::uint64_t existing = 0;
  bool opened = false;
  bool resuming = false;
  std::uint64_t downloaded = 0;
  std::uint64_t last_report = 0;
  Clock::time_point last_report_at;
  std::optional<std::uint64_t> total;
  std::uint64_t ignored = 0;
  syncsafe::File file;
  // The digest of the part file as it grows: the bytes it held when
  // resumed, then every piece written. The file is never read back.
  crypto::Sha256 hasher;
  // Set when the sink itself stopped the exchange.
  std::optional<DownloadError> stopped;
};

// A header that is absent, empty or holds anything but digits counts as no length; the download
// then runs without a total unless the size is pinned.
std::optional<std::uint64_t> content_length(const http_client::ResponseHead& head) {
  const auto value = head.header("content-length");
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t length = 0;
  for (const char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    length = length * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return length;
}

// Opens the part file the way the answer's status asks: appended to when
// the host sent the asked-for range, rewritten from byte 0 otherwise.
bool open_part(BodyState& state, const http_client::ResponseHead& head) {
  state.opened = true;
  // A host may ignore the Range header and send the whole file with 200. Appending that to the old
  // bytes would spoil the file, so only a 206 resumes.
  state.resuming = state.existing != 0 && head.status == 206;
  // The pin is the file's size; what the host announces stands in for it
  // only without one.
  const auto length = content_length(head);
  if (state.expected_size) {
    state.total = state.expected_size;
  } else if (length) {
    // For a range the host announces just the rest: with 700 bytes on disk and a content-length of
    // 300 the total is 1000.
    state.total = *length + (state.resuming ? state.existing : 0);
  }
  // Counting starts at the resumed bytes, so progress and the size check both speak of the whole
  // file and not of this answer alone.
  state.downloaded = state.resuming ? state.existing : 0;
  state.last_report = state.downloaded;
  state.last_report_at = Clock::now();
  auto file = state.resuming ? syncsafe::syncsafe_open_append(state.part) : syncsafe::syncsafe_create(state.part);
  if (!file) {
    state.stopped = permanent({(state.resuming ? "append " : "create ") + text_of(state.part), file.error().to_string()});
    return false;
  }
  state.file = std::move(*file);
  if (state.resuming) {
    // The old bytes must go through the hasher before the first new piece, since the digest
    // depends on order. That holds because take_piece opens the part file before it writes. On a
    // large part file this takes a while, hence the cancel flag.
    if (auto hashed = hash_file_into(state.part, state.hasher, state.options.cancel); !hashed) {
      state.stopped = std::move(hashed.error());
      return false;
    }
  }
  return true;
}

bool take_piece(BodyState& state, const http_client::ResponseHead& head, std::string_view piece,
                const std::string& url) {
  // The body of a redirect or an error must not reach the part file, which may hold good bytes
  // from an earlier attempt. It is only counted, and the attempt judges the status afterwards.
  if (head.status >= 300) {
    state.ignored += piece.size();
    return state.ignored <= MAX_ERROR_BODY;
  }
  // The part file is opened with the first good piece, because only then is it known whether to
  // append or to start over.
  if (!state.opened && !open_part(state, head)) return false;
  if (cancelled(state.options)) {
    state.stopped = permanent({std::string(DOWNLOAD_CANCELLED)});
    return false;
  }
  state.downloaded += piece.size();
  // Checked before the write, so an endless answer cannot fill the disk: with a pin of 1000 bytes
  // and 990 counted, a piece of 20 is refused unwritten.
  if (state.expected_size && state.downloaded > *state.expected_size) {
    state.stopped = permanent(
        {"size mismatch: " + url + " sent more than its pinned " + std::to_string(*state.expected_size) + " bytes"});
    return false;
  }
  if (auto written = state.file.write_all(piece); !written) {
    state.stopped = permanent({"write tmp file", written.error().to_string()});
    return false;
  }
  // Hashed only after the write succeeded, so the digest covers just what the file was given.
  state.hasher.update(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
  if (state.options.progress) {
    const auto now = Clock::now();
    if (state.downloaded - state.last_report >= REPORT_EVERY || now - state.last_report_at >= state.options.report_every) {
      state.options.progress(state.downloaded, state.total);
      state.last_report = state.downloaded;
      state.last_report_at = now;
    }
  }
  return true;
}

// Asked between the reads of an attempt: a cancel or the word to reconnect
// ends it at once, even while nothing arrives; silence is told on.
bool keep_going(BodyState& state, std::chrono::milliseconds silent, const std::string& url) {
  const DownloadOptions& options = state.options;
  // A cancel is looked at before the reconnect flag, so it wins when both are set.
  if (cancelled(options)) {
    state.stopped = permanent({std::string(DOWNLOAD_CANCELLED)});
    return false;
  }
  // Taking the flag with exchange uses the word up: one request to reconnect breaks off one
  // exchange. The error is transient, so the loop dials again and resumes from the part file.
  if (options.reconnect && options.reconnect->exchange(false)) {
    const std::string waited = "broken off after " + std::to_string(silent.count()) +
                               " ms without data, as the network came back";
    state.stopped = transient({state.opened ? "read response body: " + waited : "GET " + url + ": " + waited});
    return false;
  }
  if (options.silence && silent >= SILENCE_WORTH_TELLING) {
    // The bytes that came before the silence are told first, so a wait is
    // shown with all that arrived.
    if (options.progress && state.opened && state.downloaded > state.last_report) {
      options.progress(state.downloaded, state.total);
      state.last_report = state.downloaded;
      state.last_report_at = Clock::now();
    }
    options.silence(silent);
  }
  return true;
}

// The client is built anew for each attempt. Redirects may lead to another host but not off https.
http_client::HttpClient build_client(const DownloadTransport& transport) {
  http_client::ClientOptions options;
  options.schemes = http_client::Schemes::HttpsOnly;
  options.redirects = http_client::Redirects::AnyOrigin;
  // The requested address and nine redirect targets: the tenth redirect
  // fails the request.
  options.max_redirects = 9;
  options.limits.connect = transport.connect_timeout;
  // One timeout serves both the wait for the head and a stall within the body.
  options.limits.head = transport.read_timeout;
  options.limits.stall = transport.read_timeout;
  options.ca_file = transport.ca_file;
  return http_client::HttpClient(std::move(options));
}

// The only way to the final path, reached in both places after the digest matched. Nothing
// unverified appears under the final name.
std::expected<std::filesystem::path, DownloadError> finish(const std::filesystem::path& part,
                                                           const std::filesystem::path& final_path) {
  auto renamed = providers_local::retry_model_file_op(part, final_path);
  if (!renamed) return std::unexpected(permanent({renamed.error()}));
  return final_path;
}

// One try from the part file to the final path. The order matters: a full part file is settled
// without the network, a stop set by the callbacks is judged before the client's own error, and
// the status comes before the digest.
std::expected<std::filesystem::path, DownloadError> attempt(const std::string& url, const std::filesystem::path& part,
                                                            const std::filesystem::path& final_path,
                                                            std::optional<std::uint64_t> expected_size,
                                                            const std::string& expected_sha256,
                                                            const DownloadOptions& options,
                                                            const DownloadTransport& transport) {
  const std::string name = text_of(final_path.filename());
  std::uint64_t existing = length_or_zero(part);
  if (existing != 0 && expected_size && *expected_size == existing) {
    // A part file of the pinned length was finished by an earlier attempt.
    auto digest = sha256_file(part, options.cancel);
    if (!digest) return std::unexpected(std::move(digest.error()));
    if (*digest == expected_sha256) return finish(part, final_path);
    // Full length but the wrong digest means that no byte of it can be relied on, so the file goes
    // and this same attempt fetches from byte 0.
    remove_quietly(part);
    existing = 0;
  }
  if (cancelled(options)) return std::unexpected(permanent({std::string(DOWNLOAD_CANCELLED)}));
  // A word to reconnect given before this attempt was for the one before.
  if (options.reconnect) options.reconnect->store(false);

  const http_client::HttpClient client = build_client(transport);
  http_client::Request request;
  request.url = url;
  // Byte positions count from 0, so with 700 bytes on disk the first one wanted is number 700:
  // "bytes=700-".
  if (existing != 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(existing) + "-");

  BodyState state(options, expected_size, part, existing);
  auto reply = client.stream(
      request,
      [&](const http_client::ResponseHead& head, std::string_view piece) { return take_piece(state, head, piece, url); },
      [&](std::chrono::milliseconds silent) { return keep_going(state, silent, url); });
  // A reason left by the callbacks is more exact than the client's error for a broken exchange, so
  // it is looked at first.
  if (state.stopped) {
    (void)state.file.close();
    const std::string text = state.stopped->to_string();
    // A cancel and an oversized answer drop the part file. After a reconnect or a failed write it
    // stays, and the next attempt can resume from it.
    if (text == DOWNLOAD_CANCELLED || text.starts_with("size mismatch")) remove_quietly(part);
    return std::unexpected(std::move(*state.stopped));
  }
  if (!reply) {
    const http_client::Error& error = reply.error();
    // A head below 300 means that the body had begun or was due, so this is a broken transfer and
    // not a failed request.
    if (error.head && error.head->status < 300) {
      // The body broke off: what arrived stays for the next attempt.
      (void)state.file.close();
      return std::unexpected(transient({"read response body: " + error.text}));
    }
    // Asking again cannot help a request that is itself invalid, so it is not marked as transient.
    // The last field marks a failure to connect, from which the loop works out whether the host
    // was ever reached.
    const bool refused = error.kind == http_client::ErrorKind::InvalidRequest ||
                         error.kind == http_client::ErrorKind::TooManyRedirects;
    if (error.kind == http_client::ErrorKind::TooManyRedirects) {
      return std::unexpected(permanent({"GET " + url, "too many redirects"}));
    }
    return std::unexpected(
        DownloadError{{"GET " + url, error.text}, !refused, error.kind == http_client::ErrorKind::Connect});
  }
  const unsigned status = reply->status;
  if (status >= 300 && status < 400 && reply->header("location")) {
    // Followed redirects never end here; this one led off https.
    return std::unexpected(permanent({"GET " + url, "refused a redirect off https to " + std::string(*reply->header("location"))}));
  }
  // The part file does not fit what the host has. One of 1200 bytes for a file of 1000 asks from
  // byte 1200 and gets this answer; without the removal each retry would ask the same again.
  if (status == 416 && existing != 0) {
    remove_quietly(part);
    return std::unexpected(transient({"GET " + url + " returned 416 Range Not Satisfiable; retrying from byte 0"}));
  }
  if (status >= 500 && status <= 599) {
    return std::unexpected(transient({"GET " + url + " returned " + status_text(status)}));
  }
  if (status >= 400 && status <= 499) {
    DownloadError refused = permanent({"GET " + url + " returned an error status",
                                       "HTTP status client error (" + status_text(status) + ") for url (" + url + ")"});
    // A 408 or 429 says something about the moment and not about the file, so a later try stays
    // worthwhile. Other 4xx answers count as the file not being there.
    refused.missing = status != 408 && status != 429;
    return std::unexpected(std::move(refused));
  }
  // An answer with an empty body never called take_piece, so the part file is opened here and the
  // digest check judges it like any other.
  if (!state.opened && !open_part(state, *reply)) return std::unexpected(std::move(*state.stopped));
  // Tells the last bytes, which the 512 KiB step or the time step may have left untold.
  if (options.progress && state.downloaded > state.last_report) options.progress(state.downloaded, state.total);
  // Closing comes before the digest check and the rename, so a write error that shows only on
  // close fails the download.
  if (auto closed = state.file.close(); !closed) {
    return std::unexpected(permanent({"write tmp file", closed.error().to_string()}));
  }

  const std::string digest = hex_of(state.hasher.finish());
  if (digest != expected_sha256) {
    remove_quietly(part);
    // After a resume the old bytes may be the wrong ones, for instance when the host's file
    // changed in between, so one mismatch is no verdict on the host. Without a resume the host
    // sent the wrong file, and trying again at once is pointless.
    if (state.resuming) {
      DownloadError again = transient(
          {name + " resumed from byte " + std::to_string(existing) + " did not match its pin; retrying from byte 0"});
      again.starts_over = true;
      return std::unexpected(std::move(again));
    }
    return std::unexpected(
        permanent({"sha256 mismatch for " + name + ": got " + digest + ", want " + expected_sha256}));
  }
  return finish(part, final_path);
}

}  // namespace

std::string DownloadError::to_string() const {
  std::string joined;
  for (const std::string& message : chain) {
    if (!joined.empty()) joined += ": ";
    joined += message;
  }
  return joined;
}

// Judges by the flags and by the text. A mismatch after a resume has neither of the mismatch
// phrases, so it still counts as worth another try later.
bool DownloadError::worth_retrying_later() const {
  return !host_unreachable() && !missing && !refused && !is_pin_mismatch(to_string());
}

std::expected<std::filesystem::path, DownloadError> download_model_file(
    const std::string& url, const std::filesystem::path& part_path, const std::filesystem::path& final_path,
    std::optional<std::uint64_t> expected_size, const std::string& expected_sha256, const DownloadOptions& options,
    const DownloadTransport& transport) {
  if (!is_pinned_sha256(expected_sha256)) {
    // A file no digest pins could be anything the host sends.
    DownloadError unpinned = permanent({text_of(final_path.filename()) + " has no pinned sha256 in the catalogue; "
                                        "a file that cannot be verified is not downloaded"});
    unpinned.refused = true;
    return std::unexpected(std::move(unpinned));
  }
  // Set once an earlier attempt failed in some way other than being unable to connect. The final
  // error carries it, so a host that dropped away midway can be told from one never reached.
  bool reached = false;
  for (int index = 0;; ++index) {
    auto result = attempt(url, part_path, final_path, expected_size, expected_sha256, options, transport);
    if (!result) result.error().reached_before = reached;
    if (result || !result.error().transient || index + 1 >= MAX_ATTEMPTS) return result;
    reached = reached || !result.error().unreachable;
    TAVIK_LOG_INFO(log_target::DOWNLOADS, "download of {} will be tried again: {}", url, result.error().to_string());
    // The wait doubles: one backoff after the first failure, two after the second. After the third
    // there is none, as the loop has returned.
    std::this_thread::sleep_for(transport.backoff * (1 << index));
    // Told after the wait, right before the new attempt, so that the listener can explain why
    // progress falls back to the start.
    if (result.error().starts_over && options.fetching_again) options.fetching_again();
  }
}

std::expected<std::string, DownloadError> sha256_file(const std::filesystem::path& path,
                                                      const std::shared_ptr<std::atomic<bool>>& cancel) {
  crypto::Sha256 hasher;
  if (auto hashed = hash_file_into(path, hasher, cancel); !hashed) return std::unexpected(std::move(hashed.error()));
  return hex_of(hasher.finish());
}

// Works on the text, so the phrases "sha256 mismatch" and "size mismatch" in the messages above
// are part of the contract: rewording them changes what counts as worth retrying.
bool is_pin_mismatch(std::string_view error_text) {
  const std::string lower = base::ascii_lowered(error_text);
  return lower.find("sha256 mismatch") != std::string::npos || lower.find("size mismatch") != std::string::npos;
}

}  // namespace tavik::providers_http
