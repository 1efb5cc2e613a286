#pragma once
// The notice that the list of audio sources may have changed: the page
// refetches its device list on its next use. Sent by the device topology
// thread once per burst of device changes and by the microphone level
// meter's thread when a meter run ends.
//
// Thread contract: any thread.

#include <atomic>
#include <cstdint>
#include <functional>

#include "tavik/finalize/ui_events.h"

namespace tavik::finalize {

// A callback of the application state that takes a boolean, with a state
// word beside it: the callback is called only while the word is zero.
struct DeviceHook {
  std::atomic<std::uint32_t> state{0};
  std::function<void(bool)> callback;
  bool ready() const { return callback && state.load(std::memory_order_acquire) == 0; }
};

// The notice's steps, in order: forget the cached default microphone
// (`clear_resolved_default_mic`, may be empty), emit "audio-sources-changed"
// with a null payload, then call the device hook with true when there is one
// and it is ready. Never fails.
void emit_audio_sources_changed(UiEvents& events, const std::function<void()>& clear_resolved_default_mic,
                                const DeviceHook* device_hook);

}  // namespace tavik::finalize
