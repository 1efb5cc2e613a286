#pragma once
// Puts a merged voice set into the key vault's content: the voiceprints are
// rebuilt from the merged voices, and what only the desktop keeps of a
// voiceprint (its address and the sessions it was heard in) follows the
// voiceprint into the one it became. Rebuilt voiceprints carry no legacy
// embeddings: the vault's migration made samples of them when it opened.
//
// Pure; any thread. The caller holds the vault's decrypted-keys lock.

#include "tavik/sync/merge/record_merge.h"
#include "tavik/sync/voices_file.h"
#include "tavik/vault/decrypted_keys.h"

namespace tavik::sync {

// Replaces the vault's voiceprints, removal markers, voice tombstones and
// voice-set members with the merged set's. An old voiceprint's address (the
// first present one wins), session ids (each once, in order of first
// appearance) go to the merged voice its id now stands for
// (`redirects`, else its own id); those of a voice that did not survive the
// merge go with it. Voiceprints the vault could not read stay as they were.
void apply_merged_voices(vault::DecryptedKeys& keys, VoicesFile merged, const RedirectMap& redirects);

}  // namespace tavik::sync
