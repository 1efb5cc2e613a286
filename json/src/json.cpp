/*
 * Reads one value, then refuses text that goes on after it.
 */
#include "tavik/json/json.h"

namespace tavik::json {

Result<Value> parse(std::string_view text) {
  Reader reader(text);
  Value value = TRY(reader.read_value());
  TRY(reader.finish());
  return value;
}

}  // namespace tavik::json
