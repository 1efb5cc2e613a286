#pragma once
// The rules of RFC 9112 that a server applies to a request head before
// anything routes or guards the request. A body is framed either by
// Content-Length or by exactly the chunked transfer coding: any other
// coding, or a length beside a coding, leaves the end of the body (and so
// the start of the next request on the connection) to guesswork, which is
// how requests are smuggled past a check. And a request names its Host
// once: an HTTP/1.1 request must name one, no request may name two. A head
// that breaks a rule is answered 400 and its connection closed.
//
//   const RequestHeadFault fault = request_head_fault(request.version(), request);
//   if (fault != RequestHeadFault::None) { /* 400, then close */ }
//
// Thread contract: pure.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavik::foundation {

// The most a request head may hold, in bytes. The framing lines of a
// chunked body (a chunk-size line with its extensions, the last chunk with
// its trailer section) may hold no more: past it they are answered 400.
inline constexpr std::size_t REQUEST_HEAD_LIMIT_BYTES = 16 * 1024;

enum class RequestHeadFault : std::uint8_t {
  None,
  // Transfer-Encoding present but not exactly "chunked".
  TransferCoding,
  // Content-Length beside Transfer-Encoding.
  LengthBesideCoding,
  // No Host in an HTTP/1.1 request, or more than one Host.
  Host,
};

// Collects the field lines of one head, then judges it.
class RequestHeadScan {
 public:
  // One field line as received; names compare without regard to case.
  void add_field(std::string_view name, std::string_view value);
  // `version` as 10 for HTTP/1.0 and 11 for HTTP/1.1.
  RequestHeadFault fault(unsigned version) const;

 private:
  std::size_t m_hosts = 0;
  bool m_length = false;
  bool m_coding = false;
  // Of the codings named so far (every Transfer-Encoding line together).
  std::size_t m_codings = 0;
  bool m_only_chunked = true;
};

// `fields`: the head's field lines in order, each with name_string() and
// value() (the HTTP library's fields fit).
template <class Fields>
RequestHeadFault request_head_fault(unsigned version, const Fields& fields) {
  RequestHeadScan scan;
  for (const auto& field : fields) {
    const auto name = field.name_string();
    const auto value = field.value();
    scan.add_field(std::string_view(name.data(), name.size()), std::string_view(value.data(), value.size()));
  }
  return scan.fault(version);
}

// What was wrong, in a few words for a log line or a plain-text answer.
std::string_view request_head_fault_text(RequestHeadFault fault);

}  // namespace tavik::foundation
