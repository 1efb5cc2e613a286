#include "tavik/finalize/audio_sources_notice.h"

namespace tavik::finalize {

void emit_audio_sources_changed(UiEvents& events, const std::function<void()>& clear_resolved_default_mic,
                                const std::function<void(bool)>& device_hook) {
  if (clear_resolved_default_mic) clear_resolved_default_mic();
  events.emit("audio-sources-changed", "null");
  // Before the application state exists there is no hook to tell.
  if (device_hook) device_hook(true);
}

}  // namespace tavik::finalize
