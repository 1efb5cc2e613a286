/*
 * Checks the notice sent when the audio sources change: it clears the remembered default
 * microphone, emits one audio-sources-changed event and then calls the device hook, if there is
 * one.
 */
#include "tavik/finalize/audio_sources_notice.h"

#include <gtest/gtest.h>

#include "recorded_events.h"

namespace tavik::finalize {
namespace {

using Event = std::pair<std::string, std::string>;

TEST(AudioSourcesNotice, WithoutApplicationStateTheEventIsStillEmitted) {
  test::RecordedEvents events;
  int cleared = 0;
  emit_audio_sources_changed(events, [&] { ++cleared; }, {});
  EXPECT_EQ(cleared, 1);
  EXPECT_EQ(events.events(), (std::vector<Event>{{"audio-sources-changed", "null"}}));
}

TEST(AudioSourcesNotice, ClearsTheDefaultMicEmitsAndCallsTheDeviceHookWithTrueInThatOrder) {
  test::RecordedEvents events;
  std::vector<std::string> steps;
  // The number after the colon is how many events were out at that moment, so clear:0 followed by
  // hook:true:1 places the emission between the two callbacks.
  const auto clear = [&] { steps.push_back("clear:" + std::to_string(events.events().size())); };
  const auto hook = [&](bool value) {
    steps.push_back(std::string("hook:") + (value ? "true" : "false") + ":" + std::to_string(events.events().size()));
  };
  emit_audio_sources_changed(events, clear, hook);
  emit_audio_sources_changed(events, clear, hook);
  // Two calls reach the page twice; each clears before it emits and tells
  // the hook after.
  EXPECT_EQ(steps, (std::vector<std::string>{"clear:0", "hook:true:1", "clear:1", "hook:true:2"}));
  EXPECT_EQ(events.events().size(), 2u);
}

}  // namespace
}  // namespace tavik::finalize
