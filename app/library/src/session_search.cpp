/*
 * Searches the sessions of a library snapshot by text, tags, contacts and date, and returns the
 * hits newest first. search_terms splits the query into lowered terms, and search_sessions checks
 * each folder in parallel, with the cheap manifest filters before the text. match_terms then
 * demands that each term occurs somewhere in the session and cuts a short excerpt from each
 * matching source. The texts come from the snapshot, while tag names and contacts are loaded once
 * for each search.
 */
#include "tavik/library/session_search.h"

#include <string.h>

#include <algorithm>
#include <map>
#include <set>

#include "search_texts.h"
#include "tavik/base/parallel_for.h"
#include "tavik/foundation/profile.h"
#include "tavik/library/contact_store.h"
#include "tavik/library/unicode_text.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::library {

namespace fs = std::filesystem;
using foundation::AppError;

const json::Record<SearchRequest>& json_record(json::Tag<SearchRequest>) {
  using R = SearchRequest;
  static const json::Record<R> record("SearchRequest", {
                                                           json::field<&R::query>("query"),
                                                           json::field<&R::tag_ids>("tag_ids"),
                                                           json::field<&R::contact_ids>("contact_ids"),
                                                           json::field<&R::date_from>("date_from"),
                                                           json::field<&R::date_to>("date_to"),
                                                       });
  return record;
}

const json::Record<SearchMatch>& json_record(json::Tag<SearchMatch>) {
  static const json::Record<SearchMatch> record("SearchMatch", {
                                                                   json::field<&SearchMatch::source>("source"),
                                                                   json::field<&SearchMatch::snippet>("snippet"),
                                                               });
  return record;
}

const json::Record<SearchHit>& json_record(json::Tag<SearchHit>) {
  using H = SearchHit;
  static const json::Record<H> record("SearchHit",
                                      {
                                          json::field<&H::session_id>("session_id"),
                                          json::field<&H::title>("title"),
                                          json::field<&H::created_at_unix_seconds>("created_at_unix_seconds"),
                                          json::field<&H::tag_ids>("tag_ids"),
                                          json::field<&H::snippet>("snippet"),
                                          json::field<&H::match_source>("match_source"),
                                          json::field<&H::matches>("matches"),
                                      });
  return record;
}

namespace {

// Characters shown on either side of a match, the matched term not counted.
constexpr std::size_t CONTEXT_CHARS = 60;
// A session yields at most one match for each source, and no more than this many in total.
constexpr std::size_t MAX_MATCHES = 4;
constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";
// Indexed like the sources array in match_terms: the cached sources in their stored order, then
// the tag names last. The order here and there must stay the same, or matches carry the wrong
// label.
constexpr std::array<std::string_view, CACHED_SOURCES + 1> SOURCE_NAMES = {"title",  "transcript", "summary", "notes",
                                                                           "action", "attendee",   "tag"};

// Counts characters, not bytes; next_char moves pos past one character each round.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) next_char(text, pos);
  return count;
}

// The window's line breaks become spaces, then it is trimmed and marked
// where it was cut off.
std::string finish_excerpt(std::string window, bool cut_before, bool cut_after) {
  // Replaces byte by byte, so a "\r\n" pair becomes two spaces.
  std::replace_if(
      window.begin(), window.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  std::string out;
  if (cut_before) out.append(ELLIPSIS);
  out.append(trim_white(window));
  if (cut_after) out.append(ELLIPSIS);
  return out;
}

std::string excerpt_of(const SourceText& source, std::size_t offset, std::size_t term_chars) {
  // The general path walks characters; the one below needs only arithmetic.
  if (!source.ascii()) return search_excerpt(source.original(), offset, term_chars);
  // ASCII text: characters are bytes, and the offset stands as it is.
  const std::size_t n = source.text_size();
  const std::size_t i = std::min(offset, n);
  // Guards the unsigned subtraction near the start. Example: i = 100, a term of 5 characters and n
  // = 300 give the range 40 to 165, cut on both sides; i = 30 starts at 0 with no mark in front.
  const std::size_t start = i >= CONTEXT_CHARS ? i - CONTEXT_CHARS : 0;
  const std::size_t end = std::min(n, i + term_chars + CONTEXT_CHARS);
  return finish_excerpt(source.text_range(start, end), i > CONTEXT_CHARS, i + term_chars + CONTEXT_CHARS < n);
}

// Tag id to name from tags.json, read afresh on every call.
std::map<std::string, std::string, std::less<>> tag_names(const fs::path& profile) {
  std::map<std::string, std::string, std::less<>> names;
  const auto bytes = syncsafe::syncsafe_read(profile / "tags.json");
  // A missing or malformed tags.json gives an empty map, so the search goes on without tag names
  // instead of failing.
  if (!bytes) return names;
  const auto value = json::parse(*bytes);
  if (!value || !value->is_object()) return names;
  const json::Value* tags = value->find("tags");
  if (tags == nullptr || !tags->is_array()) return names;
  for (const json::Value& tag : tags->as_array()) {
    if (!tag.is_object()) continue;
    const json::Value* id = tag.find("id");
    const json::Value* name = tag.find("name");
    if (id == nullptr || name == nullptr || !id->is_string() || !name->is_string()) continue;
    // If an id appears twice, the later name wins.
    names.insert_or_assign(id->as_string(), name->as_string());
  }
  return names;
}

// An empty wanted set is held by every session.
bool holds_all(const std::vector<std::string>& have, const std::set<std::string>& wanted) {
  return std::all_of(wanted.begin(), wanted.end(),
                     [&](const std::string& id) { return std::find(have.begin(), have.end(), id) != have.end(); });
}

struct Term {
  // The lowered term as search_terms returns it.
  std::string text;
  // Length in characters, which the excerpts need; the byte length can be larger.
  std::size_t chars = 0;
};

// Marks a place not looked up yet. It has to differ from npos, which records a finished search
// without a result.
constexpr std::size_t UNKNOWN = std::string::npos - 1;

// The first occurrence of a term. glibc's memmem skips through text far
// faster than a search that stops at every byte equal to the term's first.
std::size_t find_term(const std::string& text, const std::string& term) {
  const void* at = ::memmem(text.data(), text.size(), term.data(), term.size());
  return at == nullptr ? std::string::npos : static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
}

// The term check and the matches of one session: false when a term occurs
// in none of its texts.
bool match_terms(const SessionTexts& session, const std::vector<Term>& terms,
                 const std::map<std::string, std::string, std::less<>>& names, SearchHit& hit) {
  std::vector<std::string> known;
  for (const std::string& id : session.manifest.tag_ids) {
    // A tag id without a known name adds no text, so it cannot be matched.
    if (const auto name = names.find(id); name != names.end()) known.push_back(name->second);
  }
  std::string tag_text;
  // Joined as one text, for example "work, home", so that tags can be searched and excerpted like
  // the other sources.
  for (std::size_t i = 0; i < known.size(); ++i) tag_text.append(i == 0 ? "" : ", ").append(known[i]);
  const SourceText tag_source(std::move(tag_text));
  std::array<const SourceText*, CACHED_SOURCES + 1> sources;
  for (std::size_t s = 0; s < CACHED_SOURCES; ++s) sources[s] = &session.sources[s];
  sources[CACHED_SOURCES] = &tag_source;

  // The first place of each term in each source, found at most once:
  // the check that every term occurs and the matches share them.
  std::vector<std::size_t> places(sources.size() * terms.size(), UNKNOWN);
  const auto place = [&](std::size_t s, std::size_t t) {
    // One row for each source: with 2 terms, source 3 and term 1 use slot 3 * 2 + 1 = 7.
    std::size_t& slot = places[s * terms.size() + t];
    // Searched in the lowered text, because the terms are lowered too.
    if (slot == UNKNOWN) slot = find_term(sources[s]->lowered(), terms[t].text);
    return slot;
  };
  // Every term must occur in at least one source.
  for (std::size_t t = 0; t < terms.size(); ++t) {
    // Different terms may be found in different sources. The scan stops at the first source that
    // has the term, so later places stay unknown until the matches need them.
    bool found = false;
    for (std::size_t s = 0; s < sources.size() && !found; ++s) {
      found = !sources[s]->empty() && place(s, t) != std::string::npos;
    }
    if (!found) return false;
  }
  // Sources are visited in the order of SOURCE_NAMES. If title, transcript, summary and notes all
  // match, the limit is reached and an action match is not listed.
  for (std::size_t s = 0; s < sources.size() && hit.matches.size() < MAX_MATCHES; ++s) {
    const SourceText& source = *sources[s];
    if (source.empty()) continue;
    // The earliest occurrence of any term; on a tie the earlier term.
    std::size_t best = std::string::npos;
    const Term* winner = nullptr;
    for (std::size_t t = 0; t < terms.size(); ++t) {
      const std::size_t at = place(s, t);
      // A term that is absent has npos, which is never below best, so it cannot win. The strict
      // comparison keeps the earlier term on a tie.
      if (at < best) {
        best = at;
        winner = &terms[t];
      }
    }
    if (winner == nullptr) continue;
    hit.matches.push_back({std::string(SOURCE_NAMES[s]), excerpt_of(source, best, winner->chars)});
  }
  // The first match also fills the single-match fields, so a title match takes precedence over one
  // in the transcript.
  if (!hit.matches.empty()) {
    hit.match_source = hit.matches.front().source;
    hit.snippet = hit.matches.front().snippet;
  }
  return true;
}

}  // namespace

// Splits at white space, except inside double quotes. Example: "Budget plan" in quotes followed by
// Q3 gives the two terms budget plan and q3. A quote that is never closed runs to the end of the
// query.
std::vector<std::string> search_terms(std::string_view query) {
  std::vector<std::string> terms;
  const std::string_view trimmed = trim_white(query);
  std::string buffer;
  bool inside = false;
  const auto flush = [&] {
    const std::string_view term = trim_white(buffer);
    // Blank pieces are dropped, so empty quotes and repeated spaces give no term.
    if (!term.empty()) terms.push_back(lower_full(term));
    buffer.clear();
  };
  for (std::size_t pos = 0; pos < trimmed.size();) {
    const std::size_t begin = pos;
    const char32_t c = next_char(trimmed, pos);
    if (c == U'"') {
      // A quote also ends the word before it: ab"cd" gives ab and cd.
      flush();
      inside = !inside;
    } else if (!inside && is_white_space(c)) {
      flush();
    } else {
      // Copies all bytes of the character, not just the first.
      buffer.append(trimmed.substr(begin, pos - begin));
    }
  }
  flush();
  return terms;
}

// The general version, for UTF-8 text. The offset is in bytes and may lie past the end or inside a
// character; the window is measured in characters.
std::string search_excerpt(std::string_view text, std::size_t offset, std::size_t term_chars) {
  // Only the window is walked, never the text before it: a hit deep in a
  // long transcript costs as much as one at its start.
  const auto continues = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  // The match starts at the first character at or after the offset.
  std::size_t at = std::min(offset, text.size());
  while (at < text.size() && continues(at)) ++at;
  // Each step back skips continuation bytes until it reaches the first byte of a character, so the
  // window never begins in the middle of one.
  std::size_t start = at;
  for (std::size_t back = 0; back < CONTEXT_CHARS && start > 0; ++back) {
    --start;
    while (start > 0 && continues(start)) --start;
  }
  // Sixty characters back and still not at the start: more came before.
  const bool cut_before = start > 0;
  std::size_t end = at;
  // Counts the term itself plus the context after it, and stops early at the end of the text.
  for (std::size_t ahead = 0; ahead < term_chars + CONTEXT_CHARS && end < text.size(); ++ahead) next_char(text, end);
  return finish_excerpt(std::string(text.substr(start, end - start)), cut_before, end < text.size());
}

std::expected<std::vector<SearchHit>, AppError> search_sessions(const foundation::AppState& state,
                                                                const SearchRequest& request) {
  // The search spans all sessions, so a key held for a single folder is not enough here.
  if (!sealfile::has_content_key()) return std::unexpected(AppError::vault_locked());
  std::vector<Term> terms;
  // A missing query gives no terms; the filters alone then decide which sessions are hits.
  for (std::string& text : search_terms(request.query.value_or(""))) {
    const std::size_t chars = char_count(text);
    terms.push_back({std::move(text), chars});
  }
  std::set<std::string> tag_filter;
  if (request.tag_ids) tag_filter.insert(request.tag_ids->begin(), request.tag_ids->end());
  std::set<std::string> contact_filter;
  std::vector<Contact> contacts;
  // Contacts are loaded only when the request has a contact list, and a failed load ends the
  // search.
  if (request.contact_ids) {
    contact_filter.insert(request.contact_ids->begin(), request.contact_ids->end());
    contacts = TRY(load_contacts(state.profile_dir()));
  }
  const auto names = tag_names(state.profile_dir());
  const auto snapshot = library_snapshot(foundation::sessions_path(state.profile_dir()));

  // Each folder is matched on its own, on several cores; the hits are
  // then taken in folder order, so ties keep that order after the sort.
  std::vector<std::optional<SearchHit>> found(snapshot->folders.size());
  base::parallel_for(found.size(), search_threads(), FOLDERS_PER_THREAD, [&](std::size_t f) {
    const auto& folder = snapshot->folders[f];
    // A folder without loaded texts cannot be a hit.
    if (!folder->texts) return;
    const SessionTexts& session = *folder->texts;
    const auto& manifest = session.manifest;
    const std::int64_t created = manifest.created_at_unix_seconds;
    // Both dates are inclusive, and either may be missing.
    if ((request.date_from && created < *request.date_from) || (request.date_to && created > *request.date_to)) {
      return;
    }
    // A session must carry all requested tags, not just one of them.
    if (!tag_filter.empty() && !holds_all(manifest.tag_ids, tag_filter)) return;
    if (request.contact_ids && !contact_filter.empty()) {
      const std::set<std::string> participants = session_participants(manifest, contacts);
      // True when every requested contact took part. std::includes needs both ranges sorted, which
      // std::set provides.
      if (!std::includes(participants.begin(), participants.end(), contact_filter.begin(), contact_filter.end())) {
        return;
      }
    }

    SearchHit hit;
    hit.session_id = session.session_id;
    hit.title = manifest.title;
    hit.created_at_unix_seconds = created;
    hit.tag_ids = manifest.tag_ids;
    // Stays only for a query without terms; match_terms overwrites it with the source of the first
    // match.
    hit.match_source = "metadata";
    if (!terms.empty() && !match_terms(session, terms, names, hit)) return;
    found[f] = std::move(hit);
  });
  std::vector<SearchHit> hits;
  hits.reserve(found.size());
  for (auto& hit : found) {
    if (hit) hits.push_back(std::move(*hit));
  }
  // Newest first. The stable sort keeps sessions with equal times in folder order.
  std::stable_sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) {
    return a.created_at_unix_seconds > b.created_at_unix_seconds;
  });
  return hits;
}

std::expected<std::string, AppError> search_sessions_command(const foundation::AppState& state,
                                                             const SearchRequest& request) {
  const std::vector<SearchHit> hits = TRY(search_sessions(state, request));
  auto text = json::write(hits);
  if (!text) return std::unexpected(AppError::config(text.error().to_string()));
  return std::move(*text);
}

}  // namespace tavik::library
