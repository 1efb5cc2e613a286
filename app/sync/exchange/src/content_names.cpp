/*
 * Compares the digests a phone lists for a session with the imported marker, to tell which files
 * are already in, were rejected or need not be sent. The functions read their maps and change
 * nothing. The marker holds input digests under the plain name and further ones under the prefixes
 * "content.", "rejected." and "rejected.content.".
 */
#include "tavik/sync/exchange/content_names.h"

namespace tavik::sync {

namespace {

// The pointer refers into `map` and is valid only while that map lives unchanged.
const std::string* find_text(const TextMap& map, std::string_view key) {
  const auto found = map.find(std::string(key));
  return found == map.end() ? nullptr : &found->second;
}

// M[key] exists and is exactly `value`.
bool marker_equals(const TextMap& marker, const std::string& key, const std::string& value) {
  const std::string* held = find_text(marker, key);
  return held != nullptr && *held == value;
}

// The phone's plaintext digest of N is what the marker says was imported.
bool content_rule(const HelloSession& session, const TextMap& marker, std::string_view name) {
  const std::string* content = find_text(session.content, name);
  return content != nullptr && marker_equals(marker, "content." + std::string(name), *content);
}

}  // namespace

// A differing input digest is no difference if the content digest agrees: marker transcript "a1"
// and content.transcript "c3" are in sync with a listed input "b2" whose content is "c3". A name
// absent on both sides is in sync too.
bool content_in_sync(const HelloSession& session, const TextMap& marker, std::string_view name) {
  const std::string* held = find_text(marker, name);
  const std::string* input = find_text(session.inputs, name);
  if (held == nullptr && input == nullptr) return true;
  if (held != nullptr && input != nullptr && *held == *input) return true;
  return content_rule(session, marker, name);
}

bool content_rejected(const HelloSession& session, const TextMap& marker, std::string_view name) {
  const std::string* input = find_text(session.inputs, name);
  if (input != nullptr && marker_equals(marker, "rejected." + std::string(name), *input)) return true;
  const std::string* content = find_text(session.content, name);
  return content != nullptr && marker_equals(marker, "rejected.content." + std::string(name), *content);
}

bool transcript_pending(const HelloSession& session, const TextMap& marker) {
  if (find_text(session.inputs, "transcript") == nullptr) return false;
  if (content_rejected(session, marker, "transcript")) return false;
  if (!content_in_sync(session, marker, "transcript")) return true;
  // A transcript that is in sync still counts as pending while this value ends in "/true":
  // "x/true" is pending, "x/false" is not.
  const std::string* written = find_text(marker, "written.transcript");
  return written != nullptr && written->size() >= 5 && written->ends_with("/true");
}

// Names the listed inputs the phone need not send; claim_and_want leaves them out of its wants.
// The manifest is never among them.
std::vector<std::string> content_names(const HelloSession& session, const TextMap& marker) {
  const bool pending = transcript_pending(session, marker);
  std::vector<std::string> kept;
  for (const auto& [name, file] : CONTENT_TABLE) {
    if (name == "manifest" || find_text(session.inputs, name) == nullptr) continue;
    bool keep = false;
    if (name == "transcript") {
      keep = content_rejected(session, marker, name) || content_rule(session, marker, name);
    } else if (name == "speakers") {
      // While a transcript is pending, speakers are kept only if their content is unchanged and
      // neither they nor any earlier transcript were rejected.
      if (pending) {
        keep = find_text(marker, "rejected.transcript") == nullptr && !content_rejected(session, marker, name) &&
               content_rule(session, marker, name);
      } else {
        keep = content_rejected(session, marker, name) || content_rule(session, marker, name);
      }
    } else if (name == "notes") {
      keep = content_rule(session, marker, name);
    } else {
      // The other names, the live transcript among them, are superseded once either side has a
      // transcript.
      keep = find_text(session.inputs, "transcript") != nullptr || find_text(marker, "transcript") != nullptr;
    }
    if (keep) kept.emplace_back(name);
  }
  return kept;
}

}  // namespace tavik::sync
