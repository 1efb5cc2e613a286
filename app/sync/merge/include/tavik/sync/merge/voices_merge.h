#pragma once
// The two-way merge of the desktop's voice set with a paired phone's. Two
// voices of different ids are one when both are linked to the same contact;
// the survivor takes the union of their samples (by where each sample came
// from, the newer copy of a sample winning). Removal markers of both sides
// are united and prune the samples they cover; the result is in canonical
// form.
//
// Pure; any thread.

#include "tavik/sync/merge/record_merge.h"
#include "tavik/sync/voices_file.h"

namespace tavik::sync {

// The desktop's set first: it wins ties. Neither argument is changed.
GroupMergeResult<VoicesFile> merge_voices(const VoicesFile& local, const VoicesFile& phone);

}  // namespace tavik::sync
