#pragma once
// Paths read from session documents (a transcript's source WAV, a
// manifest's chunk files) name files inside the session folder. They come
// from disk and from paired phones, so they are checked before any caller
// can join them to the folder and open them.

#include <filesystem>
#include <string_view>

#include "tavik/json/json.h"

namespace tavik::transcript {

// True when `text` is a relative path that stays inside the folder it is
// joined to: no leading "/", no ".." component and no NUL byte. An empty
// text names the folder itself and is accepted.
bool is_session_relative_path(std::string_view text);

// The expectation of the refusal: "invalid value: string \"../x\",
// expected a path inside the session folder".
inline constexpr std::string_view SESSION_RELATIVE_PATH_EXPECTED = "a path inside the session folder";

// A member codec for std::filesystem::path that refuses, on reading, any
// path is_session_relative_path rejects. Writing is that of a plain path
// (a path that is not valid UTF-8 fails the write).
struct SessionRelativePathCodec {
  static json::Status read(json::Reader& reader, std::filesystem::path& out);
  static json::Status read_value(const json::Value& value, std::filesystem::path& out, json::ValueMode mode);
  static void write(json::Writer& writer, const std::filesystem::path& value) {
    json::Codec<std::filesystem::path>::write(writer, value);
  }
};

}  // namespace tavik::transcript
