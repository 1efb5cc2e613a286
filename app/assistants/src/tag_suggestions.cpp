/*
 * Suggests tags for a session from two sources: the tags of the latest finalized session that
 * matches by calendar event or title, and tags whose vocabulary or name occurs in the transcript.
 * Text is lower-cased to Unicode scalars before terms are counted. The transcript matches are
 * cached per session, keyed by digests of the transcript and the tag list, and tags already
 * assigned or dismissed are filtered out afterwards. The apply, dismiss and undismiss calls change
 * the tag sets in the session's metadata, which later suggestions read back as that filter.
 */
#include "tavik/assistants/tag_suggestions.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <list>
#include <mutex>
#include <set>
#include <unordered_map>

#include "tavik/crypto/hash.h"
#include "tavik/finalize/transcription_hints.h"
#include "tavik/foundation/profile.h"
#include "tavik/json/json.h"
#include "tavik/library/session_folders.h"
#include "tavik/library/session_meta_commands.h"
#include "tavik/library/tag_store.h"
#include "tavik/session_store/session_meta_file.h"

namespace tavik::assistants {

using foundation::AppError;

// The quoted names are the JSON keys. The record is a function-local static, built on the first
// call and shared by reference afterwards. The three overloads below work the same way.
const json::Record<LastTimeTags>& json_record(json::Tag<LastTimeTags>) {
  static const json::Record<LastTimeTags> record("LastTimeTags",
                                                 {json::field<&LastTimeTags::source_session_id>("source_session_id"),
                                                  json::field<&LastTimeTags::tag_ids>("tag_ids")});
  return record;
}
const json::Record<TermHit>& json_record(json::Tag<TermHit>) {
  static const json::Record<TermHit> record("TermHit",
                                            {json::field<&TermHit::term>("term"), json::field<&TermHit::count>("count")});
  return record;
}
const json::Record<VocabSuggestion>& json_record(json::Tag<VocabSuggestion>) {
  static const json::Record<VocabSuggestion> record("VocabSuggestion",
                                                    {json::field<&VocabSuggestion::tag_id>("tag_id"),
                                                     json::field<&VocabSuggestion::total_hits>("total_hits"),
                                                     json::field<&VocabSuggestion::evidence>("evidence")});
  return record;
}
const json::Record<TagSuggestions>& json_record(json::Tag<TagSuggestions>) {
  static const json::Record<TagSuggestions> record("TagSuggestions",
                                                   {json::field<&TagSuggestions::last_time>("last_time"),
                                                    json::field<&TagSuggestions::vocab>("vocab")});
  return record;
}

namespace {

// Titles too common to identify a meeting. They are compared with the output of normalize_title,
// so entries must be lower case with single spaces inside; an entry such as "All Hands" would
// match nothing.
constexpr std::array<std::string_view, 9> GENERIC_TITLES = {
    "1:1", "sync", "retro", "standup", "planning", "check-in", "all hands", "weekly sync", "daily standup"};

// Uses the Unicode White_Space property, so a no-break space counts as well as blanks, tabs and
// line breaks.
bool is_white(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0; }

// Letters and numbers of any script count as word characters. Punctuation such as a hyphen or an
// underscore does not, so it forms a word boundary in count_term_hits.
bool is_word(char32_t c) {
  const auto point = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(point, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(point);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The full lower-case form (special casing applied) as scalar values.
std::u32string lower_scalars(std::string_view text) {
  // ICU replaces malformed UTF-8 with U+FFFD instead of failing, so odd bytes in a transcript do
  // not stop the matching.
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::u32string out;
  for (int32_t i = 0; i < unicode.length();) {
    const UChar32 c = unicode.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    // A scalar above U+FFFF takes two UTF-16 units, so stepping by one would read its second half
    // again.
    i += U16_LENGTH(c);
  }
  return out;
}

// Counts each byte that is not a UTF-8 continuation byte (10xxxxxx). The two bytes of é, C3 A9,
// therefore count as one.
std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

std::string sha256_hex(std::string_view bytes) {
  const auto digest =
      crypto::sha256(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : digest) {
    // The high half of the byte goes first, so 0xAF becomes "af".
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 15]);
  }
  return out;
}

// The per-session vocabulary matches, least recently used first out.
class SuggestionCache {
 public:
  // The digests identify the inputs the list was computed from. If either one differs, the entry
  // is stale.
  struct Entry {
    std::string transcript_digest;
    std::string tags_digest;
    std::vector<VocabSuggestion> list;
  };

  // Returns the cached list if both digests match; otherwise it drops the stale entry, calls
  // compute and stores the result. The lock is held while compute runs, so other callers wait, and
  // compute must not call back into this cache because the mutex is not recursive.
  template <class Compute>
  std::vector<VocabSuggestion> get(const std::string& session_id, const std::string& transcript_digest,
                                   const std::string& tags_digest, Compute compute) {
    std::lock_guard lock(m_mutex);
    if (const auto found = m_index.find(session_id); found != m_index.end()) {
      // splice relinks the node without copying it, so the iterator held in m_index stays valid.
      // The session becomes the most recently used.
      m_order.splice(m_order.begin(), m_order, found->second);
      const Entry& entry = found->second->second;
      if (entry.transcript_digest == transcript_digest && entry.tags_digest == tags_digest) return entry.list;
      // The list node goes first because its iterator is read from the index entry. Erasing the
      // index entry first would leave found dangling.
      m_order.erase(found->second);
      m_index.erase(found);
    }
    std::vector<VocabSuggestion> list = compute();
    m_order.emplace_front(session_id, Entry{transcript_digest, tags_digest, list});
    m_index[session_id] = m_order.begin();
    // The new entry is already at the front, so the one dropped from the back is the session
    // unused for longest. Its key is read from the node, hence the index is erased before
    // pop_back.
    if (m_order.size() > SUGGESTION_CACHE_ENTRIES) {
      m_index.erase(m_order.back().first);
      m_order.pop_back();
    }
    return list;
  }

  std::size_t size() {
    std::lock_guard lock(m_mutex);
    return m_order.size();
  }

 private:
  using Item = std::pair<std::string, Entry>;
  std::mutex m_mutex;
  // Front is the most recently used. Each node has one entry in m_index pointing at it, so the two
  // must change together under m_mutex.
  std::list<Item> m_order;
  std::unordered_map<std::string, std::list<Item>::iterator> m_index;
};

// One cache for the whole process. C++ makes the initialization of a local static thread-safe, so
// the first calls may come from several threads.
SuggestionCache& suggestion_cache() {
  static SuggestionCache cache;
  return cache;
}

// The same calendar event is enough, whatever the titles say. If the events differ or one side has
// no link, the title can still decide. The caller passes normalized already run through
// normalize_title.
bool row_matches_meeting(const library::LibraryRow& row, const std::optional<recording::CalendarLink>& calendar,
                         const std::optional<std::string>& normalized) {
  if (calendar && row.calendar && row.calendar->provider == calendar->provider &&
      row.calendar->event_id == calendar->event_id) {
    return true;
  }
  if (!normalized || !row.title) return false;
  const std::string theirs = normalize_title(*row.title);
  return !is_generic_title(theirs) && theirs == *normalized;
}

// Keeps the order of ids. Tags deleted since the earlier session drop out because they are missing
// from existing.
std::vector<std::string> existing_kept(const std::vector<std::string>& ids, const std::set<std::string>& existing,
                                       const std::set<std::string>& left_out) {
  std::vector<std::string> kept;
  for (const std::string& id : ids) {
    if (existing.contains(id) && !left_out.contains(id)) kept.push_back(id);
  }
  return kept;
}

std::set<std::string> tag_id_set(const commands::TagsFile& tags) {
  std::set<std::string> ids;
  for (const commands::Tag& tag : tags.tags) ids.insert(tag.id);
  return ids;
}

}  // namespace

// Counts non-overlapping, whole-word occurrences. The comparison is exact, so the caller
// lower-cases both sides first. In "start art" the term "art" counts once: the match at index 2
// follows the letter t and is rejected, while the one at index 6 follows a space and ends the
// text.
std::uint32_t count_term_hits(std::u32string_view text, std::u32string_view term) {
  if (term.empty() || text.empty()) return 0;
  std::uint32_t hits = 0;
  std::size_t a = 0;
  while (a < text.size()) {
    std::size_t i = 0;
    std::size_t j = a;
    bool matched = true;
    while (i < term.size()) {
      // A run of white space in the term matches any non-empty run in the text, so "road map" is
      // also found where the transcript breaks the line between the two words.
      if (is_white(term[i])) {
        if (j >= text.size() || !is_white(text[j])) {
          matched = false;
          break;
        }
        while (j < text.size() && is_white(text[j])) ++j;
        while (i < term.size() && is_white(term[i])) ++i;
        continue;
      }
      if (j >= text.size() || text[j] != term[i]) {
        matched = false;
        break;
      }
      ++i;
      ++j;
    }
    // A boundary is required only at an end of the term that is itself a word character. "c++" is
    // thus found in "c++11", since its last character is a plus sign, but not in "abc++", where a
    // letter precedes the c.
    const bool left = !is_word(term.front()) || a == 0 || !is_word(text[a - 1]);
    const bool right = !is_word(term.back()) || j == text.size() || !is_word(text[j]);
    if (matched && left && right) {
      ++hits;
      // The search resumes after the match, so "go go" is found once in "go go go". Taking at
      // least a + 1 guarantees progress.
      a = std::max(j, a + 1);
    } else {
      ++a;
    }
  }
  return hits;
}

// Scores each tag by how often its vocabulary terms and its name occur in the text. Evidence keeps
// the spelling from the tag, while the counting uses the lower-cased forms. Tags with too little
// evidence are left out.
std::vector<VocabSuggestion> compute_vocab_suggestions(const std::vector<commands::Tag>& tags, std::string_view text) {
  const std::u32string lowered = lower_scalars(text);
  std::vector<VocabSuggestion> out;
  for (const commands::Tag& tag : tags) {
    VocabSuggestion suggestion{tag.id, 0, {}};
    std::size_t distinct = 0;
    std::uint32_t largest = 0;
    bool name_is_term = false;
    const std::u32string lowered_name = lower_scalars(tag.name);
    std::set<std::u32string> seen;
    for (const std::string& term : finalize::split_vocab_terms(tag.vocab_md.value_or(""))) {
      const std::u32string lowered_term = lower_scalars(term);
      // Repeats that differ only in case count once, first spelling kept.
      if (!seen.insert(lowered_term).second) continue;
      // Set before the zero-count check, so a name listed among the terms is not searched for a
      // second time below and its hits are not added twice.
      name_is_term = name_is_term || lowered_term == lowered_name;
      const std::uint32_t count = count_term_hits(lowered, lowered_term);
      if (count == 0) continue;
      suggestion.evidence.push_back({term, count});
      ++distinct;
      largest = std::max(largest, count);
    }
    std::uint32_t name_count = 0;
    // Names under three characters are too likely to occur by chance. Characters are counted, not
    // bytes, so a two-character Japanese name is skipped although it takes six bytes.
    if (!name_is_term && scalar_count(tag.name) >= 3) {
      name_count = count_term_hits(lowered, lowered_name);
      if (name_count > 0) suggestion.evidence.push_back({tag.name, name_count});
    }
    // A tag needs two different terms, one term found twice, or its name found three times. One
    // term found once plus the name found twice is not enough: distinct is 1, largest is 1 and
    // name_count is 2.
    if (distinct < 2 && largest < 2 && name_count < 3) continue;
    for (const TermHit& hit : suggestion.evidence) suggestion.total_hits += hit.count;
    out.push_back(std::move(suggestion));
  }
  // Most hits first. Equal totals are ordered by tag id, so the result does not depend on the
  // order of the tags.
  std::stable_sort(out.begin(), out.end(), [](const VocabSuggestion& a, const VocabSuggestion& b) {
    return a.total_hits != b.total_hits ? a.total_hits > b.total_hits : a.tag_id < b.tag_id;
  });
  return out;
}

// Lower-cases the title, trims it and reduces each run of white space to one space, so that titles
// can be compared with ==. "  Weekly  Sync " becomes "weekly sync"; a blank title becomes an empty
// string.
std::string normalize_title(std::string_view title) {
  const std::u32string lowered = lower_scalars(title);
  std::u32string joined;
  bool pending_space = false;
  for (const char32_t c : lowered) {
    if (is_white(c)) {
      // The space is held back until another character follows, which drops trailing white space.
      // Leading white space is dropped because joined is still empty.
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) joined.push_back(U' ');
    pending_space = false;
    joined.push_back(c);
  }
  icu::UnicodeString unicode;
  for (const char32_t c : joined) unicode.append(static_cast<UChar32>(c));
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

// Only the whole title counts: "sync" is generic, "design sync" is not. The argument must come
// from normalize_title.
bool is_generic_title(std::string_view normalized) {
  return std::find(GENERIC_TITLES.begin(), GENERIC_TITLES.end(), normalized) != GENERIC_TITLES.end();
}

// Returns the most recently finalized matching row, or null if there is none. The pointer refers
// into rows, so rows must outlive it and stay unmodified while it is used.
const library::LibraryRow* find_previous_session(const std::vector<library::LibraryRow>& rows,
                                                 const std::optional<std::string>& excluded,
                                                 const std::optional<std::string>& title,
                                                 const std::optional<recording::CalendarLink>& calendar) {
  std::optional<std::string> normalized;
  if (title) {
    std::string n = normalize_title(*title);
    // With an empty or generic title, normalized stays unset and only the calendar link can match.
    // Otherwise two unrelated "standup" sessions would share tags.
    if (!n.empty() && !is_generic_title(n)) normalized = std::move(n);
  }
  const library::LibraryRow* best = nullptr;
  for (const library::LibraryRow& row : rows) {
    // Rows without a finalized time are skipped here, which is what allows the dereferences in the
    // comparison below.
    if ((excluded && row.session_id == *excluded) || !row.finalized_at_unix_seconds) continue;
    if (!row_matches_meeting(row, calendar, normalized)) continue;
    // On equal times the greater session id wins, so the choice does not depend on the order of
    // the rows.
    if (best == nullptr || *row.finalized_at_unix_seconds > *best->finalized_at_unix_seconds ||
        (*row.finalized_at_unix_seconds == *best->finalized_at_unix_seconds && row.session_id > best->session_id)) {
      best = &row;
    }
  }
  return best;
}

std::expected<TagSuggestions, AppError> suggest_tags_for_session(const foundation::AppState& state,
                                                                 std::string_view session_id) {
  const recording::SessionManifest manifest = TRY(library::read_manifest_for_meta(state, session_id));
  const commands::TagsFile tags = TRY(library::load_tags(state.profile_dir()));
  const std::set<std::string> existing = tag_id_set(tags);
  // Tags the session already has and tags the user dismissed are both left out of the two kinds of
  // suggestion.
  std::set<std::string> hidden(manifest.tag_ids.begin(), manifest.tag_ids.end());
  hidden.insert(manifest.dismissed_suggested_tag_ids.begin(), manifest.dismissed_suggested_tag_ids.end());
  const std::vector<library::LibraryRow> rows = TRY(library::list_session_rows(state));

  TagSuggestions out;
  if (const auto* previous = find_previous_session(rows, std::string(session_id), manifest.title, manifest.calendar)) {
    auto kept = existing_kept(previous->tag_ids, existing, hidden);
    // last_time stays unset when no tag survives the filter, so a match with nothing to offer
    // looks like no match.
    if (!kept.empty()) out.last_time = LastTimeTags{previous->session_id, std::move(kept)};
  }
  const auto transcript = library::read_session_markdown(foundation::session_dir(state.profile_dir(), session_id),
                                                         library::MarkdownPick::TranscriptNonBlank);
  // Without a transcript there is nothing to search, but the tags from the previous session are
  // still returned.
  if (!transcript) return out;
  // The whole tag list is digested, so a change to one tag's name or vocabulary makes cached
  // results stale for all sessions.
  auto tags_text = json::write(tags.tags);
  const std::string tags_digest = sha256_hex(tags_text ? *tags_text : std::string());
  const std::vector<VocabSuggestion> all =
      suggestion_cache().get(std::string(session_id), sha256_hex(*transcript), tags_digest,
                             [&] { return compute_vocab_suggestions(tags.tags, *transcript); });
  // The cache holds the unfiltered list. Filtering here means that dismissing or restoring a tag
  // takes effect without searching the transcript again.
  for (const VocabSuggestion& suggestion : all) {
    if (!hidden.contains(suggestion.tag_id)) out.vocab.push_back(suggestion);
  }
  return out;
}

// The variant for a recording that has not started: there is no session to exclude and no
// transcript, so only the previous meeting can supply tags. An empty optional means there is
// nothing to suggest; errors are reported separately.
std::expected<std::optional<LastTimeTags>, AppError> suggest_tags_prerecord(
    const foundation::AppState& state, const std::optional<std::string>& title,
    const std::optional<recording::CalendarLink>& calendar) {
  std::optional<std::string> given = title;
  // A blank title is treated as no title, so that without a calendar link the call ends before any
  // rows are listed.
  if (given && normalize_title(*given).empty()) given.reset();
  if (!given && !calendar) return std::optional<LastTimeTags>();
  const std::vector<library::LibraryRow> rows = TRY(library::list_session_rows(state));
  const auto* previous = find_previous_session(rows, std::nullopt, given, calendar);
  if (previous == nullptr) return std::optional<LastTimeTags>();
  const commands::TagsFile tags = TRY(library::load_tags(state.profile_dir()));
  auto kept = existing_kept(previous->tag_ids, tag_id_set(tags), {});
  if (kept.empty()) return std::optional<LastTimeTags>();
  return std::optional<LastTimeTags>(LastTimeTags{previous->session_id, std::move(kept)});
}

// tag_ids is passed on as the complete assigned list, without merging in the session's current
// tags. dismiss_tag_ids, by contrast, is added to the dismissals already active. Both changes are
// made in one callback with the same time.
std::expected<void, AppError> apply_tag_suggestions(const foundation::AppState& state, std::string_view session_id,
                                                    const std::vector<std::string>& tag_ids,
                                                    const std::vector<std::string>& dismiss_tag_ids) {
  return library::change_session_tag_sets(state, session_id, [&](recording::SessionMeta& meta, std::int64_t now) {
    std::vector<std::string> assigned;
    for (const std::string& id : tag_ids) {
      // Drops repeated ids and keeps the first position. The linear search suits the short lists
      // expected here.
      if (std::find(assigned.begin(), assigned.end(), id) == assigned.end()) assigned.push_back(id);
    }
    library::apply_tag_set(meta.tag_ids, assigned, now);
    std::vector<std::string> dismissed = session_store::active_dismissed_tag_ids(meta);
    dismissed.insert(dismissed.end(), dismiss_tag_ids.begin(), dismiss_tag_ids.end());
    library::apply_tag_set(meta.dismissed_suggested_tag_ids, dismissed, now);
  });
}

// Adds to the active dismissals and leaves the assigned tags alone.
std::expected<void, AppError> dismiss_tag_suggestions(const foundation::AppState& state, std::string_view session_id,
                                                      const std::vector<std::string>& tag_ids) {
  return library::change_session_tag_sets(state, session_id, [&](recording::SessionMeta& meta, std::int64_t now) {
    std::vector<std::string> dismissed = session_store::active_dismissed_tag_ids(meta);
    dismissed.insert(dismissed.end(), tag_ids.begin(), tag_ids.end());
    library::apply_tag_set(meta.dismissed_suggested_tag_ids, dismissed, now);
  });
}

// Rebuilds the active dismissals without the given ids. An id that was not dismissed has no
// effect. Cached matches for these tags can then show up again.
std::expected<void, AppError> undismiss_tag_suggestions(const foundation::AppState& state, std::string_view session_id,
                                                        const std::vector<std::string>& tag_ids) {
  return library::change_session_tag_sets(state, session_id, [&](recording::SessionMeta& meta, std::int64_t now) {
    std::vector<std::string> dismissed;
    for (const std::string& id : session_store::active_dismissed_tag_ids(meta)) {
      if (std::find(tag_ids.begin(), tag_ids.end(), id) == tag_ids.end()) dismissed.push_back(id);
    }
    library::apply_tag_set(meta.dismissed_suggested_tag_ids, dismissed, now);
  });
}

// Counts the sessions with a cached entry, not the suggestions in them.
std::size_t suggestion_cache_size() { return suggestion_cache().size(); }

}  // namespace tavik::assistants
