#pragma once
// The error of the finalize library. Its kinds are the command error kinds
// the finalize steps report, so the command layer turns one into the other
// kind for kind; the display text is the same as the command error's
// ("config: " followed by the text, ...), which is what log lines and the
// "error" status of a finalize show.

#include <cstdint>
#include <expected>
#include <string>

namespace tavik::finalize {

enum class FinalizeErrorKind : std::uint8_t {
  SessionNotFound,  // text: the session id
  Io,
  Config,
  Provider,
  Transcript,
  ModelMissing,  // text: the name of the missing Whisper model
};

class FinalizeError {
 public:
  static FinalizeError session_not_found(std::string id) {
    return FinalizeError(FinalizeErrorKind::SessionNotFound, std::move(id));
  }
  static FinalizeError io(std::string text) { return FinalizeError(FinalizeErrorKind::Io, std::move(text)); }
  static FinalizeError config(std::string text) { return FinalizeError(FinalizeErrorKind::Config, std::move(text)); }
  static FinalizeError provider(std::string text) {
    return FinalizeError(FinalizeErrorKind::Provider, std::move(text));
  }
  static FinalizeError transcript(std::string text) {
    return FinalizeError(FinalizeErrorKind::Transcript, std::move(text));
  }
  static FinalizeError model_missing(std::string name) {
    return FinalizeError(FinalizeErrorKind::ModelMissing, std::move(name));
  }

  FinalizeErrorKind kind() const { return m_kind; }
  // The carried text: the id, the model name, or the message.
  const std::string& text() const { return m_text; }
  // "session not found: …", "io: …", "config: …", "provider: …",
  // "transcript: …", "model missing: …".
  std::string display() const;

  bool operator==(const FinalizeError&) const = default;

 private:
  FinalizeError(FinalizeErrorKind kind, std::string text) : m_kind(kind), m_text(std::move(text)) {}
  FinalizeErrorKind m_kind;
  std::string m_text;
};

template <class T>
using FinalizeResult = std::expected<T, FinalizeError>;

}  // namespace tavik::finalize
