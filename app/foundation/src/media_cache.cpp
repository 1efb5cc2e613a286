#include "tavik/foundation/media_cache.h"

#include <mutex>
#include <optional>

#include "tavik/crypto/secret.h"

namespace tavik::foundation {
namespace {

struct MediaSlot {
  std::mutex mutex;
  std::optional<CachedMedia> media;
};

MediaSlot& slot() {
  static MediaSlot instance;
  return instance;
}

}  // namespace

void hold_media(CachedMedia media) {
  MediaSlot& s = slot();
  std::lock_guard lock(s.mutex);
  s.media = std::move(media);
}

bool media_cache_holds(std::string_view session_id) {
  MediaSlot& s = slot();
  std::lock_guard lock(s.mutex);
  return s.media && s.media->session_id == session_id;
}

void reset_media_cache() {
  std::optional<CachedMedia> dropped;
  {
    MediaSlot& s = slot();
    std::lock_guard lock(s.mutex);
    dropped = std::move(s.media);
    s.media.reset();
  }
  // Decrypted audio does not outlive the vault: the bytes are wiped, not
  // merely handed back to the allocator.
  if (dropped) crypto::secure_zero(dropped->bytes.data(), dropped->bytes.size());
}

}  // namespace tavik::foundation
