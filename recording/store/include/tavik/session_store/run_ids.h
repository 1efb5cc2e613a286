#pragma once
// Diarization runs: a session's first run id, and a new run when the
// session is diarized again, carrying the names of the clusters that stay.
//
//   std::optional<std::string> made = TRY(ensure_diarization_run(folder));   // none: it had one
//   std::string run = TRY(start_diarization_run(folder, kept_clusters));
//
// Thread contract: any thread; both take the session meta lock for their
// whole work (the caller must not hold it) and block on file I/O.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "tavik/base/io_error.h"
#include "tavik/session_store/recording_error.h"

namespace tavik::session_store {

// A new run id: a random version-4 UUID in its 36-character lower-case
// form, from the operating system's cryptographic random source. Error:
// the source failed ("could not retrieve random bytes for uuid: ...").
base::IoResult<std::string> make_run_id();

// Gives a session with a manifest and no run id its first run id
// (recorded in speakers.json or the manifest) and, when meta.json exists
// without names under it, copies the manifest's speaker names there.
// None when the session already has a run id (also "legacy") or has no
// manifest file. A failed random source is an Io error naming the folder.
RecordingResult<std::optional<std::string>> ensure_diarization_run(const std::filesystem::path& folder);

// Starts a new run: records its id and carries the names of the kept
// clusters of the previous run over to it in meta.json (the previous
// run's entry stays). Returns the new run id.
RecordingResult<std::string> start_diarization_run(const std::filesystem::path& folder,
                                                   std::span<const std::uint32_t> kept_clusters);

// Test seam: replaces the random source for run ids on every thread while
// it lives. Not nestable.
using RunIdRandom = std::function<base::IoResult<void>(std::span<std::uint8_t> out)>;
class ScopedRunIdRandom {
 public:
  explicit ScopedRunIdRandom(RunIdRandom source);
  ~ScopedRunIdRandom();
  ScopedRunIdRandom(const ScopedRunIdRandom&) = delete;
  ScopedRunIdRandom& operator=(const ScopedRunIdRandom&) = delete;
};

}  // namespace tavik::session_store
