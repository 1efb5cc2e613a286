#pragma once
// What the media server answers to one request, before any byte is sent:
// the status, the Content-Range, the body's length and, for a body, the
// reader of the file positioned at its first byte.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/library/media_server.h"
#include "tavik/sealfile/session_file_reader.h"

namespace tavik::library {

// A whole-file answer carries at most this many bytes; a larger file is
// refused with 413 unless a range of it is asked for.
inline constexpr std::uint64_t MAX_WHOLE_FILE_BYTES = 256ull * 1024 * 1024;
// A ranged answer carries at most this many bytes: the player asks again
// for the rest, so one request never reads a long meeting whole.
inline constexpr std::uint64_t MAX_RANGE_BYTES = 8ull * 1024 * 1024;

// The log target of the media answers.
inline constexpr const char* MEDIA_LOG_TARGET = "media_scheme";

struct MediaAnswer {
  unsigned status = 404;
  std::optional<std::string> content_range;
  std::uint64_t body_length = 0;
  // Set for 200 and 206 only, with the file it reads (for the log line of
  // a read that fails on the way).
  std::optional<sealfile::SessionFileReader> reader;
  std::filesystem::path file;
};

// "audio/ogg" for 200 and 206, "text/plain" for every other status.
std::string_view media_content_type(unsigned status);

// The Range header's value as the answer uses it: none when absent or when
// it holds a byte that is neither a tab nor visible ASCII (32 to 126).
std::optional<std::string_view> usable_range(std::optional<std::string_view> value);

// `target` is the request target as sent (path, query, fragment); `range`
// the Range header's usable value.
MediaAnswer answer_media_request(const MediaServerOptions& options, std::string_view token, std::string_view target,
                                 const std::optional<std::string_view>& range);

}  // namespace tavik::library
