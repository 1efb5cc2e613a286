#pragma once
// What the media server answers to one request, before any byte is sent:
// the status, the Content-Range, the body's length and, for a body, the
// reader of the file positioned at its first byte.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/library/media_server.h"
#include "tavik/sealfile/session_file_reader.h"

namespace tavik::library {

struct MediaAnswer {
  unsigned status = 404;
  std::optional<std::string> content_range;
  std::uint64_t body_length = 0;
  // Set for 200 and 206 only.
  std::optional<sealfile::SessionFileReader> reader;
};

// `target` is the request target as sent (path, query, fragment); `range`
// the Range header's value.
MediaAnswer answer_media_request(const MediaServerOptions& options, std::string_view token, std::string_view target,
                                 const std::optional<std::string_view>& range);

}  // namespace tavik::library
