/*
 * Seals plain files staged under "sessions" and "records" in place. The pass walks device folders
 * and their second-level folders, and gives each chosen file a context built from its place in the
 * inbox. A file is sealed into a ".seal.tmp" neighbour, read back, compared, and then renamed over
 * the plain one, so a failure before the rename leaves the plain file as it was. One file's
 * failure is logged and counted while the others go on; the pass then ends in an error that gives
 * both counts.
 */
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "inbox_fs.h"
#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/crypto/hash.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sync/inbox/inbox_layout.h"
#include "tavik/sync/inbox/inbox_passes.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/syncsafe/transient_names.h"
#include "tavik/vault/envelope_v2.h"

namespace tavik::sync {

namespace {

using foundation::AppError;

struct FoundFile {
  std::filesystem::path path;
  std::string relative;  // below the second-level folder, "/" between components
};

// Size and modification time to the nanosecond. Two equal stamps around the sealing are taken to
// mean that the file was not written meanwhile.
struct Stamp {
  std::int64_t size = 0;
  timespec modified{};
  bool operator==(const Stamp& other) const {
    return size == other.size && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
  }
};

std::expected<Stamp, AppError> stamp_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(foundation::io_error_from(base::IoError::last_os_error()));
  return Stamp{info.st_size, info.st_mtim};
}

// Every file below the folder, depth first; links are never followed.
std::vector<FoundFile> walk(const std::filesystem::path& folder) {
  std::vector<FoundFile> files;
  std::vector<std::pair<std::filesystem::path, std::string>> stack{{folder, ""}};
  while (!stack.empty()) {
    // The entry is moved out before pop_back, which destroys the element, and before the loop
    // pushes more folders onto the same stack.
    auto [current, relative] = std::move(stack.back());
    stack.pop_back();
    for (auto& [name, path] : list_dir_entries(current)) {
      // The first level has no parent text, so a file "b.json" in a folder "a" becomes first "a"
      // and then "a/b.json", with no leading slash.
      std::string child = relative.empty() ? name : fmt::format("{}/{}", relative, name);
      switch (inbox_fs::kind_of(path)) {
        case inbox_fs::Kind::Folder: stack.emplace_back(std::move(path), std::move(child)); break;
        case inbox_fs::Kind::Link: break;
        case inbox_fs::Kind::Missing: break;
        default: files.push_back({std::move(path), std::move(child)}); break;
      }
    }
  }
  // Sorting by path makes the order independent of the stack and of how the directory lists its
  // entries.
  std::sort(files.begin(), files.end(), [](const FoundFile& a, const FoundFile& b) { return a.path < b.path; });
  return files;
}

// Chooses what is sealed under "records". Leftover temporaries pass so that seal_one can remove
// them. The comparison takes the whole relative path: "meta.json" directly in a session's folder
// matches, "old/meta.json" does not.
bool is_record_file(std::string_view second_level, std::string_view relative) {
  if (relative.ends_with(".seal.tmp")) return true;
  if (second_level == "profile") {
    return relative == "contacts.json" || relative == "voices.json" || relative == "tags.json";
  }
  return is_session_id(second_level) && relative == "meta.json";
}

// An empty file counts as sealed and stays empty. The other two tests recognise the forms a sealed
// file can have, which keeps a second run from sealing a file twice.
bool already_sealed(const std::string& content) {
  return content.empty() || content.starts_with("TSE1") || vault::parse_envelope_v2(content);
}

// The result is dropped because the callers already have an earlier error to return.
void drop_temporary(const std::filesystem::path& temporary) { (void)syncsafe::syncsafe_remove_file(temporary); }

std::expected<void, AppError> write_temporary(const std::filesystem::path& temporary,
                                              std::span<const std::uint8_t> bytes) {
  auto file = syncsafe::syncsafe_create(temporary);
  if (!file) return std::unexpected(foundation::io_error_from(file.error()));
  if (auto written = file->write_all(bytes); !written) return std::unexpected(foundation::io_error_from(written.error()));
  // The bytes are synced before the caller renames this file over the plain one, so the rename
  // does not put a copy in place that was still waiting to be written out. After an error a
  // partial file may remain, which the caller drops.
  if (auto synced = file->sync(); !synced) return std::unexpected(foundation::io_error_from(synced.error()));
  if (auto closed = file->close(); !closed) return std::unexpected(foundation::io_error_from(closed.error()));
  return {};
}

// Seals one plain file in place: true when it was sealed, false when it
// was left alone (already sealed, a companion, a temporary).
std::expected<bool, AppError> seal_one(const FoundFile& file, const std::string& context) {
  const std::string name = file.path.filename().string();
  // A temporary found here is left from a run that ended before its rename, so the plain file was
  // not replaced by it. If it has vanished by now, that is as good as removed.
  if (name.ends_with(".seal.tmp")) {
    auto removed = syncsafe::syncsafe_remove_file(file.path);
    if (!removed && !removed.error().is(std::errc::no_such_file_or_directory)) {
      return std::unexpected(foundation::io_error_from(removed.error()));
    }
    return false;
  }
  if (name.ends_with(".plaintext") || syncsafe::is_transient_file_name(name)) return false;

  // The stamp is taken before the read. A write that falls between the two then shows as a
  // difference later, where a stamp taken after the read would hide it.
  const auto before = stamp_of(file.path);
  if (!before) return std::unexpected(before.error());
  auto content = syncsafe::syncsafe_read(file.path);
  if (!content) return std::unexpected(foundation::io_error_from(content.error()));
  if (already_sealed(*content)) return false;

  const auto context_bytes = crypto::as_bytes(context);
  const auto plain = crypto::as_bytes(*content);
  // The context is bound to the envelope: opening it below takes the same bytes again, so the text
  // must be the one that belongs to the file's final place.
  auto sealed = sealfile::seal_envelope_to_content_key(context_bytes, plain);
  if (!sealed) return std::unexpected(AppError::config(fmt::format("seal {}: {}", context, sealed.error().to_string())));

  std::filesystem::path temporary = file.path;
  // The suffix goes after the full name, "meta.json" giving "meta.json.seal.tmp". The temporary
  // lies in the same folder, so the rename stays within one file system.
  temporary += ".seal.tmp";
  if (auto written = write_temporary(temporary, *sealed); !written) {
    drop_temporary(temporary);
    return std::unexpected(written.error());
  }
  // The copy must open at this place and give the very bytes, and the
  // plain file must not have changed meanwhile, before it is replaced.
  auto proven = [&]() -> std::expected<void, AppError> {
    auto back = syncsafe::syncsafe_read(temporary);
    if (!back) return std::unexpected(foundation::io_error_from(back.error()));
    auto opened = sealfile::open_sealed_envelope(context_bytes, crypto::as_bytes(*back));
    if (!opened) return std::unexpected(AppError::config(fmt::format("seal {}: {}", context, opened.error().to_string())));
    if (crypto::sha256(*opened) != crypto::sha256(plain)) {
      return std::unexpected(AppError::config(fmt::format("{}: the sealed copy does not read back as the file", context)));
    }
    const auto after = stamp_of(file.path);
    // A plain file that can no longer be examined counts as changed, and the sealed copy is
    // dropped instead of bringing it back.
    if (!after || !(*after == *before)) {
      return std::unexpected(AppError::config(fmt::format("{} changed while it was sealed", context)));
    }
    return {};
  }();
  if (!proven) {
    drop_temporary(temporary);
    return std::unexpected(proven.error());
  }
  // Up to this step the plain file has only been read. The rename is last because it replaces the
  // only plain copy.
  if (auto renamed = syncsafe::syncsafe_rename(temporary, file.path); !renamed) {
    drop_temporary(temporary);
    return std::unexpected(foundation::io_error_from(renamed.error()));
  }
  return true;
}

}  // namespace

// Returns how many files were sealed; files left alone are not counted. With three sealed and one
// failed the result is an error that says so, yet the three stay sealed and a later run passes
// over them.
std::expected<std::uint64_t, AppError> seal_staged_inbox_files(const std::filesystem::path& root) {
  std::uint64_t sealed = 0;
  std::uint64_t failed = 0;
  for (const std::string_view top : {"sessions", "records"}) {
    for (const std::filesystem::path& device_folder : list_subdirs(root, top)) {
      const std::string device = device_folder.filename().string();
      if (device.empty() || !inbox_fs::is_utf8(device)) continue;
      for (const auto& [second_level, second_path] : list_dir_entries(device_folder)) {
        // Only real folders: a sealed copy written through a planted link
        // would land outside the inbox. Files such as "device" stay alone.
        if (inbox_fs::kind_of(second_path) != inbox_fs::Kind::Folder || !link_free_below(root, second_path)) continue;
        for (const FoundFile& file : walk(second_path)) {
          // Under "sessions" each file found is a candidate; under "records" only those that
          // is_record_file names.
          if (top == "records" && !is_record_file(second_level, file.relative)) continue;
          // For example "records", device "d1", "profile" and "tags.json" give
          // "records/d1/profile/tags.json".
          const std::string context = fmt::format("{}/{}/{}/{}", top, device, second_level, file.relative);
          auto outcome = seal_one(file, context);
          if (!outcome) {
            TAVIK_LOG_WARN(log_target::INBOX, "sync: inbox seal {}/{}: {}", second_level, file.relative,
                           foundation::display_app_error(outcome.error()));
            ++failed;
          } else if (*outcome) {
            ++sealed;
          }
        }
      }
    }
  }
  if (failed > 0) {
    return std::unexpected(AppError::config(fmt::format("{} staged file(s) did not seal ({} sealed)", failed, sealed)));
  }
  return sealed;
}

}  // namespace tavik::sync
