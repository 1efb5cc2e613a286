#pragma once
// What the user chose in native dialogs in this process: the last picked
// file and one picked folder per purpose. Commands that take a folder
// accept only the one recorded for their purpose, so the page cannot name a
// folder the user never chose. Kept in memory only; cleared whenever the
// vault's services stop.
//
// Thread contract: every member and function may be called from any
// thread; the lock is held for one lookup, record or removal at a time.

#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/foundation/app_error.h"

namespace tavik::commands {

inline constexpr std::string_view PICK_PROFILE_NEW = "profile-new";
inline constexpr std::string_view PICK_PROFILE_MOVE = "profile-move";
inline constexpr std::string_view PICK_PROFILE_SWITCH = "profile-switch";
inline constexpr std::string_view PICK_WORKFLOW_OUTPUT = "workflow-output";

class DialogPicks {
 public:
  // Records a folder chosen for a purpose, replacing an earlier one.
  void record_folder(std::string_view purpose, std::filesystem::path folder);
  std::optional<std::filesystem::path> folder(std::string_view purpose) const;
  void forget_folder(std::string_view purpose);

  void record_file(std::filesystem::path file);
  std::optional<std::filesystem::path> file() const;
  void forget_file();

  // Forgets the file and every folder.
  void clear();

 private:
  mutable std::mutex m_mutex;
  std::map<std::string, std::filesystem::path, std::less<>> m_folders;
  std::optional<std::filesystem::path> m_file;
};

// One of the four purposes, exactly; else Config "unknown folder purpose: {}".
std::expected<void, foundation::AppError> check_pick_purpose(std::string_view purpose);

// The folder in canonical form, or as given when it cannot be canonicalised.
std::filesystem::path canonical_or_same(const std::filesystem::path& folder);
// Whether two paths name the same components ("a//b/" equals "a/b").
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

// Succeeds when `folder` (canonicalised) is the folder recorded for the
// purpose; else Config "the folder was not chosen in the folder picker".
// The pick stays recorded.
std::expected<void, foundation::AppError> verify_picked_folder(const DialogPicks& picks, std::string_view purpose,
                                                               const std::filesystem::path& folder);
void forget_picked_folder(DialogPicks& picks, std::string_view purpose);

// Records the audio file chosen in the file picker (canonicalised),
// replacing an earlier one.
void record_picked_audio(DialogPicks& picks, const std::filesystem::path& file);
// Succeeds when `file` (canonicalised) is the recorded audio pick; else
// Config "the audio file was not chosen in the file picker". The pick
// stays recorded.
std::expected<void, foundation::AppError> verify_picked_audio(const DialogPicks& picks,
                                                              const std::filesystem::path& file);
void forget_picked_audio(DialogPicks& picks);
void clear_dialog_picks(DialogPicks& picks);

}  // namespace tavik::commands
