#pragma once
// Member codecs of the manifest records whose reading differs from the
// plain kinds: chunk lengths in whole seconds, and paths that must stay
// inside the session folder.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "tavik/json/json.h"

namespace tavik::recording {

// A chunk length is kept in whole seconds, but older recorders wrote it as
// a fractional number: it is rounded up and held within the unsigned range
// (negative and NaN give 0).
std::uint64_t whole_seconds(double seconds);

struct DurationCodec {
  static json::Status read(json::Reader& reader, std::optional<std::uint64_t>& out);
  static json::Status read_value(const json::Value& value, std::optional<std::uint64_t>& out, json::ValueMode mode);
  static void write(json::Writer& writer, const std::optional<std::uint64_t>& value);
};

// Paths inside a session folder: read as text, then refused unless they
// name something inside the folder, so no manifest can point a later read
// or delete outside it.
struct SessionPathCodec {
  static json::Status read(json::Reader& reader, std::filesystem::path& out);
  static json::Status read_value(const json::Value& value, std::filesystem::path& out, json::ValueMode mode);
  static void write(json::Writer& writer, const std::filesystem::path& value);
};

struct OptionalSessionPathCodec {
  static json::Status read(json::Reader& reader, std::optional<std::filesystem::path>& out);
  static json::Status read_value(const json::Value& value, std::optional<std::filesystem::path>& out,
                                 json::ValueMode mode);
  static void write(json::Writer& writer, const std::optional<std::filesystem::path>& value);
};

}  // namespace tavik::recording
