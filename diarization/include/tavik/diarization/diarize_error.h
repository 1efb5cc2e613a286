#pragma once
// The error of the diarization library. Its kinds are command error kinds,
// so the command layer turns one into the other kind for kind, and the
// display text is the command error's ("io: " or "config: " followed by the
// carried text).
//
// Thread contract: a plain value; any thread.

#include <cstdint>
#include <expected>
#include <string>

namespace tavik::diarization {

enum class DiarizeErrorKind : std::uint8_t {
  Io,               // a session file could not be read or written
  Config,           // a record did not parse, or a voiceprint model failed
  SessionNotFound,  // no session folder; the text is the session id
  Recording,        // the session folder store failed
  Transcript,       // the transcript changed under the work
};

class DiarizeError {
 public:
  static DiarizeError io(std::string text) { return DiarizeError(DiarizeErrorKind::Io, std::move(text)); }
  static DiarizeError config(std::string text) { return DiarizeError(DiarizeErrorKind::Config, std::move(text)); }
  static DiarizeError session_not_found(std::string id) {
    return DiarizeError(DiarizeErrorKind::SessionNotFound, std::move(id));
  }
  static DiarizeError recording(std::string text) {
    return DiarizeError(DiarizeErrorKind::Recording, std::move(text));
  }
  static DiarizeError transcript(std::string text) {
    return DiarizeError(DiarizeErrorKind::Transcript, std::move(text));
  }

  DiarizeErrorKind kind() const { return m_kind; }
  const std::string& text() const { return m_text; }
  // "io: {text}", "config: {text}", "session not found: {id}",
  // "transcript: {text}", or the store's own text.
  std::string display() const;

  bool operator==(const DiarizeError&) const = default;

 private:
  DiarizeError(DiarizeErrorKind kind, std::string text) : m_kind(kind), m_text(std::move(text)) {}
  DiarizeErrorKind m_kind;
  std::string m_text;
};

template <class T>
using DiarizeResult = std::expected<T, DiarizeError>;

}  // namespace tavik::diarization
