/*
 * Gives plain function entry points to the codecs of common lists, optionals and integers. The
 * json_read functions take a Reader and mostly go through read_one, while value_read_u32 takes an
 * already parsed Value.
 */
#include "tavik/json/generic_readers.h"

#include "tavik/json/codec.h"
#include "tavik/json/unit_enum.h"

namespace tavik::json {
namespace {

template <class T>
Result<T> read_one(Reader& reader) {
  T out{};
  // TRY hands the codec's error straight to the caller, so a partly filled `out` is dropped.
  TRY(Codec<T>::read(reader, out));
  return out;
}

}  // namespace

Result<std::vector<std::string>> json_read_string_list(Reader& reader) {
  return read_one<std::vector<std::string>>(reader);
}

Result<std::optional<std::int64_t>> json_read_opt_i64(Reader& reader) {
  return read_one<std::optional<std::int64_t>>(reader);
}

Result<std::optional<std::uint32_t>> json_read_opt_u32(Reader& reader) {
  return read_one<std::optional<std::uint32_t>>(reader);
}

Result<std::optional<float>> json_read_opt_f32(Reader& reader) { return read_one<std::optional<float>>(reader); }

Status json_read_unit(Reader& reader) { return detail::read_unit(reader); }

Result<std::uint32_t> value_read_u32(const Value& value) {
  std::uint32_t out = 0;
  // No Reader is at hand here, so no line or column is added to the codec's error.
  TRY(Codec<std::uint32_t>::read_value(value, out, ValueMode::Value));
  return out;
}

Result<std::optional<std::string>> json_read_opt_string(Reader& reader) {
  return read_one<std::optional<std::string>>(reader);
}

Result<std::optional<std::vector<std::int64_t>>> json_read_opt_i64_list(Reader& reader) {
  return read_one<std::optional<std::vector<std::int64_t>>>(reader);
}

}  // namespace tavik::json
