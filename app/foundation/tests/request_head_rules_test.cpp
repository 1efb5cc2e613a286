// The head rules on field lists as a server receives them: the framing of
// a body and the Host of a request.

#include "tavik/foundation/request_head_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tavik::foundation {
namespace {

// Has the two accessors through which the rules read a field. The views point into the field's own
// strings, so they are valid only while the field lives and is not changed.
struct Field {
  std::string m_name;
  std::string m_value;
  std::string_view name_string() const { return m_name; }
  std::string_view value() const { return m_value; }
};

struct Case {
  const char* what;
  // Major and minor digit together: 11 is HTTP/1.1 and 10 is HTTP/1.0.
  unsigned version;
  std::vector<Field> fields;
  RequestHeadFault fault;
};

TEST(RequestHeadRules, FramingAndHostAreJudgedAsTheRfcSays) {
  using enum RequestHeadFault;
  // Coding lines are judged together as one list, so "gzip" and "chunked" on two lines fail like
  // "gzip, chunked" on one. Empty elements are dropped first: " , chunked ," leaves exactly one
  // coding, while an empty value leaves none and is refused. A length beside any coding is
  // reported before the coding itself, so "identity" with a length gives LengthBesideCoding.
  // HTTP/1.1 needs exactly one Host; HTTP/1.0 may omit it but not repeat it.
  const std::vector<Case> cases = {
      {"a length", 11, {{"Host", "desk"}, {"Content-Length", "5"}}, None},
      {"exactly chunked", 11, {{"Host", "desk"}, {"Transfer-Encoding", "chunked"}}, None},
      {"chunked in other letter case", 11, {{"Host", "desk"}, {"transfer-encoding", "Chunked"}}, None},
      {"chunked beside empty list elements", 11, {{"Host", "desk"}, {"Transfer-Encoding", " , chunked ,"}}, None},
      {"no body at all", 11, {{"Host", "desk"}}, None},
      {"HTTP/1.0 without Host", 10, {{"Content-Length", "0"}}, None},
      {"chunked, identity", 11, {{"Host", "desk"}, {"Transfer-Encoding", "chunked, identity"}}, TransferCoding},
      {"identity", 11, {{"Host", "desk"}, {"Transfer-Encoding", "identity"}}, TransferCoding},
      {"gzip", 11, {{"Host", "desk"}, {"Transfer-Encoding", "gzip"}}, TransferCoding},
      {"gzip, chunked", 11, {{"Host", "desk"}, {"Transfer-Encoding", "gzip, chunked"}}, TransferCoding},
      {"gzip and chunked on two lines", 11,
       {{"Host", "desk"}, {"Transfer-Encoding", "gzip"}, {"Transfer-Encoding", "chunked"}}, TransferCoding},
      {"chunked twice", 11, {{"Host", "desk"}, {"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}},
       TransferCoding},
      {"an empty coding", 11, {{"Host", "desk"}, {"Transfer-Encoding", ""}}, TransferCoding},
      {"chunked with a parameter", 11, {{"Host", "desk"}, {"Transfer-Encoding", "chunked;q=1"}}, TransferCoding},
      {"a length before chunked", 11, {{"Host", "desk"}, {"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}},
       LengthBesideCoding},
      {"a length after identity", 11, {{"Host", "desk"}, {"Transfer-Encoding", "identity"}, {"Content-Length", "5"}},
       LengthBesideCoding},
      {"HTTP/1.1 without Host", 11, {{"Content-Length", "0"}}, Host},
      {"two Hosts", 11, {{"Host", "127.0.0.1:1"}, {"host", "attacker.example"}}, Host},
      {"two Hosts in HTTP/1.0", 10, {{"Host", "a"}, {"Host", "b"}}, Host},
  };
  for (const Case& c : cases) {
    // The check is not fatal, so one failing row does not hide the later ones; the label tells
    // which row it was.
    EXPECT_EQ(request_head_fault(c.version, c.fields), c.fault) << c.what;
  }
}

}  // namespace
}  // namespace tavik::foundation
