#pragma once
// The other programs recording from the microphone. The back end lists the
// processes that hold an active recording stream on the default
// microphone (list_mic_session_processes in the back end's header); this
// header holds the record and the rule that drops this program and its own
// descendants from such a list.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavik::audio_engine {

struct MicSessionProcess {
  // The executable's file name, or "pid " and the id when it cannot be
  // read.
  std::string name;
  std::uint32_t pid = 0;
  bool operator==(const MicSessionProcess&) const = default;
};

// How far a parent chain is followed before an entry is kept anyway.
inline constexpr int MAX_PARENT_STEPS = 64;

// Keeps the entries that are neither `self` nor descended from it, in
// order. `parents` maps a process id to its parent's id (empty when the
// process table could not be read: then only `self` itself is dropped);
// `creation_time` gives a process's start time, absent when unknown. A
// chain stops (and the entry is kept) at an unknown process or time, at a
// parent id of 0 or equal to the child's, after 64 steps, and where the
// recorded parent is younger than the child (its id was reused).
std::vector<MicSessionProcess> drop_own_descendants(
    std::vector<MicSessionProcess> entries, std::uint32_t self, const std::map<std::uint32_t, std::uint32_t>& parents,
    const std::function<std::optional<std::uint64_t>(std::uint32_t)>& creation_time);

}  // namespace tavik::audio_engine
