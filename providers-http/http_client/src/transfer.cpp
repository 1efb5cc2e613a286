/*
 * Drives one libcurl perform per hop and turns its callbacks into a head, a body or an Error.
 * install() must come before the first perform(), which resets the per-hop state and sets
 * libcurl's hard time-out. During the perform, header_line() builds the head and settles whether a
 * redirect is followed, and body_piece() then drops, hands on or collects the body accordingly.
 * check_limits() runs from the progress callback. A callback that ends the transfer records its
 * reason in m_stop first, and error() reads it afterwards, since libcurl's own code would only say
 * that a callback failed.
 */
#include "transfer.h"

#include <algorithm>

namespace tavik::http_client::detail {

namespace {

// The line end counts as blank, so the bare CR LF that closes a head trims to nothing.
std::string_view trim_blanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string millis(std::chrono::milliseconds limit) { return std::to_string(limit.count()) + " ms"; }

// Used only when no callback stopped the transfer. Name lookup, connection and TLS set-up failures
// all count as Connect; a code not listed falls to Transfer.
ErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return ErrorKind::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED: return ErrorKind::Connect;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT: return ErrorKind::InvalidRequest;
    case CURLE_TOO_MANY_REDIRECTS: return ErrorKind::TooManyRedirects;
    default: return ErrorKind::Transfer;
  }
}

}  // namespace

Transfer::Transfer(CURL* curl, const ClientOptions& options, const BodySink* sink, const StreamWatch* watch,
                   Clock::time_point exchange_started)
    : m_curl(curl), m_options(options), m_sink(sink), m_watch(watch), m_exchange_started(exchange_started) {}

// libcurl keeps `this` as a raw pointer, so the Transfer must stay at its address for as long as
// the handle performs. Progress calls are off by default, and without the last option
// check_limits() would never run.
bool Transfer::install() {
  return curl_easy_setopt(m_curl, CURLOPT_HEADERFUNCTION, &Transfer::on_header) == CURLE_OK &&
         curl_easy_setopt(m_curl, CURLOPT_HEADERDATA, this) == CURLE_OK &&
         curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &Transfer::on_body) == CURLE_OK &&
         curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, this) == CURLE_OK &&
         curl_easy_setopt(m_curl, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress) == CURLE_OK &&
         curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, this) == CURLE_OK &&
         curl_easy_setopt(m_curl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
}

CURLcode Transfer::perform(const std::string& origin, FollowRule follow_rule) {
  m_origin = origin;
  m_follow_rule = follow_rule;
  // Restarts the clock of the head limit for each hop, while m_exchange_started is left alone so
  // that the total keeps running.
  m_hop_started = Clock::now();
  m_head_at.reset();
  m_head = ResponseHead{};
  m_head_done = false;
  m_follow.reset();
  // A moved-from string has no promised content, and a collected body must start empty for the
  // size check in body_piece().
  m_body.clear();
  m_discarded = 0;
  m_stop = Stop::None;

  // libcurl's own clock stops the hop exactly where ours would only notice
  // at its next progress call: the rest of the whole exchange's limit, and
  // the head and body limits together.
  std::chrono::milliseconds hard{0};
  const auto& limits = m_options.limits;
  m_hard_is_total = false;
  // A sum is a bound only when both limits are set, since zero means no limit. With head 5000 ms
  // and body 20000 ms the hop gets 25000 ms.
  if (limits.head.count() > 0 && limits.body.count() > 0) hard = limits.head + limits.body;
  if (limits.total.count() > 0) {
    // Rounded up, so that part of a millisecond still left is not lost.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(limits.total - (Clock::now() - m_exchange_started));
    // At least 1 ms, because zero would tell libcurl to run without a time-out. An exchange that
    // has already used up its total thus still ends almost at once.
    const auto rest = std::max(left, std::chrono::milliseconds(1));
    // The tighter bound wins. With a total of 30000 ms and 12000 ms gone, the rest of 18000 ms
    // replaces a sum of 25000 ms, and m_hard_is_total makes error() name the total limit.
    if (hard.count() == 0 || rest <= hard) {
      hard = rest;
      m_hard_is_total = true;
    }
  }
  // Set on every hop, zero included, because the handle would otherwise keep the time-out of the
  // hop before.
  curl_easy_setopt(m_curl, CURLOPT_TIMEOUT_MS, static_cast<long>(hard.count()));
  return curl_easy_perform(m_curl);
}

// The three static functions only recover the object from the pointer given in install(). libcurl
// expects the header and body callbacks to return the full byte count; a different number fails
// the transfer.
std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<Transfer*>(self)->header_line(std::string_view(data, size * count));
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<Transfer*>(self)->body_piece(std::string_view(data, size * count));
}

int Transfer::on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(self)->check_limits();
}

std::size_t Transfer::header_line(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    // A new head: an interim 1xx answer or the next redirect's.
    m_head.headers.clear();
    return line.size();
  }
  // A blank line closes a head. Status and URL are read from libcurl here, and the follow rule
  // runs last because it needs the finished head.
  if (trim_blanks(line).empty()) {
    long status = 0;
    curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status);
    // Interim answers (100 Continue) are followed by the real head.
    if (status < 200 || status > 999) return line.size();
    m_head.status = static_cast<std::uint16_t>(status);
    char* url = nullptr;
    curl_easy_getinfo(m_curl, CURLINFO_EFFECTIVE_URL, &url);
    // The text belongs to the handle, so it is copied before another call can change it.
    m_head.url = url != nullptr ? url : "";
    m_head_done = true;
    m_head_at = Clock::now();
    // Silence is measured from the head until the first body byte, so a body that never starts
    // also counts as stalled.
    m_last_byte_at = m_head_at;
    m_follow = m_follow_rule(m_head, m_options, m_origin);
    return line.size();
  }
  // Splits at the first colon only, so a value such as a URL keeps its own colons.
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();  // a folded or odd line adds nothing
  m_head.headers.push_back(HeaderField{std::string(trim_blanks(line.substr(0, colon))),
                                       std::string(trim_blanks(line.substr(colon + 1)))});
  return line.size();
}

std::size_t Transfer::body_piece(std::string_view piece) {
  m_last_byte_at = Clock::now();
  if (m_follow) {
    // The body of a redirect being followed is read past and dropped, but
    // not without end.
    m_discarded += piece.size();
    // Dropped bytes have their own count against the same cap, so a followed redirect cannot keep
    // the transfer going with an endless body.
    if (m_discarded > m_options.max_body_bytes) {
      m_stop = Stop::TooLarge;
      return 0;
    }
    return piece.size();
  }
  // The sink gets each piece along with the head, and the piece is valid only during the call. The
  // byte cap is not applied on this path; the sink ends the transfer by returning false.
  if (m_sink != nullptr) {
    if (!(*m_sink)(m_head, piece)) {
      m_stop = Stop::SinkStopped;
      return 0;
    }
    return piece.size();
  }
  // The collected body never exceeds the cap, so the subtraction cannot wrap, whereas adding the
  // sizes could. With a cap of 10 and 8 bytes held, a piece of 2 fits and a piece of 3 stops the
  // transfer.
  if (piece.size() > m_options.max_body_bytes - m_body.size()) {
    m_stop = Stop::TooLarge;
    return 0;  // Ends the transfer: libcurl reports a write error.
  }
  m_body.append(piece);
  return piece.size();
}

// A non-zero return makes libcurl abort. The order matters when several limits have passed at
// once: the first match is the one reported, so the total goes before the phases.
int Transfer::check_limits() {
  const auto now = Clock::now();
  const auto& limits = m_options.limits;
  if (limits.total.count() > 0 && now - m_exchange_started > limits.total) {
    m_stop = Stop::TotalLimit;
    return 1;
  }
  // Counted from the start of the hop, so looking up the name and connecting use up the head limit
  // too.
  if (!m_head_done && limits.head.count() > 0 && now - m_hop_started > limits.head) {
    m_stop = Stop::HeadLimit;
    return 1;
  }
  if (m_head_at && limits.body.count() > 0 && now - *m_head_at > limits.body) {
    m_stop = Stop::BodyLimit;
    return 1;
  }
  if (m_last_byte_at && limits.stall.count() > 0 && now - *m_last_byte_at > limits.stall) {
    m_stop = Stop::StallLimit;
    return 1;
  }
  if (m_watch != nullptr) {
    // A byte of an earlier hop does not make this one less silent.
    const Clock::time_point heard = m_last_byte_at ? std::max(*m_last_byte_at, m_hop_started) : m_hop_started;
    // The watch gets the length of the silence and returns false to give up, which is reported
    // just like a sink that stopped.
    if (!(*m_watch)(std::chrono::duration_cast<std::chrono::milliseconds>(now - heard))) {
      m_stop = Stop::SinkStopped;
      return 1;
    }
  }
  return 0;
}

Error Transfer::error(CURLcode code, const char* detail) const {
  Error error;
  // The head is attached only when it was complete, so a caller can still see the status of a
  // reply whose body failed.
  if (m_head_done) error.head = m_head;
  const auto& limits = m_options.limits;
  // Our own reason goes first; `code` and `detail` are used only when no callback stopped the hop.
  switch (m_stop) {
    case Stop::HeadLimit:
      error.kind = ErrorKind::Timeout;
      error.text = "no reply within " + millis(limits.head);
      return error;
    case Stop::BodyLimit:
      error.kind = ErrorKind::Timeout;
      error.text = "the reply body did not complete within " + millis(limits.body);
      return error;
    case Stop::TotalLimit:
      error.kind = ErrorKind::Timeout;
      error.text = "the exchange did not complete within " + millis(limits.total);
      return error;
    case Stop::StallLimit:
      error.kind = ErrorKind::Timeout;
      error.text = "no data received for " + millis(limits.stall);
      return error;
    case Stop::TooLarge:
      error.kind = ErrorKind::TooLarge;
      error.text = "the reply body is larger than " + std::to_string(m_options.max_body_bytes) + " bytes";
      return error;
    case Stop::SinkStopped:
      error.kind = ErrorKind::Aborted;
      error.text = "the transfer was stopped by its receiver";
      return error;
    case Stop::None: break;
  }
  error.kind = kind_of(code);
  // The error buffer is more specific than the general text for the code, but libcurl may leave it
  // empty.
  error.text = detail != nullptr && detail[0] != '\0' ? detail : curl_easy_strerror(code);
  curl_off_t connected_after = 0;
  curl_easy_getinfo(m_curl, CURLINFO_CONNECT_TIME_T, &connected_after);
  if (code == CURLE_OPERATION_TIMEDOUT && connected_after == 0) {
    // The TCP connection never completed: the host is as unreachable as one that
    // refuses it, whichever clock ran out.
    error.kind = ErrorKind::Connect;
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    // libcurl's clock ran on our limits (a connection that timed out keeps
    // libcurl's own words): say which phase ran out.
    if (m_hard_is_total) {
      error.text = "the exchange did not complete within " + millis(limits.total);
    } else if (!m_head_done && limits.head.count() > 0) {
      error.text = "no reply within " + millis(limits.head);
    } else if (m_head_done && limits.body.count() > 0) {
      error.text = "the reply body did not complete within " + millis(limits.body);
    }
  }
  return error;
}

}  // namespace tavik::http_client::detail
