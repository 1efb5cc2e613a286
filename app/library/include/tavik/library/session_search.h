#pragma once
// search_sessions: finds sessions by words and quoted phrases in seven
// texts of each session (title, transcript, summary, notes, action items,
// attendees, tag names), narrowed by tags, contacts taking part and a date
// range. Matching is by substring on the full Unicode lower-case forms, so
// "MÜLLER" finds "Müller" and CJK words are found inside their lines. Each
// hit carries up to four matches (one per text, in the order above) with an
// excerpt around the match.
//
// The texts of each session are kept between calls, each with the identity
// of the files it came from: a file changed on disk is read again, and a
// change of the held content keys (drop_cached_session_texts) forgets them
// all, so no plaintext of a sealed session outlives the vault's lock. A
// kernel watch on the session folders tells each call which folders had
// anything happen to them; the others are neither read nor examined.
// Reading and matching spread over the cores the process may use.
//
// Thread contract: any thread (blocking file work on a cache miss). One
// call at a time brings the kept texts up to date; the matching of calls
// runs side by side.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/foundation/app_error.h"
#include "tavik/foundation/app_state.h"
#include "tavik/json/json.h"

namespace tavik::library {

// The argument `req`: every member optional (null counts as absent);
// unknown members are ignored.
struct SearchRequest {
  std::optional<std::string> query = {};
  std::optional<std::vector<std::string>> tag_ids = {};      // all must be carried; empty: no filter
  std::optional<std::vector<std::string>> contact_ids = {};  // all must take part; empty: no filter
  std::optional<std::int64_t> date_from = {};                // inclusive, created_at_unix_seconds
  std::optional<std::int64_t> date_to = {};                  // inclusive
};

const json::Record<SearchRequest>& json_record(json::Tag<SearchRequest>);

struct SearchMatch {
  std::string source;  // "title", "transcript", "summary", "notes", "action", "attendee", "tag"
  std::string snippet;
  bool operator==(const SearchMatch&) const = default;
};

struct SearchHit {
  std::string session_id;  // the folder name
  std::optional<std::string> title;
  std::int64_t created_at_unix_seconds = 0;
  std::vector<std::string> tag_ids;
  std::optional<std::string> snippet;  // the first match's excerpt
  std::string match_source;            // the first match's source, or "metadata"
  std::vector<SearchMatch> matches;    // at most four
  bool operator==(const SearchHit&) const = default;
};

const json::Record<SearchMatch>& json_record(json::Tag<SearchMatch>);
const json::Record<SearchHit>& json_record(json::Tag<SearchHit>);

// The terms of a query in order, lower-cased: words split at Unicode white
// space, double-quoted phrases kept whole with their inner spacing, an
// unclosed quote running to the end.
std::vector<std::string> search_terms(std::string_view query);

// The excerpt around a match at byte `offset` of the text's lower-case
// form, for a term of `term_chars` characters: up to 60 characters either
// side, line breaks as spaces, trimmed, with "…" where text was cut off.
std::string search_excerpt(std::string_view text, std::size_t offset, std::size_t term_chars);

// The hits, newest first (equal times in folder order). Errors: VaultLocked
// while no content key is held; load_contacts's errors when contact_ids is
// given. Everything unreadable is left out without an error.
std::expected<std::vector<SearchHit>, foundation::AppError> search_sessions(const foundation::AppState& state,
                                                                            const SearchRequest& request);

// The reply: the hits as a JSON array.
std::expected<std::string, foundation::AppError> search_sessions_command(const foundation::AppState& state,
                                                                         const SearchRequest& request);

// Forgets every session text kept for the search (the content keys
// changed: what opens now differs, and no plaintext stays after a lock).
void drop_cached_session_texts();

}  // namespace tavik::library
