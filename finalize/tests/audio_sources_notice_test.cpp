#include "tavik/finalize/audio_sources_notice.h"

#include <gtest/gtest.h>

#include "recorded_events.h"

namespace tavik::finalize {
namespace {

using Event = std::pair<std::string, std::string>;

TEST(AudioSourcesNotice, WithoutApplicationStateTheEventIsStillEmitted) {
  test::RecordedEvents events;
  int cleared = 0;
  emit_audio_sources_changed(
      events, [&] { ++cleared; }, nullptr);
  EXPECT_EQ(cleared, 1);
  EXPECT_EQ(events.events(), (std::vector<Event>{{"audio-sources-changed", "null"}}));
}

TEST(AudioSourcesNotice, TheDeviceHookIsCalledWithTrueOnlyWhileItsStateWordIsZero) {
  test::RecordedEvents events;
  std::vector<bool> calls;
  DeviceHook hook;
  hook.callback = [&](bool value) { calls.push_back(value); };

  emit_audio_sources_changed(events, {}, &hook);
  hook.state.store(1);
  emit_audio_sources_changed(events, {}, &hook);
  hook.state.store(0);
  emit_audio_sources_changed(events, {}, &hook);

  EXPECT_EQ(calls, (std::vector<bool>{true, true}));
  // Every call reaches the page, whatever the hook's state.
  EXPECT_EQ(events.events().size(), 3u);
}

TEST(AudioSourcesNotice, AHookWithoutCallbackIsNotReady) {
  test::RecordedEvents events;
  const DeviceHook hook;
  EXPECT_FALSE(hook.ready());
  emit_audio_sources_changed(events, {}, &hook);
  EXPECT_EQ(events.events().size(), 1u);
}

}  // namespace
}  // namespace tavik::finalize
