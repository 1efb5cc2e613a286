#pragma once
// The one error of the summarization engine. Its display form (to_string)
// is what the user reads and what the AI assistants turn into their job
// errors, so each kind has a fixed text with its payload in it.
//
// A plain value; any thread.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavik::summarize {

class SummarizeError {
 public:
  // A required environment variable is not set: "missing env var NAME".
  struct MissingEnv {
    std::string_view name;
    bool operator==(const MissingEnv&) const = default;
  };
  // The HTTP client failed, or a reply body was no JSON or came too late:
  // "http error: " and the description.
  struct Http {
    std::string text;
    bool operator==(const Http&) const = default;
  };
  // The provider answered with an error status: the message alone.
  struct Provider {
    std::string message;
    std::uint16_t status = 0;
    bool operator==(const Provider&) const = default;
  };
  // The reply lacked the expected structure.
  struct Parse {
    std::string text;
    bool operator==(const Parse&) const = default;
  };
  // The model's output broke the summary's limits again after a re-ask.
  struct Validation {
    std::string text;
    bool operator==(const Validation&) const = default;
  };
  struct ContextTooSmall {
    std::uint64_t needed_tokens = 0;
    std::uint32_t context_tokens = 0;
    bool operator==(const ContextTooSmall&) const = default;
  };
  // The built-in model's worker failed.
  struct Local {
    std::string text;
    bool operator==(const Local&) const = default;
  };
  using Kind = std::variant<MissingEnv, Http, Provider, Parse, Validation, ContextTooSmall, Local>;

  // From any kind (or a Kind), implicitly: `return SummarizeError::Parse{...}`.
  template <class K>
    requires(!std::same_as<std::remove_cvref_t<K>, SummarizeError> && std::constructible_from<Kind, K &&>)
  SummarizeError(K&& kind) : m_kind(std::forward<K>(kind)) {}  // NOLINT: implicit by design

  const Kind& kind() const { return m_kind; }
  template <class K>
  bool is() const {
    return std::holds_alternative<K>(m_kind);
  }

  std::string to_string() const;

  bool operator==(const SummarizeError&) const = default;

 private:
  Kind m_kind;
};

}  // namespace tavik::summarize
