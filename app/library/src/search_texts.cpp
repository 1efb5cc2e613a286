#include "search_texts.h"

#include "folder_watch.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "tavik/base/parallel_for.h"
#include "tavik/base/processors.h"
#include "tavik/json/json.h"
#include "tavik/library/library_rows.h"
#include "tavik/library/session_folders.h"
#include "tavik/library/session_search.h"
#include "tavik/library/unicode_text.h"
#include "tavik/live_pipeline/session_notes.h"
#include "tavik/sealfile/session_files.h"

namespace tavik::library {

namespace fs = std::filesystem;

namespace {

// The files the texts come from, in the order of CachedFolder::stamps.
constexpr std::array<std::string_view, WATCHED_FILES> WATCHED = {"manifest.json", "transcript.md", "summary.json",
                                                                 "summary.md",    "notes.md",      "notes.json"};

std::array<FileStamp, WATCHED_FILES> stamps_of(const fs::path& folder) {
  std::array<FileStamp, WATCHED_FILES> stamps;
  std::string path = folder.native();
  path.push_back('/');
  const std::size_t base = path.size();
  for (std::size_t i = 0; i < WATCHED_FILES; ++i) {
    path.resize(base);
    path.append(WATCHED[i]);
    stamps[i] = file_stamp(path);
  }
  return stamps;
}

// A text file of the folder as UTF-8; empty when missing, unreadable or
// not valid UTF-8.
std::string read_text_or_empty(const fs::path& path) {
  auto text = sealfile::read_session_file_text(path);
  return text ? std::move(*text) : std::string();
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}

// The string elements of an array member, in order; empty for anything else.
std::vector<std::string> strings_of(const json::Value& summary, std::string_view key) {
  std::vector<std::string> out;
  const json::Value* member = summary.is_object() ? summary.find(key) : nullptr;
  if (member == nullptr || !member->is_array()) return out;
  for (const json::Value& element : member->as_array()) {
    if (element.is_string()) out.push_back(element.as_string());
  }
  return out;
}

std::vector<std::string> action_items_of(const json::Value& summary) {
  std::vector<std::string> out;
  const json::Value* member = summary.is_object() ? summary.find("action_items") : nullptr;
  if (member == nullptr || !member->is_array()) return out;
  for (const json::Value& element : member->as_array()) {
    if (!element.is_object()) continue;
    // An item with a task is read by its task alone, even when that is not text.
    if (const json::Value* task = element.find("task")) {
      if (task->is_string()) out.push_back(task->as_string());
      continue;
    }
    if (const json::Value* text = element.find("text"); text != nullptr && text->is_string()) {
      out.push_back(text->as_string());
    }
  }
  return out;
}

struct SummaryTexts {
  std::string summary;
  std::string action;
};

SummaryTexts summary_texts(const fs::path& folder) {
  std::optional<json::Value> value;
  if (auto bytes = sealfile::read_session_file(folder / "summary.json")) {
    auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (parsed) value = std::move(*parsed);
  }
  if (!value) return {read_text_or_empty(folder / "summary.md"), {}};
  std::string tldr;
  if (const json::Value* member = value->is_object() ? value->find("tldr") : nullptr;
      member != nullptr && member->is_string()) {
    tldr = member->as_string();
  }
  SummaryTexts texts;
  texts.summary = tldr + "\n" + join(strings_of(*value, "decisions"), "\n") + "\n" +
                  join(strings_of(*value, "open_questions"), "\n") + "\n" +
                  join(strings_of(*value, "key_topics"), "\n");
  texts.action = join(action_items_of(*value), "\n");
  return texts;
}

std::string notes_text(const fs::path& folder) {
  std::string text = read_text_or_empty(folder / "notes.md");
  if (const auto document = live_pipeline::read_notes(folder)) {
    for (const auto& line : live_pipeline::note_context_lines(*document)) {
      text.push_back('\n');
      text.append(line.first);
    }
  }
  return text;
}

struct TextCache {
  std::mutex mutex;
  // Bumped by drop_cached_session_texts, so a snapshot being built while
  // the keys changed is never stored.
  std::uint64_t epoch = 0;
  fs::path root;
  std::shared_ptr<const LibrarySnapshot> snapshot;

  // One refresh at a time: the watch's events, once read, must reach the
  // snapshot that is kept. Guards the members below.
  std::mutex refresh;
  std::unique_ptr<FolderWatch> watch;
  fs::path watch_root;
  // The folders as last listed, kept while the watch saw nothing come or go.
  std::shared_ptr<const std::vector<fs::path>> listing;
};

// Whether a watched file of the folder is a symbolic link: the watch does
// not see its target change, so such a folder is examined on every call.
bool holds_links(const fs::path& folder) {
  for (const std::string_view name : WATCHED) {
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(folder / name, error))) return true;
  }
  return false;
}

TextCache& text_cache() {
  static TextCache cache;
  return cache;
}

}  // namespace

std::size_t search_threads() { return std::min<std::size_t>(base::usable_processors(), 8); }

SourceText::SourceText(std::string text) : m_lowered(lower_full(text)), m_ascii(is_ascii(text)) {
  if (!m_ascii) {
    m_original = std::move(text);
    return;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= 'A' && text[i] <= 'Z') m_capitals.push_back(static_cast<std::uint32_t>(i));
  }
}

std::string SourceText::text_range(std::size_t begin, std::size_t end) const {
  if (!m_ascii) return m_original.substr(begin, end - begin);
  std::string out = m_lowered.substr(begin, end - begin);
  for (auto it = std::lower_bound(m_capitals.begin(), m_capitals.end(), begin); it != m_capitals.end() && *it < end;
       ++it) {
    out[*it - begin] = static_cast<char>(out[*it - begin] - 'a' + 'A');
  }
  return out;
}

std::string SourceText::text() const { return text_range(0, text_size()); }

std::shared_ptr<const SessionTexts> read_session_texts(const fs::path& folder) {
  auto manifest = read_manifest_in_folder(folder);
  if (!manifest) return nullptr;
  auto texts = std::make_shared<SessionTexts>();
  texts->session_id = folder_name_text(folder);
  texts->manifest.title = std::move(manifest->title);
  texts->manifest.created_at_unix_seconds = manifest->created_at_unix_seconds;
  texts->manifest.tag_ids = std::move(manifest->tag_ids);
  texts->manifest.attendees = std::move(manifest->attendees);
  texts->manifest.speaker_map = std::move(manifest->speaker_map);
  texts->sources[TITLE] = SourceText(texts->manifest.title.value_or(""));
  texts->sources[TRANSCRIPT] = SourceText(read_text_or_empty(folder / "transcript.md"));
  SummaryTexts summary = summary_texts(folder);
  texts->sources[SUMMARY] = SourceText(std::move(summary.summary));
  texts->sources[NOTES] = SourceText(notes_text(folder));
  texts->sources[ACTION] = SourceText(std::move(summary.action));
  std::vector<std::string> names;
  for (const auto& attendee : texts->manifest.attendees) names.push_back(attendee.display_name);
  texts->sources[ATTENDEE] = SourceText(join(names, ", "));
  return texts;
}

std::shared_ptr<const LibrarySnapshot> library_snapshot(const fs::path& sessions_root) {
  TextCache& cache = text_cache();
  std::lock_guard refresh(cache.refresh);
  std::shared_ptr<const LibrarySnapshot> previous;
  std::uint64_t epoch = 0;
  {
    std::lock_guard lock(cache.mutex);
    if (cache.snapshot && cache.root == sessions_root) previous = cache.snapshot;
    epoch = cache.epoch;
  }
  // Every call sees every folder's files as they are now: notes or a
  // transcript changed without a library event (a sync, another program)
  // are searched as changed. The kernel's watch says which folders had
  // anything happen to them since the last call; only those, and those the
  // watch cannot vouch for, are examined file by file.
  // A watch the kernel refused (no sessions folder yet, say) is tried anew.
  if (!cache.watch || cache.watch_root != sessions_root || !cache.watch->usable()) {
    cache.watch = std::make_unique<FolderWatch>(sessions_root);
    cache.watch_root = sessions_root;
    cache.listing.reset();
  }
  FolderWatch& watch = *cache.watch;
  const FolderWatch::Changes changes = watch.drain();
  std::shared_ptr<const std::vector<fs::path>> listing = cache.listing;
  if (changes.everything || changes.listing || !listing || !watch.usable()) {
    auto listed = list_session_folders(sessions_root);
    listing = std::make_shared<const std::vector<fs::path>>(listed.value_or(std::vector<fs::path>{}));
    // A listing is reused only while the watch vouches for it.
    cache.listing = listed && watch.usable() ? listing : nullptr;
  }
  const std::vector<fs::path>& folders = *listing;

  std::unordered_map<std::string, std::shared_ptr<const CachedFolder>> known;
  if (previous) {
    for (const auto& folder : previous->folders) known.emplace(folder->folder.native(), folder);
  }
  previous.reset();
  auto snapshot = std::make_shared<LibrarySnapshot>();
  snapshot->folders.resize(folders.size());
  std::vector<std::size_t> examine;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const std::string& key = folders[i].native();
    const auto it = known.find(key);
    // Watched since before its texts were read, and nothing happened to it.
    const bool was_watched = watch.watches(key);
    if (was_watched && !changes.everything && !changes.folders.contains(key) && it != known.end() &&
        !it->second->linked) {
      snapshot->folders[i] = it->second;
      continue;
    }
    // The watch starts before the files are examined, so a change made
    // while they are read is told to the next call.
    if (!was_watched) watch.watch(key);
    examine.push_back(i);
  }
  // The folders are examined (and, the first time, read, opened and
  // lower-cased) on several cores: each folder's work is its own, and
  // `known` is only read meanwhile.
  base::parallel_for(examine.size(), search_threads(), FOLDERS_PER_THREAD, [&](std::size_t e) {
    const std::size_t i = examine[e];
    const fs::path& folder = folders[i];
    const auto stamps = stamps_of(folder);
    if (const auto it = known.find(folder.native()); it != known.end() && it->second->stamps == stamps) {
      // The same files as last time: keep the texts read then.
      snapshot->folders[i] = it->second;
      return;
    }
    auto entry = std::make_shared<CachedFolder>();
    entry->folder = folder;
    entry->stamps = stamps;
    entry->linked = holds_links(folder);
    entry->texts = read_session_texts(folder);
    snapshot->folders[i] = std::move(entry);
  });

  std::lock_guard lock(cache.mutex);
  if (cache.epoch == epoch) {
    cache.root = sessions_root;
    cache.snapshot = snapshot;
  }
  return snapshot;
}

void drop_cached_session_texts() {
  TextCache& cache = text_cache();
  std::shared_ptr<const LibrarySnapshot> dropped;
  {
    std::lock_guard lock(cache.mutex);
    ++cache.epoch;
    dropped = std::move(cache.snapshot);
  }
}

}  // namespace tavik::library
