/*
 * Accepts only path strings that stay relative to the session directory, judging the text alone
 * without asking the file system. The codec applies the same check whether a path comes from a
 * JSON reader or from an already parsed value.
 */
#include "tavik/transcript/session_relative_path.h"

#include <algorithm>

namespace tavik::transcript {

bool is_session_relative_path(std::string_view text) {
  // C file interfaces stop at a NUL, so the path opened would differ from the text checked.
  if (text.find('\0') != std::string_view::npos) return false;
  if (!text.empty() && text.front() == '/') return false;
  // Components are split at "/" the way the file system splits them; an
  // empty component (a doubled slash) and "." are harmless.
  std::size_t start = 0;
  // The bound includes text.size() so that the component after the last slash is reached. "a/.."
  // yields "a" and then "..", which is refused, while "a..b" is one component and passes.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    if (text.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

namespace {

json::Status check(std::string_view text) {
  if (is_session_relative_path(text)) return {};
  return std::unexpected(
      json::Error(json::invalid_value_message(json::found_string(text), SESSION_RELATIVE_PATH_EXPECTED)));
}

}  // namespace

json::Status SessionRelativePathCodec::read(json::Reader& reader, std::filesystem::path& out) {
  if (reader.peek() != '"') return std::unexpected(reader.invalid_type("path string"));
  const std::string_view text = TRY(reader.read_string());
  if (auto checked = check(text); !checked) return std::unexpected(reader.error(checked.error().message()));
  out = std::filesystem::path(std::string(text));
  return {};
}

json::Status SessionRelativePathCodec::read_value(const json::Value& value, std::filesystem::path& out,
                                                  json::ValueMode mode) {
  // Values that are not strings skip the check and are left to the path codec below.
  if (value.is_string()) TRY(check(value.as_string()));
  return json::Codec<std::filesystem::path>::read_value(value, out, mode);
}

}  // namespace tavik::transcript
