#pragma once
// A session as one Markdown document (title, date and length, summary,
// chapters, notes, transcript), and the plain text save the page uses to
// put such a document where the user chose.
//
//   std::string doc = TRY(export_session_markdown(state, "tavik-1700000000"));
//   TRY(save_text_file("/home/ana/Meeting.md", doc));
//
// Thread contract: any thread; blocking file work (the commands run them
// on blocking tasks).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/foundation/app_error.h"
#include "tavik/foundation/app_state.h"

namespace tavik::library {

// The document. Errors: VaultLocked while no content key is held (the
// vault is locked) or the folder's key cannot be had; Config "invalid
// session id: {id}" unless the id is 1 to 255 of A-Z a-z 0-9 . _ - not
// starting with "."; SessionNotFound when no such folder exists.
std::expected<std::string, foundation::AppError> export_session_markdown(const foundation::AppState& state,
                                                                         std::string_view session_id);

// Writes the text to the path: the parent folder is made when missing, and
// the text goes to a temporary file beside the target that is renamed over
// it, so an existing file is never left cut short. Errors: Config "create
// parent dir: {error}", "write: {error}".
std::expected<void, foundation::AppError> save_text_file(const std::filesystem::path& path, std::string_view contents);

// The file's text when it reads, is UTF-8 and is not blank (untrimmed).
std::optional<std::string> read_nonblank_session_text(const std::filesystem::path& folder, std::string_view name);

// The text without a leading "# " title line (white space before it skipped).
std::string_view strip_leading_title_line(std::string_view text);

// Every heading of levels 1 to 5 one level deeper ("# A" becomes "## A");
// CR LF line ends become LF.
std::string demote_markdown_headings(std::string_view text);

}  // namespace tavik::library
