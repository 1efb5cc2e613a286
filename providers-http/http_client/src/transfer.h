#pragma once
// One libcurl perform of the HTTP client: the callbacks that build the
// reply's head, collect or hand on its body, enforce the body cap and the
// per-phase time limits, and the mapping of what went wrong to an Error.
//
// Thread contract: a Transfer lives on the stack of one send() call and is
// touched only by that thread (libcurl runs its callbacks on it).

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>

#include "tavik/http_client/http_client.h"
#include "url_rules.h"

namespace tavik::http_client::detail {

using Clock = std::chrono::steady_clock;

// Why a transfer was stopped by our own callbacks.
enum class Stop : std::uint8_t { None, HeadLimit, BodyLimit, TotalLimit, StallLimit, TooLarge, SinkStopped };

// Decides, once a head is in, where a redirect leads: nothing when the
// answer is no redirect that this client follows.
using FollowRule = std::optional<ParsedUrl> (*)(const ResponseHead& head, const ClientOptions& options,
                                               const std::string& current_origin);

class Transfer {
 public:
  Transfer(CURL* curl, const ClientOptions& options, const BodySink* sink, const StreamWatch* watch,
           Clock::time_point exchange_started);

  // Installs the callbacks on the handle (once per handle).
  bool install();
  // Runs one hop; `origin` is the origin of the URL being asked.
  CURLcode perform(const std::string& origin, FollowRule follow_rule);

  const ResponseHead& head() const { return m_head; }
  bool head_done() const { return m_head_done; }
  const std::optional<ParsedUrl>& follow() const { return m_follow; }
  std::string take_body() { return std::move(m_body); }

  // The error of a failed perform.
  Error error(CURLcode code, const char* detail) const;

 private:
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  std::size_t header_line(std::string_view line);
  std::size_t body_piece(std::string_view piece);
  int check_limits();

  CURL* m_curl;
  const ClientOptions& m_options;
  const BodySink* m_sink;
  const StreamWatch* m_watch;
  Clock::time_point m_exchange_started;
  Clock::time_point m_hop_started;
  std::optional<Clock::time_point> m_head_at;
  // When the last byte of the reply arrived (a body that stalls is ended).
  std::optional<Clock::time_point> m_last_byte_at;
  std::string m_origin;
  FollowRule m_follow_rule = nullptr;
  ResponseHead m_head;
  bool m_head_done = false;
  std::optional<ParsedUrl> m_follow;
  std::string m_body;
  std::size_t m_discarded = 0;
  Stop m_stop = Stop::None;
  // Whether libcurl's own time-out of this hop is the rest of the whole
  // exchange's limit (else the head and body limits together).
  bool m_hard_is_total = false;
};

}  // namespace tavik::http_client::detail
