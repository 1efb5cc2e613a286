/*
 * Checks the request headers that settle where an HTTP body ends and which host is meant.
 * add_field just tallies what it is given, and fault judges the totals, so it must be asked after
 * the last field; the order of the fields does not matter.
 */
#include "tavik/foundation/request_head_rules.h"

#include "tavik/base/ascii_case.h"

namespace tavik::foundation {

namespace {

using base::equals_ignoring_ascii_case;

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

void RequestHeadScan::add_field(std::string_view name, std::string_view value) {
  if (equals_ignoring_ascii_case(name, "Host")) {
    ++m_hosts;
  } else if (equals_ignoring_ascii_case(name, "Content-Length")) {
    m_length = true;
  } else if (equals_ignoring_ascii_case(name, "Transfer-Encoding")) {
    m_coding = true;
    // A list of codings; empty elements count for nothing (RFC 9110 5.6.1).
    while (!value.empty()) {
      // "gzip, chunked" counts two codings and clears m_only_chunked; ", chunked," counts one.
      // Repeated fields add to the same totals.
      const std::size_t comma = value.find(',');
      const std::string_view element = trim_ows(value.substr(0, comma));
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
      if (element.empty()) continue;
      ++m_codings;
      if (!equals_ignoring_ascii_case(element, "chunked")) m_only_chunked = false;
    }
  }
}

// The first matching rule wins, so a request with several faults reports one.
RequestHeadFault RequestHeadScan::fault(unsigned version) const {
  if (m_coding && m_length) return RequestHeadFault::LengthBesideCoding;
  // Exactly one "chunked" passes; an empty field value (count 0) and "chunked, chunked" (count 2)
  // do not.
  if (m_coding && (m_codings != 1 || !m_only_chunked)) return RequestHeadFault::TransferCoding;
  // Two Host fields fail at any version; a missing one fails from version 11 up.
  if (m_hosts > 1 || (m_hosts == 0 && version >= 11)) return RequestHeadFault::Host;
  return RequestHeadFault::None;
}

std::string_view request_head_fault_text(RequestHeadFault fault) {
  switch (fault) {
    case RequestHeadFault::None:
      return "no fault";
    case RequestHeadFault::TransferCoding:
      return "Transfer-Encoding other than chunked";
    case RequestHeadFault::LengthBesideCoding:
      return "Content-Length beside Transfer-Encoding";
    case RequestHeadFault::Host:
      return "no Host, or more than one";
  }
  return "no fault";
}

}  // namespace tavik::foundation
