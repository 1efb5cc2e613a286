#include "tavik/sync/import/phone_session_link.h"

#include <system_error>

#include "tavik/sealfile/session_location.h"
#include "tavik/sync/import/staged_inputs.h"

namespace tavik::sync {
namespace {

bool is_plain_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular;
}

}  // namespace

std::optional<std::string> keep_link_if_mics_present(const std::optional<std::string>& candidate, bool same_phone,
                                                     const std::filesystem::path& library_session_dir,
                                                     const std::vector<std::string>& chunk_mic_texts) {
  if (!candidate || !same_phone) return std::nullopt;
  for (const std::string& text : chunk_mic_texts) {
    // The text comes from the phone: it is joined piece by piece so that
    // "../" cannot make the check look at a file outside the folder.
    if (!is_plain_file(sealfile::path_join(library_session_dir, chunk_wav_name(text)))) return std::nullopt;
  }
  return candidate;
}

}  // namespace tavik::sync
