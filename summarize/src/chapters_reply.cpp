#include "tavik/summarize/chapters_reply.h"

#include "tavik/json/json.h"

namespace tavik::summarize {

json::Result<std::vector<Chapter>> parse_chapters_reply(const json::Value& chapters) {
  if (!chapters.is_array()) {
    return std::unexpected(json::Error(json::invalid_type_message(json::found_value(chapters), "a sequence")));
  }
  // Each element goes through the chapter record's own reader, so a reply
  // is read by exactly the rules of a stored chapter list.
  const std::string text = TRY(json::write(chapters));
  json::Reader reader(text);
  TRY(reader.enter());
  reader.bump();
  std::vector<Chapter> list;
  bool first = true;
  while (TRY(reader.next_element(first))) list.push_back(TRY(deserialize_chapter(reader)));
  return list;
}

}  // namespace tavik::summarize
