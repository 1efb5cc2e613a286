#pragma once
// One model folder of a program's resource folder fetched from the table:
// each file that is not in place (a regular file of its exact size) is
// downloaded over https into a staging folder beside the model folder
// ("models/.<folder>.incoming"), resumed from what an interrupted run
// left there, checked against its size and SHA-256, then checked as a
// model by the program's own loading code (model_io.h), and only then
// renamed under its final name. A file that fails a check is removed, so
// nothing half-written or unchecked is ever found under a final name; a
// folder whose files are all in place is left alone without a request.
//
// Thread contract: blocks for the downloads and checks; the callbacks run
// on the calling thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "tavik/model_fetch/model_table.h"
#include "tavik/providers_http/model_download.h"

namespace tavik::model_fetch {

enum class FetchOutcome : std::uint8_t { AlreadyInPlace, Fetched };

enum class FailureKind : std::uint8_t {
  Unreachable,  // the host could not be reached (offline, wrong address)
  Download,     // the host refused the request or the transfer broke off
  Refused,      // a file arrived but failed its size, digest or model check
  Local,        // the table or the destination would not serve
};

struct FetchFailure {
  FailureKind kind = FailureKind::Local;
  std::string text;
};

struct FetchSettings {
  // The folder that holds the program; the models go to its "models/".
  std::filesystem::path program_dir;
  providers_http::DownloadTransport transport;
  // One line for the user, without its line end.
  std::function<void(const std::string&)> say;
  // Bytes of `row` downloaded so far (resumed bytes included).
  std::function<void(const ModelSource& row, std::uint64_t bytes)> progress;
};

// "<program_dir>/models/<folder>" and its staging sibling.
std::filesystem::path model_folder_path(const std::filesystem::path& program_dir, std::string_view folder);
std::filesystem::path staging_folder_path(const std::filesystem::path& program_dir, std::string_view folder);

// Fetches the rows of `table` whose folder is `folder`.
std::expected<FetchOutcome, FetchFailure> fetch_model_folder(std::span<const ModelSource> table,
                                                             std::string_view folder, const FetchSettings& settings);

}  // namespace tavik::model_fetch
