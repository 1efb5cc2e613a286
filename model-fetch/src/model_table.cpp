/*
 * Reads the tab-separated table of model files into rows, or gives one error text for the first
 * line that does not hold up. read_model_table loads the file and hands its text to
 * parse_model_table, which passes each line that is neither blank nor a comment to parse_row.
 * rows_of_folder then picks one folder's rows out of the result.
 */
#include "tavik/model_fetch/model_table.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "tavik/base/ascii_case.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::model_fetch {

namespace {

constexpr std::size_t FIELDS = 6;

// Refusing slashes and a leading dot rules out names such as "../x" and "..", so a folder or file
// name stays a single path component.
bool is_plain_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  return std::ranges::all_of(name, [](char c) { return base::is_ascii_alnum(c) || c == '.' || c == '_' || c == '-'; });
}

// Empty fields are kept: "a\t\tb" gives "a", "" and "b", and a trailing tab adds an empty last
// field. The views point into the caller's text.
std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

std::expected<ModelSource, std::string> parse_row(std::string_view line) {
  const std::vector<std::string_view> fields = split_tabs(line);
  if (fields.size() != FIELDS) {
    return std::unexpected("want " + std::to_string(FIELDS) + " tab-separated fields, found " +
                           std::to_string(fields.size()));
  }
  ModelSource row{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]), 0, std::string(fields[4]),
                  std::string(fields[5])};
  if (!is_plain_name(row.folder)) return std::unexpected("folder \"" + row.folder + "\" is not a plain name");
  if (!is_plain_name(row.file)) return std::unexpected("file name \"" + row.file + "\" is not a plain name");
  if (!row.url.starts_with("https://") || row.url.size() == 8) {
    return std::unexpected("the address of " + row.file + " is not an https address");
  }
  const std::string_view size = fields[3];
  const auto parsed = std::from_chars(size.data(), size.data() + size.size(), row.size);
  // from_chars stops at the first character that is no digit, so "12MB" parses as 12 and is caught
  // by the end pointer. A number too large for the field sets ec.
  if (size.empty() || parsed.ec != std::errc() || parsed.ptr != size.data() + size.size() || row.size == 0) {
    return std::unexpected("size \"" + std::string(size) + "\" of " + row.file + " is not a positive number");
  }
  // Lowered before the check, so a digest in capitals is accepted and the row holds it in lower
  // case.
  row.sha256 = base::ascii_lowered(row.sha256);
  if (row.sha256.size() != 64 || !std::ranges::all_of(row.sha256, [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
      })) {
    return std::unexpected("the SHA-256 of " + row.file + " is not 64 hex digits");
  }
  if (row.licence.empty()) return std::unexpected("the licence of " + row.file + " is empty");
  return row;
}

}  // namespace

std::expected<std::vector<ModelSource>, std::string> parse_model_table(std::string_view text) {
  std::vector<ModelSource> rows;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Counted before blank and comment lines are skipped, so the number in an error matches the
    // line in the file.
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    auto row = parse_row(line);
    if (!row) return std::unexpected("line " + std::to_string(number) + ": " + row.error());
    // Folder and file together make the key: voiceprints and embeddings can both have a
    // model.onnx.
    const bool twice = std::ranges::any_of(
        rows, [&](const ModelSource& other) { return other.folder == row->folder && other.file == row->file; });
    if (twice) {
      return std::unexpected("line " + std::to_string(number) + ": " + row->folder + "/" + row->file +
                             " is named twice");
    }
    rows.push_back(std::move(*row));
  }
  return rows;
}

std::expected<std::vector<ModelSource>, std::string> read_model_table(const std::filesystem::path& path) {
  auto text = syncsafe::syncsafe_read_to_string(path);
  if (!text) return std::unexpected(path.string() + ": " + text.error().to_string());
  auto rows = parse_model_table(*text);
  if (!rows) return std::unexpected(path.string() + ": " + rows.error());
  return rows;
}

std::vector<ModelSource> rows_of_folder(std::span<const ModelSource> table, std::string_view folder) {
  std::vector<ModelSource> rows;
  std::ranges::copy_if(table, std::back_inserter(rows), [&](const ModelSource& row) { return row.folder == folder; });
  return rows;
}

}  // namespace tavik::model_fetch
