#pragma once
// The error of provider operations, shared by the network providers and the
// on-device speech engines. The on-device engines only ever produce
// `Message`; the network providers also report transport failures, refused
// requests and answers they could not decode.

#include <cstdint>
#include <string>
#include <variant>

namespace tavik::providers_local {

class ProviderError {
 public:
  // A transport failure, with the transport's own text.
  struct Http {
    std::string text;
    bool operator==(const Http&) const = default;
  };
  // A non-success HTTP status with the response body.
  struct Status {
    std::uint16_t status = 0;
    std::string body;
    bool operator==(const Status&) const = default;
  };
  // A response that could not be decoded, with the decoder's text.
  struct Decode {
    std::string text;
    bool operator==(const Decode&) const = default;
  };
  // A plain text, shown as it stands.
  struct Message {
    std::string text;
    bool operator==(const Message&) const = default;
  };
  using Kind = std::variant<Http, Status, Decode, Message>;

  ProviderError(Kind kind) : m_kind(std::move(kind)) {}  // NOLINT: implicit by design
  static ProviderError message(std::string text) { return ProviderError(Message{std::move(text)}); }

  const Kind& kind() const { return m_kind; }

  // "http error: …", "provider returned non-success status N: …",
  // "response decode error: …", or the message alone.
  std::string to_string() const;

  bool operator==(const ProviderError&) const = default;

 private:
  Kind m_kind;
};

}  // namespace tavik::providers_local
