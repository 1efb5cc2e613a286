#pragma once
// Whether an import of a phone session may keep the library session it was
// linked to before: only when that library session still holds a
// microphone track for every chunk the phone's manifest lists.
//
// Pure apart from reading the file system; any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavik::sync {

// `candidate`: the library session the caller would keep linked;
// `same_phone`: the caller's verdict that the folder belongs to this phone;
// `library_session_dir`: that session's folder; `chunk_mic_texts`: the
// "mic_wav_relative" of each chunk of the phone's manifest, in order.
// Gives the candidate when it is present, the verdict is true and, for
// every chunk, "mic.wav" in the folder part of its text is a regular file
// under the library session's folder (joined piece by piece: "..", "."
// and empty pieces are dropped, so no chunk text tests a file outside that
// folder; a link or a directory does not count). None otherwise.
std::optional<std::string> keep_link_if_mics_present(const std::optional<std::string>& candidate, bool same_phone,
                                                     const std::filesystem::path& library_session_dir,
                                                     const std::vector<std::string>& chunk_mic_texts);

}  // namespace tavik::sync
