#pragma once
// The microphone's level and mute flag on the audio server.
//
// A level is the source's volume as a slider position, 0.0 … 1.0 (1.0 is
// the server's 100 %); setting one sets every channel to it. Mute uses the
// source's own mute flag, never a level of 0, so the user's level is never
// lost.
//
// MicLevelKeeper makes the program's changes undoable even across a crash:
// before it first changes a microphone's level or mute flag it writes the
// original state into a small record file (atomically), and it restores
// and forgets that state when asked, when it is dropped, or, after a crash,
// at the next start (restore_after_crash). It restores only what it
// changed itself: a microphone the user had muted stays muted.
//
// The microphone is named by its source id (endpoint_id_hash of its
// name). Every call opens a short connection to the server and blocks for
// at most a few seconds; any thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::audio_engine {

// The microphone's level; absent when it cannot be found or read.
std::optional<float> get_mic_endpoint_volume(std::uint32_t id);
// Sets the level (clamped to 0 … 1); false when the microphone cannot be
// found or the server refuses.
bool set_mic_endpoint_volume(std::uint32_t id, float level);
// The mute flag; absent when the microphone cannot be found.
std::optional<bool> get_mic_muted(std::uint32_t id);
bool set_mic_muted(std::uint32_t id, bool muted);

class MicLevelKeeper {
 public:
  // record_file: where the original states live while they are changed
  // (a per-machine file of the profile).
  explicit MicLevelKeeper(std::filesystem::path record_file);
  // Restores what is still changed.
  ~MicLevelKeeper();
  MicLevelKeeper(const MicLevelKeeper&) = delete;
  MicLevelKeeper& operator=(const MicLevelKeeper&) = delete;

  // Start-up: puts back every level and mute flag a previous run left
  // changed, then removes the record. Devices that are gone are skipped
  // (and forgotten); when the server cannot be reached the record stays for
  // the next start. Returns how many states were put back.
  std::size_t restore_after_crash();

  // Sets a level, first recording the original one.
  bool set_level(std::uint32_t id, float level);
  // Puts back the original level of a microphone whose level was changed
  // here; false when there is nothing to put back or it failed.
  bool restore_level(std::uint32_t id);
  // Mutes through the mute flag (recording that it was this program's
  // doing) or unmutes. Unmuting clears only a mute set here; a microphone
  // the user muted stays muted and false is returned.
  bool set_muted(std::uint32_t id, bool muted);
  // Puts back everything changed here.
  void restore_all();

 private:
  struct Original {
    std::string source_name;
    std::optional<float> level;  // the level before the first change
    bool muted_here = false;
  };

  bool save_locked();
  bool restore_locked(std::uint32_t id, bool level, bool mute);

  std::filesystem::path m_record_file;
  std::mutex m_mutex;
  std::map<std::uint32_t, Original> m_changed;
};

// The record file's text for a set of changed microphones, and back; one
// line per microphone: the source name, the original level or "-", and
// "muted" when this program muted it, separated by tabs. Names are
// escaped (\t, \n, \\) so that any name survives.
struct ChangedMic {
  std::string source_name;
  std::optional<float> level;
  bool muted_here = false;
  bool operator==(const ChangedMic&) const = default;
};
std::string format_mic_record(const std::vector<ChangedMic>& mics);
std::vector<ChangedMic> parse_mic_record(std::string_view text);

}  // namespace tavik::audio_engine
