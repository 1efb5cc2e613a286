/*
 * Reads and writes the manifest values that need more than the standard JSON conversion:
 * durations, which may arrive with a fraction but are held as whole seconds, and paths, which must
 * stay relative to the session. Each codec lets the standard one do the parsing and then rounds or
 * checks the result, both for streamed text and for parsed values. Writing passes straight
 * through, without a check.
 */
#include "manifest_codecs.h"

#include <cmath>
#include <limits>

#include "manifest_paths.h"

namespace tavik::recording {
namespace {

// Creates the error through the reader; the overload below serves parsed values, where there is no
// reader.
json::Status check_path(const json::Reader& reader, const std::filesystem::path& path) {
  if (is_session_relative_path(path)) return {};
  return std::unexpected(reader.error(session_path_message(path)));
}

json::Status check_path(const std::filesystem::path& path) {
  if (is_session_relative_path(path)) return {};
  return std::unexpected(json::Error(session_path_message(path)));
}

}  // namespace

std::uint64_t whole_seconds(double seconds) {
  // Rounds up, so 12.1 becomes 13 and 0.2 becomes 1.
  const double up = std::ceil(seconds);
  // Written as a negation so that NaN, which fails every ordering comparison, gives 0 along with
  // zero and negative input.
  if (!(up > 0)) return 0;
  // The bound is 2^64, which a double holds exactly, unlike the largest 64-bit integer. Converting
  // a value this large, or infinity, would be undefined, so it is capped.
  if (up >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(up);
}

json::Status DurationCodec::read(json::Reader& reader, std::optional<std::uint64_t>& out) {
  std::optional<double> seconds;
  TRY(json::Codec<std::optional<double>>::read(reader, seconds));
  // A null duration stays empty and does not turn into 0.
  out = seconds ? std::optional(whole_seconds(*seconds)) : std::nullopt;
  return {};
}

json::Status DurationCodec::read_value(const json::Value& value, std::optional<std::uint64_t>& out,
                                       json::ValueMode mode) {
  std::optional<double> seconds;
  TRY(json::Codec<std::optional<double>>::read_value(value, seconds, mode));
  out = seconds ? std::optional(whole_seconds(*seconds)) : std::nullopt;
  return {};
}

void DurationCodec::write(json::Writer& writer, const std::optional<std::uint64_t>& value) {
  json::Codec<std::optional<std::uint64_t>>::write(writer, value);
}

json::Status SessionPathCodec::read(json::Reader& reader, std::filesystem::path& out) {
  // The path is stored before it is checked, so after an error the output may hold a refused path.
  TRY(json::Codec<std::filesystem::path>::read(reader, out));
  return check_path(reader, out);
}

json::Status SessionPathCodec::read_value(const json::Value& value, std::filesystem::path& out, json::ValueMode mode) {
  TRY(json::Codec<std::filesystem::path>::read_value(value, out, mode));
  return check_path(out);
}

void SessionPathCodec::write(json::Writer& writer, const std::filesystem::path& value) {
  json::Codec<std::filesystem::path>::write(writer, value);
}

json::Status OptionalSessionPathCodec::read(json::Reader& reader, std::optional<std::filesystem::path>& out) {
  TRY(json::Codec<std::optional<std::filesystem::path>>::read(reader, out));
  // An absent path is valid and skips the check.
  return out ? check_path(reader, *out) : json::Status{};
}

json::Status OptionalSessionPathCodec::read_value(const json::Value& value, std::optional<std::filesystem::path>& out,
                                                  json::ValueMode mode) {
  TRY(json::Codec<std::optional<std::filesystem::path>>::read_value(value, out, mode));
  return out ? check_path(*out) : json::Status{};
}

void OptionalSessionPathCodec::write(json::Writer& writer, const std::optional<std::filesystem::path>& value) {
  json::Codec<std::optional<std::filesystem::path>>::write(writer, value);
}

}  // namespace tavik::recording
