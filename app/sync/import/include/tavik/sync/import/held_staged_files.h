#pragma once
// Which staged files of a phone session an import record holds: files whose
// plaintext digests the record keeps under their content names, so that
// staging them again brings nothing the library lacks. Nothing here reads a
// file's time: a clock stepped back or forth changes no answer.
//
//   manifest.json, transcript.json, speakers.json, notes.json,
//   live_transcript.jsonl    held when "content." + name in the record is
//                            the digest of the opened file (for speakers
//                            also "rejected.content.speakers": set aside)
//   the audio chunks         held together, when the manifest is held, every
//                            chunk it names is staged and their audio digest
//                            is the record's "audio"
//   "<name>.plaintext"       goes with the file it describes (held when that
//                            is held or not staged)
//   anything else            never held
//
// Thread contract: any thread; blocking file I/O; no locks. The digests are
// taken without any hold, so that no phone's store waits for them; a
// caller that removes what it is told first holds the stores off
// (staged_removal.h) and, under that hold, checks with
// staged_files_unchanged that the folder is still what was judged.

#include <string>
#include <vector>

#include "tavik/sync/import/staged_inputs.h"
#include "tavik/sync/inbox/inbox_records.h"
#include "tavik/sync/inbox/staged_removal.h"

namespace tavik::sync {

struct StagedFilesHeld {
  std::vector<std::string> held;      // staged names the record holds, sorted
  std::vector<std::string> not_held;  // every other staged name, sorted
  // The content names beside the manifest and the audio that the record
  // holds but that are not staged, in the order transcript, speakers,
  // notes, live_transcript.
  std::vector<std::string> not_staged;
  bool manifest_held = false;
  // Every staged entry as it was before any was read.
  StagedStamps stamps;
};

StagedFilesHeld staged_files_held(const StagedSessionView& view, const TextMap& record);

// The staged folder holds the same entries as when `judged` was made, none
// written or replaced since.
bool staged_files_unchanged(const StagedSessionView& view, const StagedFilesHeld& judged);

}  // namespace tavik::sync
