/*
 * Finds session folders on disk and reads the manifest, transcript and notes files inside them.
 * Reads go through the sealfile layer, while listing and existence tests use plain POSIX calls on
 * the paths. The helpers that return an optional or a bool fold a missing, unreadable or
 * unparsable file into one "nothing there" answer; list_session_folders alone reports an I/O error
 * to its caller.
 */
#include "tavik/library/session_folders.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "tavik/base/utf8.h"
#include "tavik/library/unicode_text.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/transcript/session_transcript.h"

namespace tavik::library {

namespace fs = std::filesystem;

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The view borrows the buffer without copying, so the bytes must outlive each use of it.
std::string_view text_of(const crypto::SecretBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Stops at the first segment with a speaker id. A file that cannot be read or parsed counts as
// having no speakers.
bool transcript_has_speakers(const fs::path& path) {
  auto bytes = sealfile::read_session_file(path);
  if (!bytes) return false;
  auto transcript = transcript::parse_session_transcript(text_of(*bytes));
  if (!transcript) return false;
  for (const auto& chunk : transcript->chunks) {
    for (const auto& track : chunk.tracks) {
      for (const auto& segment : track.segments) {
        if (segment.speaker_id) return true;
      }
    }
  }
  return false;
}

std::optional<std::string> read_utf8(const fs::path& path) {
  auto text = sealfile::read_session_file_text(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

// stat follows symbolic links, so a link to a file counts. Whatever exists and is not a directory
// passes.
bool is_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// With no slash allowed and no leading dot, a valid id is one plain path component: "a..b" passes,
// while "..", ".x" and "a/b" fail.
bool is_valid_session_id(std::string_view id) {
  constexpr std::size_t MAX_SESSION_ID_BYTES = 255;
  if (id.empty() || id.size() > MAX_SESSION_ID_BYTES || id.front() == '.') return false;
  for (const char c : id) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

std::string folder_name_text(const fs::path& folder) { return base::utf8_lossy(folder.filename().native()); }

base::IoResult<std::vector<fs::path>> list_session_folders(const fs::path& sessions_root) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(sessions_root.c_str()));
  if (!dir) {
    // A sessions folder that does not exist yet means no sessions, not an error.
    if (errno == ENOENT) return std::vector<fs::path>{};
    return std::unexpected(base::IoError::last_os_error());
  }
  std::vector<fs::path> folders;
  std::string manifest_path;
  while (true) {
    // readdir returns null both at the end and on failure. Only errno tells them apart, so it has
    // to be cleared before every call.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(base::IoError::last_os_error());
      break;
    }
    const std::string_view name = entry->d_name;
    if (name.empty() || name.front() == '.') continue;
    fs::path folder = sessions_root / name;
    bool directory = entry->d_type == DT_DIR;
    // Some file systems do not report the entry type. lstat does not follow links, so a linked
    // folder is skipped here just as it is when the type is known.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      directory = ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    if (!directory) continue;
    // One string is reused for the manifest paths of all entries. A folder without a manifest.json
    // file is not listed as a session.
    manifest_path.assign(folder.native()).append("/manifest.json");
    struct stat info {};
    if (::stat(manifest_path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
    folders.push_back(std::move(folder));
  }
  return folders;
}

std::optional<recording::SessionManifest> read_manifest_in_folder(const fs::path& folder) {
  auto bytes = sealfile::read_session_file(folder / "manifest.json");
  if (!bytes) return std::nullopt;
  auto manifest = recording::parse_session_manifest(text_of(*bytes));
  if (!manifest) return std::nullopt;
  return std::move(*manifest);
}

bool session_has_speaker_labels(const fs::path& folder) {
  if (const auto manifest = read_manifest_in_folder(folder); manifest && !manifest->speaker_map.empty()) return true;
  // The de-duplicated transcript first, then the full one: a dedup file
  // without speakers does not hide a transcript that has them.
  return transcript_has_speakers(folder / "transcript.dedup.json") ||
         transcript_has_speakers(folder / "transcript.json");
}

std::optional<std::string> read_session_markdown(const fs::path& folder, MarkdownPick pick) {
  const fs::path transcript = folder / "transcript.md";
  switch (pick) {
    case MarkdownPick::TranscriptAsStored: return read_utf8(transcript);
    case MarkdownPick::TranscriptOrNotes: {
      // The presence of transcript.md decides, not its content: when it exists but is blank or
      // unreadable, the answer is nullopt and notes.md is not tried.
      auto text = is_file(transcript) ? read_utf8(transcript) : read_utf8(folder / "notes.md");
      if (!text || is_blank(*text)) return std::nullopt;
      return text;
    }
    case MarkdownPick::TranscriptNonBlank: {
      auto text = read_utf8(transcript);
      if (!text || is_blank(*text)) return std::nullopt;
      return text;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> best_transcript_path(const fs::path& folder) {
  return session_store::best_transcript_path(folder);
}

}  // namespace tavik::library
