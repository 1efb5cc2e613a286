#pragma once
// What the day file's writers and its cutting thread share: the sizes at
// which a cut is asked for and how much is held while it runs, and the
// mark of a thread writing to the file.
//
// Thread contract: pure, but for the mark, which is the calling thread's.

#include <chrono>
#include <cstdint>

#include "tavik/foundation/logging.h"

namespace tavik::foundation {

// After a cut that failed, the next is tried no sooner than this.
inline constexpr auto CUT_RETRY = std::chrono::minutes(1);

// The file's size at which a cut is asked for: three quarters of the bound
// leave a quarter for the lines held while it runs.
inline std::uint64_t cut_at(const LogFileBounds& bounds) { return bounds.per_day_bytes / 4 * 3; }
// The records held in memory while a cut runs: a cut file holds about half
// its bound, so they fit beside it.
inline std::uint64_t held_most(const LogFileBounds& bounds) { return bounds.per_day_bytes / 4; }
// Beyond them, the first warning of each kind, up to this.
inline std::uint64_t held_kinds_most(const LogFileBounds& bounds) { return bounds.per_day_bytes / 16; }

// Kept free for the line that counts records left out.
inline constexpr std::uint64_t LEFT_OUT_ROOM = 256;

// Whether this thread is writing a record to the day file or cutting it:
// a line that the writing itself logs (a file operation's retry) must not
// come back in.
bool writing_day_file();

struct WritingDayFile {
  WritingDayFile();
  ~WritingDayFile();
  WritingDayFile(const WritingDayFile&) = delete;
  WritingDayFile& operator=(const WritingDayFile&) = delete;
};

}  // namespace tavik::foundation
