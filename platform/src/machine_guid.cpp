/*
 * Reads the machine id as text from the first listed file that holds more than whitespace. A
 * missing, unreadable or blank file moves the search on to the next one, and an empty string means
 * that none had an id. The form of the text is not checked.
 */
#include "tavik/platform/machine_guid.h"

#include <fstream>
#include <iterator>

namespace tavik::platform {

namespace {

// The id is 32 hex digits and a line feed; anything much longer is not one.
constexpr std::streamsize MAX_ID_FILE_BYTES = 4096;

std::string trimmed(std::string text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t begin = 0;
  while (begin < text.size() && space(text[begin])) ++begin;
  std::size_t end = text.size();
  while (end > begin && space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text(static_cast<std::size_t>(MAX_ID_FILE_BYTES), '\0');
  in.read(text.data(), MAX_ID_FILE_BYTES);
  // A file shorter than the limit makes read set the fail bit, which is expected here; gcount
  // still tells how many bytes arrived.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace

std::vector<std::filesystem::path> default_machine_id_files() {
  return {"/etc/machine-id", "/var/lib/dbus/machine-id"};
}

std::string read_machine_guid(const std::vector<std::filesystem::path>& files) {
  for (const auto& file : files) {
    std::string text = trimmed(read_small_file(file));
    if (!text.empty()) return text;
  }
  return {};
}

std::string read_machine_guid() { return read_machine_guid(default_machine_id_files()); }

}  // namespace tavik::platform
