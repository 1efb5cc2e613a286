#pragma once
// What the HTTP library's error on reading a request head means to the two
// servers (MCP on loopback, sync over TLS): a head that does not parse (a
// request line or a field line outside the grammar, such as white space
// between a field's name and its colon) is answered 400 and its connection
// closed, as RFC 9112 asks; a connection that ended or timed out is not
// answered. Nor is a request line of another HTTP version (an HTTP/2
// client's preface among them): a client that does not speak HTTP/1.x
// would not read the answer, and its connection just ends.
//
// Thread contract: pure.

#include <boost/beast/http/error.hpp>

namespace tavik::foundation {

inline bool is_malformed_request_head(const boost::system::error_code& error) {
  namespace http = boost::beast::http;
  return error == http::error::bad_line_ending || error == http::error::bad_method ||
         error == http::error::bad_target || error == http::error::bad_field || error == http::error::bad_value ||
         error == http::error::bad_obs_fold;
}

}  // namespace tavik::foundation
