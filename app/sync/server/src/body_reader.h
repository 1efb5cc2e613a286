#pragma once
// Reading request bodies for the sync server, under the idle deadline
// (and a whole-body deadline where one is given): whole into the request's
// parser, or in pieces handed to work on a request worker while the next
// piece is read, so that a long upload is hashed, sealed and written at
// the pace it arrives. Private to the server; Asio is fine here.
//
// Thread contract: the listener's network thread; `take` runs on request
// workers, one piece at a time and in order.

// Asio's awaitable uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/vector_body.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "sync_connection.h"

namespace tavik::sync {

using SyncRequestParser = boost::beast::http::request_parser<boost::beast::http::vector_body<std::uint8_t>>;

// The most of a body read in one go, and the size of a streamed piece.
inline constexpr std::size_t BODY_READ_BYTES = 1024 * 1024;

// Starts work on a request worker; the timer's wait ends when it is done.
using StartWork = std::function<std::shared_ptr<boost::asio::steady_timer>(std::function<void()>)>;

// Reads the rest of the body into the parser, within `body_limit` bytes:
// 0 when whole, else the refusal's status (413, 408, 400). `counted`, if
// given, is told the bytes each read from the connection brought.
boost::asio::awaitable<std::uint16_t> read_whole_body(std::shared_ptr<SyncConnection> connection,
                                                      boost::beast::flat_buffer& buffer, SyncRequestParser& parser,
                                                      std::uint64_t body_limit, std::chrono::milliseconds idle,
                                                      std::chrono::steady_clock::time_point last_moment,
                                                      std::function<void(std::size_t)> counted);

// Reads a body of exactly `length` bytes (its framing checked, its length
// within its limit), bytes the head's read took in first, in pieces of up
// to BODY_READ_BYTES: each piece goes to `take` through `start` while the
// next is read. 0 when every byte was taken, else 408 (idle) or 400 (the
// connection broke). Returns only once no work on its pieces runs. The
// time the server spends on a piece is not counted as the phone's idling.
boost::asio::awaitable<std::uint16_t> read_streamed_body(std::shared_ptr<SyncConnection> connection,
                                                         boost::beast::flat_buffer& buffer, std::uint64_t length,
                                                         std::chrono::milliseconds idle, StartWork start,
                                                         std::function<void(std::span<std::uint8_t>)> take);

}  // namespace tavik::sync
