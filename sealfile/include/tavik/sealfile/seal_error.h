#pragma once
// The error of every sealed-file and key-store operation.

#include <string>
#include <variant>

#include "tavik/base/io_error.h"

namespace tavik::sealfile {

class SealError {
 public:
  enum class Kind {
    Auth,             // "sealed data did not authenticate"
    Locked,           // "the content key is locked"
    OtherContentKey,  // "sealed to another content key"
    NoContentKey,     // "this profile has no content key"
    Format,           // "not a sealed file: {text}"
    Io,               // the wrapped I/O error
  };

  static SealError auth() { return SealError(Kind::Auth); }
  static SealError locked() { return SealError(Kind::Locked); }
  static SealError other_content_key() { return SealError(Kind::OtherContentKey); }
  static SealError no_content_key() { return SealError(Kind::NoContentKey); }
  static SealError format(std::string text) { return SealError(Kind::Format, std::move(text)); }
  static SealError io(base::IoError error) { return SealError(std::move(error)); }

  Kind kind() const { return m_kind; }
  bool is(Kind kind) const { return m_kind == kind; }
  // The text of a Format error ("" for the other kinds).
  const std::string& format_text() const { return m_text; }
  // The I/O error of an Io error; only valid for Kind::Io.
  const base::IoError& io_error() const { return std::get<base::IoError>(m_io); }

  // The error as shown to users and in logs.
  std::string to_string() const;

  // The I/O error this becomes at the file-access boundary: Auth and Format
  // as invalid data, Locked, OtherContentKey and NoContentKey as permission
  // denied, Io as the wrapped error.
  base::IoError to_io_error() const;

 private:
  explicit SealError(Kind kind, std::string text = {}) : m_kind(kind), m_text(std::move(text)) {}
  explicit SealError(base::IoError error) : m_kind(Kind::Io), m_io(std::move(error)) {}

  Kind m_kind;
  std::string m_text;
  std::variant<std::monostate, base::IoError> m_io;
};

template <class T>
using SealResult = std::expected<T, SealError>;

}  // namespace tavik::sealfile
