/*
 * Takes the rows of one folder through four stages: find the files that are not in place, download
 * them into staging, check the folder there as a model, and rename the checked files into the
 * target. Nothing but the disk carries state from one run to the next: sizes and digests tell a
 * later run what is left to do. The first stage that fails ends the run with a FetchFailure, whose
 * kind sorts the cause and whose text is meant for the user. The model check has to see the files
 * side by side, so no rename happens before all downloads are done.
 */
#include "tavik/model_fetch/fetch_folder.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "tavik/model_fetch/model_io.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::model_fetch {

namespace fs = std::filesystem;

namespace {

// Compares type and length only and reads no contents, so a folder that is in place costs no
// hashing. A missing file gives false, not an exception.
bool in_place(const fs::path& path, std::uint64_t size) {
  std::error_code error;
  if (!fs::is_regular_file(path, error) || error) return false;
  const std::uintmax_t length = fs::file_size(path, error);
  return !error && length == size;
}

// Counts in decimal megabytes: 1500000 bytes give "1.5 MB".
std::string megabytes(std::uint64_t bytes) { return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1e6); }

void remove_if_there(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

FetchFailure local(std::string text) { return {FailureKind::Local, std::move(text)}; }

// The first match decides the kind: a pin mismatch is Refused, a host out of reach is Unreachable,
// and the rest is Download.
FetchFailure download_failure(const ModelSource& row, const fs::path& part, const providers_http::DownloadError& error) {
  const std::string text = error.to_string();
  if (providers_http::is_pin_mismatch(text)) {
    return {FailureKind::Refused,
            row.file + " from " + row.url + " is not the file the table pins (" + text + "); nothing of it was kept"};
  }
  if (error.unreachable) {
    // Cutting off the scheme relies on the table's rule that addresses are https. Without a slash
    // after the host, find gives npos and substr takes all that is left.
    const std::string_view rest = std::string_view(row.url).substr(std::string_view("https://").size());
    const std::string host(rest.substr(0, rest.find('/')));
    return {FailureKind::Unreachable, "cannot reach " + host + " (" + (error.chain.empty() ? text : error.chain.back()) +
                                          "); check the network connection, or the address in the table"};
  }
  std::string failure = row.file + " could not be fetched: " + text;
  std::error_code ignored;
  // Resuming is promised only when a part file exists and holds at least one byte.
  if (const std::uintmax_t kept = fs::file_size(part, ignored); !ignored && kept > 0) {
    failure += "; the " + megabytes(kept) + " that arrived are kept and the next run resumes from there";
  }
  return {FailureKind::Download, std::move(failure)};
}

// A file staged by an earlier run that ended before the model check: kept
// when it still has its pinned digest.
bool staged_earlier(const ModelSource& row, const fs::path& staged) {
  // The size is compared first because the digest has to read the whole file. A file of the right
  // size whose digest differs or cannot be computed is removed.
  if (!in_place(staged, row.size)) return false;
  auto digest = providers_http::sha256_file(staged);
  if (digest && *digest == row.sha256) return true;
  remove_if_there(staged);
  return false;
}

std::expected<void, FetchFailure> download_row(const ModelSource& row, const fs::path& staging,
                                               const FetchSettings& settings) {
  const fs::path staged = staging / row.file;
  if (staged_earlier(row, staged)) {
    settings.say("  " + row.file + ": downloaded and verified earlier");
    return {};
  }
  // staged_earlier leaves a file of the wrong size where it is, so the name is cleared here before
  // the download.
  remove_if_there(staged);
  settings.say("  " + row.file + ": " + megabytes(row.size) + " (" + row.licence + ") from " + row.url);
  providers_http::DownloadOptions options;
  options.progress = [&](std::uint64_t bytes, std::optional<std::uint64_t>) {
    // `progress` may be left empty, but `say` is called without a test and must be set.
    if (settings.progress) settings.progress(row, bytes);
  };
  // The part file has a fixed name, so the next run finds it and can resume from it.
  const fs::path part = staging / (row.file + ".part");
  auto got = providers_http::download_model_file(row.url, part, staged, row.size, row.sha256, options,
                                                 settings.transport);
  if (!got) return std::unexpected(download_failure(row, part, got.error()));
  return {};
}

// Puts a checked file under its final name: its bytes flushed first, so a
// power cut after the rename cannot leave a short file there.
std::expected<void, FetchFailure> move_into_place(const fs::path& staged, const fs::path& final_path) {
  auto file = syncsafe::syncsafe_open(staged);
  if (!file) return std::unexpected(local("open " + staged.string() + ": " + file.error().to_string()));
  if (auto synced = file->sync(); !synced) {
    return std::unexpected(local("flush " + staged.string() + ": " + synced.error().to_string()));
  }
  (void)file->close();
  // If this fails, the file stays in staging, where staged_earlier accepts it on the next run.
  if (auto renamed = syncsafe::syncsafe_rename_durable(staged, final_path); !renamed) {
    return std::unexpected(local("rename " + staged.string() + " -> " + final_path.string() + ": " +
                                 renamed.error().to_string()));
  }
  return {};
}

}  // namespace

fs::path model_folder_path(const fs::path& program_dir, std::string_view folder) {
  return program_dir / "models" / std::string(folder);
}

// Folder names in the table cannot begin with ".", so a staging folder never shares its name with
// a model folder.
fs::path staging_folder_path(const fs::path& program_dir, std::string_view folder) {
  return program_dir / "models" / ("." + std::string(folder) + ".incoming");
}

std::expected<FetchOutcome, FetchFailure> fetch_model_folder(std::span<const ModelSource> table,
                                                             std::string_view folder, const FetchSettings& settings) {
  const std::vector<ModelSource> rows = rows_of_folder(table, folder);
  // Without this check an unknown folder would leave `fresh` empty and be reported as already in
  // place.
  if (rows.empty()) return std::unexpected(local("the table has no row for models/" + std::string(folder)));
  std::error_code error;
  // The program folder must exist beforehand; otherwise creating the staging folder below would
  // also create a mistyped path.
  if (!fs::is_directory(settings.program_dir, error)) {
    return std::unexpected(local(settings.program_dir.string() + " is not a folder"));
  }
  const fs::path target = model_folder_path(settings.program_dir, folder);
  const fs::path staging = staging_folder_path(settings.program_dir, folder);

  // Names the files this run has to fetch; the later steps go by it. With two rows and one file in
  // place it holds one name, and the message says "fetching 1 of 2".
  std::vector<std::string> fresh;
  for (const ModelSource& row : rows) {
    if (!in_place(target / row.file, row.size)) fresh.push_back(row.file);
  }
  if (fresh.empty()) {
    settings.say("models/" + std::string(folder) + ": all " + std::to_string(rows.size()) + " files in place in " +
                 target.string());
    return FetchOutcome::AlreadyInPlace;
  }
  settings.say("models/" + std::string(folder) + ": fetching " + std::to_string(fresh.size()) + " of " +
               std::to_string(rows.size()) + " files into " + target.string());
  if (auto made = syncsafe::syncsafe_create_dir_all(staging); !made) {
    return std::unexpected(local("create " + staging.string() + ": " + made.error().to_string()));
  }
  for (const ModelSource& row : rows) {
    if (std::ranges::find(fresh, row.file) == fresh.end()) continue;
    if (auto got = download_row(row, staging, settings); !got) {
      // Only part files are worth keeping; empty folders are not.
      std::error_code ignored;
      // fs::remove does not delete a folder that still holds something, so part files and finished
      // downloads survive. Staging goes first, as its parent cannot be empty before that.
      fs::remove(staging, ignored);
      fs::remove(staging.parent_path(), ignored);
      return std::unexpected(got.error());
    }
  }

  // The files already in place join the fresh ones, so that a model made of
  // several files is checked whole.
  std::vector<fs::path> links;
  for (const ModelSource& row : rows) {
    if (std::ranges::find(fresh, row.file) != fresh.end()) continue;
    const fs::path link = staging / row.file;
    // A run that was cut short may have left this name behind, and a hard link cannot be made over
    // an existing one.
    remove_if_there(link);
    if (auto linked = syncsafe::syncsafe_hard_link(target / row.file, link); !linked) {
      return std::unexpected(local("link " + (target / row.file).string() + ": " + linked.error().to_string()));
    }
    links.push_back(link);
  }
  settings.say("  checking the model" + std::string(fresh.size() == 1 ? "" : "s") + " with Tavik's own loading code");
  const std::vector<ModelFault> faults = check_model_files(folder, staging, fresh);
  // The links go whether or not the check passed. Removing one leaves the file itself under its
  // name in the target folder.
  for (const fs::path& link : links) remove_if_there(link);
  if (!faults.empty()) {
    std::string text;
    for (const ModelFault& fault : faults) {
      const auto row = std::ranges::find(rows, fault.file, &ModelSource::file);
      const bool removed = std::ranges::find(fresh, fault.file) != fresh.end();
      // Only files fetched in this run are removed; a fault in a file that was already in place is
      // just reported. Fresh files without a fault stay in staging for the next run.
      if (removed) remove_if_there(staging / fault.file);
      if (!text.empty()) text += "; ";
      text += fault.file + (row != rows.end() ? " from " + row->url : std::string()) +
              " is not the model Tavik needs: " + fault.text + (removed ? " (the file was removed)" : "");
    }
    return std::unexpected(FetchFailure{FailureKind::Refused, std::move(text)});
  }

  if (auto made = syncsafe::syncsafe_create_dir_all(target); !made) {
    return std::unexpected(local("create " + target.string() + ": " + made.error().to_string()));
  }
  // If a move fails midway, the files already moved stay in place and the next run fetches only
  // the others.
  for (const std::string& file : fresh) {
    if (auto moved = move_into_place(staging / file, target / file); !moved) return std::unexpected(moved.error());
  }
  (void)syncsafe::syncsafe_remove_dir_all(staging);
  settings.say("models/" + std::string(folder) + ": in place in " + target.string());
  return FetchOutcome::Fetched;
}

}  // namespace tavik::model_fetch
