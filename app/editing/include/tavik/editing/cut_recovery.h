#pragma once
// What a split or truncation the process did not live through left in the
// sessions folder, dealt with at the next start: each cut's work folder
// (".cut-trash-<pid>-<n>") holds its journal, which says whether the cut
// had reached its commit. One that had is finished: the new session is
// published, the prepared files take their places, what the cut removes
// goes. One that had not is taken back: its stage folder
// (".<id>-<pid>-<n>.splitting") and prepared files go and the session stays
// as it was. A work folder without a journal (the journal goes last once a
// cut has landed) and a stage folder no journal names are removed.
//
//   editing::finish_interrupted_cuts(foundation::sessions_path(profile));
//
// Thread contract: call once at start-up, before anything can cut a
// session; blocking file work. It needs no keys: it only renames and
// removes. What it cannot do is logged and left for the next start.

#include <filesystem>

namespace tavik::editing {

void finish_interrupted_cuts(const std::filesystem::path& sessions_root);

}  // namespace tavik::editing
