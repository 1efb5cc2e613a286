/*
 * Walks a folder tree and rebuilds its regular files under a destination, choosing how to carry
 * each by what opening it reports, not by its name. copy_chunk_folder drives the walk and
 * carry_file picks resealing or linking. The first error ends the work, and files carried before
 * it stay in the destination.
 */
#include "stage_copy.h"

#include <fmt/format.h>

#include "tavik/base/try.h"
#include "tavik/sealfile/sealing_pass.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::editing {

namespace fs = std::filesystem;

namespace {

base::IoResult<bool> is_sealed(const fs::path& path) {
  // A failed open goes back as an error, so a file that cannot be opened is never taken for plain.
  auto opened = sealfile::open_session_file_read(path);
  if (!opened) return std::unexpected(opened.error());
  return opened->kind != sealfile::FileKind::Plain;
}

// Errors a hard link meets where the data itself is fine: another file
// system, one without links, a link count at its limit.
bool cannot_link_here(const base::IoError& error) {
  return error.is(std::errc::cross_device_link) || error.is(std::errc::operation_not_permitted) ||
         error.is(std::errc::operation_not_supported) || error.is(std::errc::too_many_links);
}

base::IoResult<void> copy_plain(const fs::path& from, const fs::path& to) {
  auto linked = syncsafe::syncsafe_hard_link(from, to);
  // Only a refusal to link falls through to the copy; another error, such as a full disk, goes
  // back as it is.
  if (linked || !cannot_link_here(linked.error())) return linked;
  auto bytes = syncsafe::syncsafe_read(from);
  if (!bytes) return std::unexpected(bytes.error());
  return syncsafe::syncsafe_write_durable(to, *bytes);
}

base::IoResult<void> carry_file(const fs::path& from, const fs::path& to) {
  if (auto made = syncsafe::syncsafe_create_dir_all(to.parent_path()); !made) return made;
  const bool sealed = TRY(is_sealed(from));
  return sealed ? sealfile::reseal_session_file(from, to) : copy_plain(from, to);
}

}  // namespace

EditResult<void> copy_chunk_folder(const fs::path& source, const fs::path& destination) {
  const auto failed = [&](const base::IoError& error) {
    return AppError::io(fmt::format("move {} -> {}: {}", source.string(), destination.string(), error.to_string()));
  };
  if (auto made = syncsafe::syncsafe_create_dir_all(destination); !made) return std::unexpected(failed(made.error()));
  std::error_code listing;
  fs::recursive_directory_iterator entry(source, fs::directory_options::none, listing);
  for (; !listing && entry != fs::recursive_directory_iterator(); entry.increment(listing)) {
    std::error_code status_error;
    // Asks about the entry itself, not a link's target. Folders are passed over too: carry_file
    // makes them for the files inside, so an empty subfolder is not recreated.
    const fs::file_status status = entry->symlink_status(status_error);
    if (status_error) return std::unexpected(failed(base::IoError::from_os(status_error.value())));
    if (status.type() != fs::file_type::regular) continue;
    const fs::path relative = entry->path().lexically_relative(source);
    if (auto copied = carry_file(entry->path(), destination / relative); !copied) {
      return std::unexpected(failed(copied.error()));
    }
  }
  // A failed listing ends the loop just as a finished one does; without this check a partial copy
  // would pass as success.
  if (listing) return std::unexpected(failed(base::IoError::from_os(listing.value())));
  return {};
}

}  // namespace tavik::editing
