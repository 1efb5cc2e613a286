#pragma once
// The texts the search looks into, per session folder, kept between calls:
// a snapshot of the library (its folders in listing order, each with the
// identity of the files its texts came from). Every call brings it up to
// date: a kernel watch on the sessions folder and on each session folder
// tells which folders had anything happen to them; those (and any the
// watch cannot vouch for) have their files examined, and only folders
// whose files changed are read again.
//
// Thread contract: any thread. One refresh runs at a time; snapshots are
// immutable and shared, searched side by side.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/library/file_stamp.h"
#include "tavik/recording/manifest_record.h"

namespace tavik::library {

// One search source: its full lower-case form, and the text itself. ASCII
// text, whose lower-case form differs only in its capitals, keeps just the
// places of its capitals instead of a second copy.
class SourceText {
 public:
  SourceText() = default;
  explicit SourceText(std::string text);

  bool empty() const { return m_lowered.empty(); }
  const std::string& lowered() const { return m_lowered; }
  // The text as built (before lower-casing).
  std::string text() const;
  // The bytes [begin, end) of the text as built.
  std::string text_range(std::size_t begin, std::size_t end) const;
  bool ascii() const { return m_ascii; }
  // The text as built; only for text that is not ASCII.
  std::string_view original() const { return m_original; }
  std::size_t text_size() const { return m_ascii ? m_lowered.size() : m_original.size(); }

 private:
  std::string m_lowered;
  std::string m_original;  // non-ASCII text only
  std::vector<std::uint32_t> m_capitals;
  bool m_ascii = true;
};

// The sources in their fixed order; the tag names are added per call.
enum SourceIndex : std::size_t { TITLE, TRANSCRIPT, SUMMARY, NOTES, ACTION, ATTENDEE, CACHED_SOURCES };

struct SessionTexts {
  std::string session_id;  // the folder name
  // The manifest's title, creation time, tags, attendees and speaker map
  // (the rest is left empty).
  recording::SessionManifest manifest;
  std::array<SourceText, CACHED_SOURCES> sources;
};

inline constexpr std::size_t WATCHED_FILES = 6;

struct CachedFolder {
  std::filesystem::path folder;
  std::array<FileStamp, WATCHED_FILES> stamps;
  bool linked = false;  // a watched file is a symbolic link: examined every call
  std::shared_ptr<const SessionTexts> texts;  // none: no readable manifest
};

struct LibrarySnapshot {
  std::vector<std::shared_ptr<const CachedFolder>> folders;  // listing order
};

// How many threads one search spreads its folders over, and the fewest
// folders worth a thread of their own.
std::size_t search_threads();
inline constexpr std::size_t FOLDERS_PER_THREAD = 32;

// The library's texts now: reused, refreshed or read from scratch.
std::shared_ptr<const LibrarySnapshot> library_snapshot(const std::filesystem::path& sessions_root);

// Reads one folder's texts (no cache); none without a readable manifest.
std::shared_ptr<const SessionTexts> read_session_texts(const std::filesystem::path& folder);

}  // namespace tavik::library
