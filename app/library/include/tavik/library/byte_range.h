#pragma once
// The answer to an HTTP Range header for a file of known size: the whole
// file, one byte range of it, or a refusal because the range lies outside
// the file. Only single ranges in bytes are served; a header that does not
// parse, names another unit or asks for several ranges is ignored, as
// HTTP allows, and the whole file is sent.
//
//   auto range = resolve_byte_range(request_range_header, file_size);
//   if (range.kind == ByteRange::Kind::Unsatisfiable) ... 416
//
// Thread contract: pure functions, any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::library {

struct ByteRange {
  enum class Kind : std::uint8_t { Whole, Partial, Unsatisfiable };
  Kind kind = Kind::Whole;
  std::uint64_t first = 0;  // first byte served (Partial)
  std::uint64_t last = 0;   // last byte served, inclusive (Partial)
};

// `header` is the Range header's value, none when the request has none.
ByteRange resolve_byte_range(const std::optional<std::string_view>& header, std::uint64_t size);

// "bytes {first}-{last}/{size}" for a partial answer, "bytes */{size}" for
// a refusal.
std::string content_range(const ByteRange& range, std::uint64_t size);

}  // namespace tavik::library
