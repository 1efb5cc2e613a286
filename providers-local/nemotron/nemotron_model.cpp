/*
 * Builds a NemotronModel from a folder, stopping at the first problem and returning it as a
 * NemotronError. The token table is read and checked first, then the encoder is opened and its
 * metadata compared, and the decoder and joiner follow, so a folder of the wrong kind is refused
 * before all three graphs are loaded. Each graph goes through the same two steps:
 * nemotron_session_builder makes its options and commit_model_session opens its file with them.
 * nemotron_load_task is the entry that picks the thread count from the machine.
 */
#include "nemotron/nemotron_model.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include "log_targets.h"
#include "tavik/base/debug_text.h"
#include "tavik/base/log.h"
#include "tavik/base/processors.h"
#include "tavik/providers_local/ort/session_options.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::providers_local::nemotron {

namespace {

// The developer form of an optional text: None, or Some("…").
std::string optional_debug(const std::optional<std::string>& value) {
  return value ? "Some(" + base::debug_quote(*value) + ")" : "None";
}

// Compares as text, so "65" passes but "065" would not. A failed lookup gives Ort, while an absent
// key or another value gives Mismatch; the first key that fails ends the check.
std::expected<void, NemotronError> check_encoder_metadata(const ort::ModelSession& encoder) {
  for (const auto& [key, required] : REQUIRED_ENCODER_METADATA) {
    auto value = encoder.metadata_value(key);
    if (!value) return std::unexpected(NemotronError::Ort{value.error()});
    if (!*value || **value != required) {
      return std::unexpected(NemotronError::Mismatch{
          fmt::format("encoder metadata {} = {}, expected {}", key, optional_debug(*value), required)});
    }
  }
  return {};
}

}  // namespace

// The position of a row becomes the token id; the number after the last space is cut off without
// being compared. An empty row still yields an empty token, so later ids do not shift. For
// example, "a 0\r\nb c 1\n" gives "a" and "b c".
std::vector<std::string> token_texts(std::string_view text) {
  std::vector<std::string> tokens;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string_view row = text.substr(0, newline);
    if (newline != std::string_view::npos && row.ends_with('\r')) row.remove_suffix(1);
    // Searching from the end keeps spaces that belong to the token: "  3" gives one space, and "
    // 3" gives an empty text.
    const auto space = row.rfind(' ');
    tokens.emplace_back(space == std::string_view::npos ? row : row.substr(0, space));
    if (newline == std::string_view::npos) break;
    text.remove_prefix(newline + 1);
  }
  return tokens;
}

std::expected<Ort::SessionOptions, NemotronError> nemotron_session_builder(bool background_threads,
                                                                           std::size_t intra_threads) {
  auto options = ort::make_session_options(
      {.intra_threads = intra_threads,
       .worker_threads = background_threads ? ort::WorkerThreads::Background : ort::WorkerThreads::Runtime});
  if (!options) return std::unexpected(NemotronError::Ort{options.error()});
  return std::move(*options);
}

std::expected<ort::ModelSession, NemotronError> commit_model_session(const Ort::SessionOptions& options,
                                                                     const std::filesystem::path& file) {
  struct stat metadata {};
  // The stat call comes first so that a file that cannot be reached is reported with the system's
  // reason. The error has to be read right after it, before another call can overwrite it.
  if (::stat(file.c_str(), &metadata) != 0) {
    return std::unexpected(NemotronError::Load{file, base::IoError::last_os_error().to_string()});
  }
  auto session = ort::ModelSession::create_from_file(options, file);
  if (!session) return std::unexpected(NemotronError::Load{file, session.error()});
  return std::move(*session);
}

std::expected<NemotronModel, NemotronError> load_nemotron_model(const std::filesystem::path& folder,
                                                                const NemotronLoadOptions& options) {
  const auto tokens_path = folder / "tokens.txt";
  auto text = syncsafe::syncsafe_read_to_string(tokens_path);
  if (!text) return std::unexpected(NemotronError::Load{tokens_path, text.error().to_string()});
  std::vector<std::string> tokens = token_texts(*text);
  // The size test must come first: it guards the access to tokens[BLANK_ID]. With exactly 1025
  // rows, index 1024 is the last row, which must be the blank.
  if (tokens.size() != TOKEN_ROWS || tokens[BLANK_ID] != "<blk>") {
    // With 1024 rows or fewer there is no row 1024 to quote, so the message shows None.
    const std::optional<std::string> blank_row =
        tokens.size() > BLANK_ID ? std::optional<std::string>(tokens[BLANK_ID]) : std::nullopt;
    return std::unexpected(
        NemotronError::Mismatch{fmt::format("tokens.txt has {} rows (blank row {}), expected {} ending in <blk>",
                                            tokens.size(), optional_debug(blank_row), TOKEN_ROWS)});
  }

  TAVIK_LOG_INFO(log_target::MODEL, "nemotron: loading encoder ({} threads)", options.intra_threads);
  auto encoder_options = nemotron_session_builder(options.background_threads, options.intra_threads);
  if (!encoder_options) return std::unexpected(encoder_options.error());
  auto encoder = commit_model_session(*encoder_options, folder / "encoder.int8.onnx");
  if (!encoder) return std::unexpected(encoder.error());
  // Checked before the other two graphs are opened, so a mismatched encoder costs no further
  // loading. On this and later error returns the sessions already opened are released by their
  // destructors.
  if (auto checked = check_encoder_metadata(*encoder); !checked) return std::unexpected(checked.error());

  // The decoder and the joiner each get one intra-op thread whatever options.intra_threads says;
  // only the background setting is shared with the encoder.
  auto decoder_options = nemotron_session_builder(options.background_threads, 1);
  if (!decoder_options) return std::unexpected(decoder_options.error());
  auto decoder = commit_model_session(*decoder_options, folder / "decoder.onnx");
  if (!decoder) return std::unexpected(decoder.error());

  auto joiner_options = nemotron_session_builder(options.background_threads, 1);
  if (!joiner_options) return std::unexpected(joiner_options.error());
  auto joiner = commit_model_session(*joiner_options, folder / "joiner.onnx");
  if (!joiner) return std::unexpected(joiner.error());

  return NemotronModel{std::move(*encoder), std::move(*decoder), std::move(*joiner), std::move(tokens)};
}

std::size_t live_encoder_threads(std::optional<unsigned> logical_processors) {
  if (!logical_processors) return 2;
  // Integer division: 11 processors give 2 threads, 12 to 15 give 3, 16 give 4, and 64 give 16,
  // which the last line cuts to 4.
  const std::size_t threads = *logical_processors < 12 ? 2 : *logical_processors / 4;
  return std::min<std::size_t>(threads, 4);
}

std::expected<NemotronModel, NemotronError> nemotron_load_task(const std::filesystem::path& folder) {
  return load_nemotron_model(folder, {live_encoder_threads(base::allowed_processors()), false});
}

}  // namespace tavik::providers_local::nemotron
