#pragma once
// Small readers many records share, each reading one value at the reader's
// position (whitespace first) with the same rules and texts as a record
// member of that type. value_read_u32 reads from an already parsed value.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavik/json/error.h"
#include "tavik/json/reader.h"
#include "tavik/json/value.h"

namespace tavik::json {

// An array of strings ("a sequence", elements "a string").
Result<std::vector<std::string>> json_read_string_list(Reader& reader);
// null gives none; otherwise as an i64 member.
Result<std::optional<std::int64_t>> json_read_opt_i64(Reader& reader);
// null gives none; otherwise as a u32 member.
Result<std::optional<std::uint32_t>> json_read_opt_u32(Reader& reader);
// null gives none; any number gives the nearest f32.
Result<std::optional<float>> json_read_opt_f32(Reader& reader);
// The value of the one-member object form of a unit enum: null only,
// anything else "invalid type: ..., expected unit".
Status json_read_unit(Reader& reader);
// A u32 from a parsed value (no position in its errors).
Result<std::uint32_t> value_read_u32(const Value& value);
// null gives none; otherwise a string.
Result<std::optional<std::string>> json_read_opt_string(Reader& reader);
// null gives none; otherwise an array of i64.
Result<std::optional<std::vector<std::int64_t>>> json_read_opt_i64_list(Reader& reader);

}  // namespace tavik::json
