#pragma once
// The five files a phone session is made of, and the tests the hello uses
// to decide, against what an import took in (the library session's
// imported marker), whether a phone file is in sync, was declined by an
// import, or is one whose desktop version the desktop keeps.
//
// The phone names two digests per file: `inputs`, of the file as it
// uploads it, and `content`, of its plaintext. A marker keeps, per content
// name N, "N" and "content.N" of what was imported, "rejected.N" and
// "rejected.content.N" of a declined transcript or speakers file, and
// "written.transcript" ("<number>/<text>/<true|false>").
//
// Pure functions; any thread.

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik/sync/hello_records.h"

namespace tavik::sync {

// (content name, file name), in table order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> CONTENT_TABLE = {{
    {"manifest", "manifest.json"},
    {"transcript", "transcript.json"},
    {"speakers", "speakers.json"},
    {"notes", "notes.json"},
    {"live_transcript", "live_transcript.jsonl"},
}};

bool content_in_sync(const HelloSession& session, const TextMap& marker, std::string_view name);
bool content_rejected(const HelloSession& session, const TextMap& marker, std::string_view name);
bool transcript_pending(const HelloSession& session, const TextMap& marker);
// The names whose phone file the desktop does not need, in table order.
std::vector<std::string> content_names(const HelloSession& session, const TextMap& marker);

}  // namespace tavik::sync
