#pragma once
// Reading the body of an MCP request into its parser, by its length or as
// chunks. Private to the server.
//
// Thread contract: the server's own thread.

// Asio's awaitable uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>

namespace tavik::mcp {

// How the read of a request body ended: no error when whole.
struct BodyRead {
  boost::system::error_code error;
  // A framing line of a chunked body did not end within the head limit.
  bool framing_too_long = false;
};

// Reads the rest of the request (what `buffer` holds first, then the
// stream) until the parser has it whole, or until the deadline: the
// stream's own timer does not end reads that always find bytes waiting,
// so the deadline is checked before each read. The framing lines of a chunked
// body must end with CRLF, and within the head limit: the parser would
// wait for ever on a line ended by a bare line feed, and keep a line
// without an end however long it grew.
boost::asio::awaitable<BodyRead> read_request_body(
    boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer,
    boost::beast::http::request_parser<boost::beast::http::string_body>& parser,
    std::chrono::steady_clock::time_point deadline);

}  // namespace tavik::mcp
