/*
 * Installs models from the catalogue into a models folder. A Whisper model is a single file,
 * downloaded straight to its place; the Nemotron model and the built-in LLM are folders, filled in
 * a staging folder beside the final one and swapped in once every file is verified. Both ways
 * accept what is already in place and refuse a row without full pins before fetching. An install
 * that broke off goes on from its staged files and part files.
 */
#include "tavik/providers_http/model_install.h"

#include <mutex>
#include <system_error>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/try.h"
#include "tavik/base/utf8.h"
#include "tavik/providers_local/model_files.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::providers_http {

namespace {

std::string path_text(const std::filesystem::path& path) { return base::utf8_lossy(path.native()); }

// Asks about the path itself without following links, so a link to a proper file is not regular
// here. A failed look also counts as no.
bool is_regular(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)) && !ec;
}

std::expected<std::uint64_t, DownloadError> length_of(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(DownloadError::plain(ec.message()));
  return size;
}

// Whether a file already in staging is the file the row pins.
std::expected<bool, DownloadError> staged_file_verified(const std::filesystem::path& path,
                                                        const providers_local::ModelFileEntry& file,
                                                        const DownloadOptions& options) {
  // Nothing there, or a link or folder in its place, is no error: it just means that the file has
  // to be fetched.
  if (!is_regular(path)) return false;
  auto digest = sha256_file(path, options.cancel);
  if (!digest) return std::unexpected(std::move(digest.error()));
  return *digest == file.sha256;
}

// The flag makes worth_retrying_later answer no, since only a changed catalogue could help.
DownloadError refusal(std::string message) {
  DownloadError refused = DownloadError::plain(std::move(message));
  refused.refused = true;
  return refused;
}

// The address of a file of the row, or the failure of a row no host serves.
std::expected<std::string, DownloadError> address_of(const ModelCatalogue& catalogue, const ModelRow& row,
                                                     const providers_local::ModelFileEntry& file) {
  auto address = model_file_address(catalogue, row, file);
  if (!address) return std::unexpected(refusal("no download host serves " + row.id));
  return std::move(*address);
}

// A row that is not pinned whole is refused before anything is fetched or
// staged: each of its files could be anything a host sends.
std::expected<void, DownloadError> require_pins(const ModelRow& row) {
  if (pins_every_file(row)) return {};
  return std::unexpected(refusal(row.id + " has files without a pinned sha256 in the catalogue; "
                                 "a model that cannot be verified is not downloaded"));
}

std::expected<std::filesystem::path, DownloadError> install_staged(const ModelCatalogue& catalogue, const ModelRow& row,
                                                                   const std::filesystem::path& folder,
                                                                   const DownloadOptions& options,
                                                                   const DownloadTransport& transport) {
  const std::filesystem::path final_dir = folder / row.id;
  // In place already (links do not count: a model is files of our own).
  if (auto missing = model_files_missing(row, folder); missing && !*missing) return final_dir;
  // Comes after the look at the installed files, so a model already in place stays usable even
  // when its row lacks pins.
  TRY(require_pins(row));
  // Staging lies in the same folder as the final place, so the swap is a plain rename. It is not
  // emptied first: files verified by an earlier run are kept.
  const std::filesystem::path staging = folder / (row.id + ".staging");
  if (auto made = syncsafe::syncsafe_create_dir_all(folder); !made)
    return std::unexpected(DownloadError::plain(made.error().to_string()));
  if (auto made = syncsafe::syncsafe_create_dir_all(staging); !made)
    return std::unexpected(DownloadError::plain(made.error().to_string()));

  // Progress of the whole model against its one fixed total.
  struct Shared {
    // The caller's callback runs with this mutex held, so it must not call back into the same
    // progress function.
    std::mutex mutex;
    std::function<void(std::uint64_t, std::optional<std::uint64_t>)> callback;
    // Bytes of the files finished so far; the running file's count is added on top for each
    // report.
    std::uint64_t done = 0;
  };
  // Shared ownership lets copies of the progress function outlive this call without pointing at a
  // dead stack frame.
  auto shared = std::make_shared<Shared>();
  shared->callback = options.progress;
  const std::uint64_t total = row.bytes;
  DownloadOptions per_file = options;
  // The total of the single file is dropped in favour of the row's. With files of 100 and 50
  // bytes, 20 bytes into the second one is told as 120 of 150.
  per_file.progress = [shared, total](std::uint64_t bytes, std::optional<std::uint64_t>) {
    std::lock_guard lock(shared->mutex);
    if (shared->callback) shared->callback(shared->done + bytes, total);
  };

  for (const auto& file : row.files) {
    const std::filesystem::path path = staging / file.file_name;
    // A staged file with the right digest is not fetched again, so an install that failed on its
    // third file starts again at that one.
    const bool verified = TRY(staged_file_verified(path, file, options));
    if (!verified) {
      std::filesystem::path part = path;
      // The unfinished download has a name of its own, so a file under its proper name in staging
      // has been through the digest check.
      part += ".part";
      const std::string address = TRY(address_of(catalogue, row, file));
      auto fetched = download_model_file(address, part, path, file.size_bytes, file.sha256, per_file, transport);
      if (!fetched) return std::unexpected(std::move(fetched.error()));
    }
    // The size is read from disk, so files found already verified count towards the progress just
    // like fetched ones.
    const std::uint64_t size = TRY(length_of(path));
    std::lock_guard lock(shared->mutex);
    shared->done += size;
  }
  {
    std::lock_guard lock(shared->mutex);
    if (shared->callback) shared->callback(shared->done, total);
    // From here on a surviving copy of the progress function does nothing, so no report can follow
    // the final one.
    shared->callback = nullptr;
  }
  // The last chance to cancel. Staging stays as it is, so a later install finds each file verified
  // and only has to swap.
  if (options.cancel && options.cancel->load()) {
    return std::unexpected(DownloadError::plain(std::string(DOWNLOAD_CANCELLED)));
  }
  // The old folder is moved aside before the new one goes in, and removed
  // only once the new one is in place: a failed swap leaves the model that
  // was installed.
  const std::filesystem::path aside = folder / (row.id + ".old");
  (void)syncsafe::syncsafe_remove_dir_all(aside);
  std::error_code ec;
  // Looks at the path itself, so even a link whose target is gone counts as something to move
  // aside. Left there, it would stand in the way of the new folder.
  const bool had_old = std::filesystem::exists(std::filesystem::symlink_status(final_dir, ec));
  if (had_old) {
    if (auto moved = syncsafe::syncsafe_rename(final_dir, aside); !moved) {
      return std::unexpected(DownloadError{
          {"rename " + path_text(final_dir) + " -> " + path_text(aside), moved.error().to_string()}, false});
    }
  }
  if (auto renamed = syncsafe::syncsafe_rename(staging, final_dir); !renamed) {
    // Puts the old model back, so a failed swap ends where it began. The new files remain in
    // staging for the next try.
    if (had_old) (void)syncsafe::syncsafe_rename(aside, final_dir);
    return std::unexpected(DownloadError{
        {"rename " + path_text(staging) + " -> " + path_text(final_dir), renamed.error().to_string()}, false});
  }
  if (had_old) (void)syncsafe::syncsafe_remove_dir_all(aside);
  return final_dir;
}

}  // namespace

// Fetches a single file to its final name in the models folder, with no staging, because one
// rename is the whole install.
std::expected<std::filesystem::path, DownloadError> install_whisper_model(const ModelCatalogue& catalogue,
                                                                          std::string_view size,
                                                                          const std::filesystem::path& models,
                                                                          const DownloadOptions& options,
                                                                          const DownloadTransport& transport) {
  const ModelRow* row = whisper_row_for_size(catalogue, size);
  if (row == nullptr || row->files.empty()) {
    return std::unexpected(DownloadError::plain("unknown whisper model size " + std::string(size) +
                                                "; known sizes: " + known_whisper_sizes(catalogue)));
  }
  const auto& file = row->files.front();
  TRY(require_pins(*row));
  const std::filesystem::path destination = models / row->id;
  // Waits while another install or a delete of this model is running, and lasts until the function
  // returns. It is taken before the look at the file, so whoever waited finds what the other one
  // installed and does not fetch it again.
  const auto hold = acquire_model_hold(row->id, HoldPurpose::Install, false);
  std::error_code ec;
  // An empty file is not worth hashing; it is left to be replaced by the download.
  if (is_regular(destination) && std::filesystem::file_size(destination, ec) != 0 && !ec) {
    auto digest = sha256_file(destination);
    if (!digest) return std::unexpected(std::move(digest.error()));
    // A match ends the install without touching the network. Anything else is removed first, so a
    // failed download leaves no wrong file under the model's name.
    if (*digest == file.sha256) return destination;
    (void)syncsafe::syncsafe_remove_file(destination);
  }
  if (auto made = syncsafe::syncsafe_create_dir_all(models); !made) {
    return std::unexpected(DownloadError{{"create models dir " + path_text(models), made.error().to_string()}, false});
  }
  // Appended with += so that the whole name stays: "ggml-base.bin" gives "ggml-base.bin.part".
  std::filesystem::path part = destination;
  part += ".part";
  const std::string address = TRY(address_of(catalogue, *row, file));
  return download_model_file(address, part, destination, file.size_bytes, file.sha256, options, transport);
}

std::expected<std::filesystem::path, DownloadError> install_nemotron_model(const ModelCatalogue& catalogue,
                                                                           const std::filesystem::path& folder,
                                                                           const DownloadOptions& options,
                                                                           const DownloadTransport& transport) {
  const ModelRow* row = find_asr_row(catalogue, NEMOTRON_MODEL_ID);
  if (row == nullptr) return std::unexpected(DownloadError::plain("unknown ASR model " + std::string(NEMOTRON_MODEL_ID)));
  // Covers the whole staged install, since two runs at once would write to the same staging
  // folder.
  const auto hold = acquire_model_hold(row->id, HoldPurpose::Install, false);
  return install_staged(catalogue, *row, folder, options, transport);
}

std::expected<std::filesystem::path, DownloadError> install_builtin_llm(const ModelCatalogue& catalogue,
                                                                        std::string_view id,
                                                                        const std::filesystem::path& folder,
                                                                        const DownloadOptions& options,
                                                                        const DownloadTransport& transport) {
  if (id != BUILTIN_LLM_ID) return std::unexpected(DownloadError::plain("unknown LLM model " + std::string(id)));
  // The folder is what gets installed, but callers are given the path of the model file inside it,
  // from model_path.
  TRY(install_staged(catalogue, catalogue.llm, folder, options, transport));
  // The dereference relies on the llm row having an engine with a path; model_path gives nullopt
  // only for SpeechAnalyzer.
  return *model_path(catalogue.llm, folder);
}

// Moves a built-in model that lies under the shared id to the folder of the catalogue row's own
// id, which saves fetching it again. True means that the folder was moved; each false leaves
// things as they were.
bool adopt_builtin_install_of_shared_id(const ModelCatalogue& catalogue, const std::filesystem::path& folder) {
  const ModelRow& row = catalogue.llm;
  // Both ids name the same folder, so there is nothing to move.
  if (row.id == BUILTIN_LLM_ID) return false;
  const std::filesystem::path shared = folder / BUILTIN_LLM_ID;
  const std::filesystem::path own = folder / row.id;
  // Only into a place that is free: anything there, or a look that fails,
  // leaves both where they are.
  std::error_code ec;
  // Tests the type rather than the error code, because a path that is simply absent may set the
  // code too. A look that fails for another reason gives a different type and ends here.
  if (std::filesystem::symlink_status(own, ec).type() != std::filesystem::file_type::not_found) return false;
  // The folder is moved only when the files this row lists are there, so another model under the
  // shared id is not taken for this one.
  if (!providers_local::all_model_files_present(shared, row.files)) return false;
  if (auto moved = syncsafe::syncsafe_rename(shared, own); !moved) {
    TAVIK_LOG_WARN(log_target::DOWNLOADS, "the built-in model in {} stays there: {}", path_text(shared),
                   moved.error().to_string());
    return false;
  }
  TAVIK_LOG_INFO(log_target::DOWNLOADS, "the built-in model in {} moved to {}", path_text(shared), path_text(own));
  return true;
}

}  // namespace tavik::providers_http
