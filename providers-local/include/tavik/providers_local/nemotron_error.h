#pragma once
// The error of the whole streaming recogniser path: loading its model
// folder, decoding, the batch engine and the live session. Its display
// texts reach the user inside "nemotron load: …", "nemotron decode: …" and
// the live session's error texts.

#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavik::providers_local {

class NemotronError {
 public:
  // An input/output failure: "IO error: <text>".
  struct Io {
    std::string text;
    bool operator==(const Io&) const = default;
  };
  // A model output of the wrong number of dimensions: "array shape error:
  // <text>".
  struct Shape {
    std::string text;
    bool operator==(const Shape&) const = default;
  };
  // Model files that do not fit together or with the program: "model files
  // mismatch: <message>".
  struct Mismatch {
    std::string message;
    bool operator==(const Mismatch&) const = default;
  };
  // A model file that could not be read or opened: "cannot load <path>:
  // <message>".
  struct Load {
    std::filesystem::path path;
    std::string message;
    bool operator==(const Load&) const = default;
  };
  // ONNX Runtime refused: "ort error: <ONNX Runtime's text>".
  struct Ort {
    std::string message;
    bool operator==(const Ort&) const = default;
  };
  using Kind = std::variant<Io, Shape, Mismatch, Load, Ort>;

  // Implicit from any kind, so that a kind can be returned as the error.
  template <typename K>
  requires std::is_constructible_v<Kind, K&&> NemotronError(K&& kind)
      : m_kind(std::forward<K>(kind)) {}  // NOLINT: implicit by design

  const Kind& kind() const { return m_kind; }
  std::string to_string() const;

  bool operator==(const NemotronError&) const = default;

 private:
  Kind m_kind;
};

}  // namespace tavik::providers_local
