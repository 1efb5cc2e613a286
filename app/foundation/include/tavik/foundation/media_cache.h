#pragma once
// The media slot: the one place where decrypted session audio may be kept
// in memory between two requests of the page's player. Whatever it holds
// was readable only while the vault was open, so it is emptied whenever
// the vault closes or is reset, and whenever a media request is refused
// because the vault is locked.
//
// Thread contract: any thread; the slot is guarded by its own mutex.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::foundation {

// Decrypted audio of one session file.
struct CachedMedia {
  std::string session_id;
  std::vector<std::uint8_t> bytes;
};

// Puts audio into the slot, replacing what it held.
void hold_media(CachedMedia media);
// True while the slot holds audio of this session.
bool media_cache_holds(std::string_view session_id);
// Empties the slot.
void reset_media_cache();

}  // namespace tavik::foundation
