#pragma once
// The notice that the list of audio sources may have changed: the page
// refetches its device list on its next use. Sent by the device topology
// thread once per burst of device changes and by the microphone level
// meter's thread when a meter run ends.
//
// Thread contract: any thread.

#include <functional>

#include "tavik/finalize/ui_events.h"

namespace tavik::finalize {

// The notice's steps, in order: forget the cached default microphone
// (`clear_resolved_default_mic`, may be empty), emit "audio-sources-changed"
// with a null payload, then call the application state's device hook with
// true. The hook is empty before the application state exists; the
// application's hook does nothing until its notifier is installed (this
// machine's settings, with their device list, are sent to the page again).
// Never fails.
void emit_audio_sources_changed(UiEvents& events, const std::function<void()>& clear_resolved_default_mic,
                                const std::function<void(bool)>& device_hook);

}  // namespace tavik::finalize
