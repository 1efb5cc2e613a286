#pragma once
// Reads the chapter list a model proposes (the `chapters` member of an
// "emit_chapters" reply): an array whose elements are chapters in either
// form the chapter record reads, an object {title, start_hms, summary}
// (other members ignored) or an array [title, start_hms, summary?]. The
// first element that does not read fails the whole list.
//
// Pure; any thread.

#include <vector>

#include "tavik/json/error.h"
#include "tavik/json/value.h"
#include "tavik/summarize/chapters.h"

namespace tavik::summarize {

json::Result<std::vector<Chapter>> parse_chapters_reply(const json::Value& chapters);

}  // namespace tavik::summarize
