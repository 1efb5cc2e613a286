#include "request_body.h"

#include <algorithm>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>

#include "tavik/foundation/request_head_rules.h"

namespace tavik::mcp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr std::size_t BODY_READ_BYTES = 64 * 1024;

// The most of a chunked body the parser is shown at once: a framing line
// (a chunk-size line, or the last chunk with its trailer section) that
// does not end within this is longer than a head may be. It counts the
// line's own CRLF, and the CRLF that ends the chunk data before it, which
// is where the bytes begin when they begin with one (no framing line
// does).
std::size_t framing_window(const beast::flat_buffer& buffer) {
  const auto* bytes = static_cast<const char*>(buffer.data().data());
  const bool after_data = buffer.size() >= 2 && bytes[0] == '\r' && bytes[1] == '\n';
  return foundation::REQUEST_HEAD_LIMIT_BYTES + 2 + (after_data ? 2 : 0);
}

// Whether a line feed in the bytes lacks its carriage return.
bool has_bare_line_feed(asio::const_buffer bytes) {
  const auto* text = static_cast<const char*>(bytes.data());
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (text[at] == '\n' && (at == 0 || text[at - 1] != '\r')) return true;
  }
  return false;
}

}  // namespace

asio::awaitable<BodyRead> read_request_body(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                            http::request_parser<http::string_body>& parser,
                                            std::chrono::steady_clock::time_point deadline) {
  parser.eager(true);
  boost::system::error_code error;
  while (!parser.is_done()) {
    if (buffer.size() > 0) {
      const std::size_t window = parser.chunked() ? framing_window(buffer) : buffer.size();
      const std::size_t shown = std::min(buffer.size(), window);
      const std::size_t used = parser.put(asio::buffer(buffer.data().data(), shown), error);
      buffer.consume(used);
      if (parser.is_done()) break;
      if (error == http::error::need_more) {
        // The rest of the window may parse now.
        if (used > 0) continue;
        // The body bytes went in; what waits is framing, all of which (up
        // to the window) the parser saw.
        if (parser.chunked() && buffer.size() >= window) {
          co_return BodyRead{.error = http::error::bad_chunk, .framing_too_long = true};
        }
        if (parser.chunked() && has_bare_line_feed(buffer.data())) co_return BodyRead{.error = http::error::bad_chunk};
      } else if (error) {
        co_return BodyRead{.error = error};
      } else if (used > 0) {
        continue;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) co_return BodyRead{.error = beast::error::timeout};
    const std::size_t read = co_await stream.async_read_some(buffer.prepare(BODY_READ_BYTES),
                                                             asio::redirect_error(asio::use_awaitable, error));
    buffer.commit(read);
    if (error == asio::error::eof) {
      parser.put_eof(error);
      co_return BodyRead{.error = error ? error : boost::system::error_code(http::error::partial_message)};
    }
    if (error) co_return BodyRead{.error = error};
  }
  co_return BodyRead{};
}

}  // namespace tavik::mcp
