#include "body_reader.h"

#include <algorithm>
#include <array>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <vector>

namespace tavik::sync {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// The completion condition of a composed read of `wanted` bytes that tells
// the watchdog of each TLS record's arrival, not only the whole read's.
auto noting_arrivals(std::shared_ptr<BodyProgress> progress, std::size_t wanted) {
  return [progress = std::move(progress), wanted, counted = std::size_t{0}](const error_code& failed,
                                                                            std::size_t so_far) mutable -> std::size_t {
    progress->last_bytes = Clock::now();
    if (progress->counted && so_far > counted) progress->counted(so_far - counted);
    counted = so_far;
    return failed || so_far >= wanted ? 0 : wanted - so_far;
  };
}

// Waits for the work on the last piece, if any: meanwhile the server, not
// the phone, is the one taking time.
asio::awaitable<void> wait_for_work(std::shared_ptr<asio::steady_timer>& working, BodyProgress& progress) {
  if (!working) co_return;
  progress.server_busy = true;
  error_code ignored;
  co_await working->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  working.reset();
  progress.server_busy = false;
  progress.last_bytes = Clock::now();
}

}  // namespace

asio::awaitable<std::uint16_t> read_whole_body(std::shared_ptr<SyncConnection> connection, beast::flat_buffer& buffer,
                                               SyncRequestParser& parser, std::uint64_t body_limit,
                                               std::chrono::milliseconds idle, Clock::time_point last_moment,
                                               std::function<void(std::size_t)> counted) {
  parser.body_limit(body_limit);
  auto progress = std::make_shared<BodyProgress>(
      BodyProgress{.last_bytes = Clock::now(), .server_busy = false, .counted = std::move(counted)});
  *connection->timed_out = false;
  watch_body(connection, progress, idle, last_moment);
  std::uint16_t status = 0;
  // The connection broke or ended: what it brought before goes to the
  // parser, then nothing more is read (a TLS stream that failed never
  // completes another read).
  bool ended = false;
  while (!parser.is_done()) {
    // What the buffer holds goes to the parser first.
    if (buffer.size() > 0) {
      error_code error;
      const std::size_t used = parser.put(buffer.data(), error);
      buffer.consume(used);
      if (error == http::error::body_limit) {
        status = 413;
        break;
      }
      if (error && error != http::error::need_more) {
        status = 400;
        break;
      }
      if (parser.is_done()) break;
      if (used > 0) continue;
    }
    if (ended) {
      status = 400;
      break;
    }
    // Then up to BODY_READ_BYTES of the body in one composed read, which
    // goes through its TLS records without a round through this coroutine
    // and the parser for each 16 KiB.
    const std::uint64_t left = parser.content_length_remaining().value_or(1);
    const std::size_t wanted = static_cast<std::size_t>(std::clamp<std::uint64_t>(left, 1, BODY_READ_BYTES));
    // Built outside the awaited expression: temporaries that live across a
    // suspension are not safe with this compiler.
    const auto arrived = noting_arrivals(progress, wanted);
    error_code error;
    const std::size_t read = co_await asio::async_read(connection->stream, buffer.prepare(wanted), arrived,
                                                       asio::redirect_error(asio::use_awaitable, error));
    buffer.commit(read);
    if (*connection->timed_out) {
      status = 408;
      break;
    }
    ended = static_cast<bool>(error);
    progress->last_bytes = Clock::now();
  }
  disarm_watchdog(connection);
  co_return status;
}

asio::awaitable<std::uint16_t> read_streamed_body(std::shared_ptr<SyncConnection> connection, beast::flat_buffer& buffer,
                                                  std::uint64_t length, std::chrono::milliseconds idle, StartWork start,
                                                  std::function<void(std::span<std::uint8_t>)> take) {
  // Two pieces: one being read while the other is worked on. Shared with
  // the work, which may outlive this frame when the server stops.
  const std::size_t piece_bytes = static_cast<std::size_t>(std::min<std::uint64_t>(length, BODY_READ_BYTES));
  auto pieces = std::make_shared<std::array<std::vector<std::uint8_t>, 2>>();
  for (auto& piece : *pieces) piece.resize(piece_bytes);
  auto shared_take = std::make_shared<std::function<void(std::span<std::uint8_t>)>>(std::move(take));

  auto progress =
      std::make_shared<BodyProgress>(BodyProgress{.last_bytes = Clock::now(), .server_busy = false, .counted = {}});
  *connection->timed_out = false;
  watch_body(connection, progress, idle, Clock::time_point::max());
  std::shared_ptr<asio::steady_timer> working;

  std::uint16_t status = 0;
  std::uint64_t left = length;
  for (std::size_t index = 0; left > 0; index ^= 1) {
    std::vector<std::uint8_t>& piece = (*pieces)[index];
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece_bytes));
    std::size_t got = 0;
    if (buffer.size() > 0) {
      got = asio::buffer_copy(asio::buffer(piece.data(), wanted), buffer.data());
      buffer.consume(got);
    }
    if (got < wanted) {
      const auto arrived = noting_arrivals(progress, wanted - got);
      error_code error;
      got += co_await asio::async_read(connection->stream, asio::buffer(piece.data() + got, wanted - got), arrived,
                                       asio::redirect_error(asio::use_awaitable, error));
      if (*connection->timed_out) {
        status = 408;
        break;
      }
      if (error || got < wanted) {
        status = 400;
        break;
      }
    }
    co_await wait_for_work(working, *progress);
    left -= wanted;
    working = start([pieces, shared_take, index, wanted] {
      (*shared_take)(std::span((*pieces)[index].data(), wanted));
    });
  }
  disarm_watchdog(connection);
  co_await wait_for_work(working, *progress);
  co_return status;
}

}  // namespace tavik::sync
