// Which sound-server sources run the OS echo canceller, from what the
// server says of them, as PulseAudio and PipeWire describe their filters.

#include "communications_mode.h"

#include <gtest/gtest.h>

namespace tavik::audio_engine::pulse {
namespace {

// Defaults describe a plain source: no link group and not a monitor. Cases therefore spell out
// only the properties they are about.
SourceEntry source(std::string name, std::string driver, std::optional<std::uint32_t> owner,
                   std::string link_group = {}, bool is_monitor = false) {
  SourceEntry entry;
  entry.name = std::move(name);
  entry.driver = std::move(driver);
  entry.owner_module = owner;
  entry.filter.link_group = std::move(link_group);
  entry.is_monitor = is_monitor;
  return entry;
}

ModuleEntry module(std::uint32_t index, std::string name, std::string argument = {}) {
  return ModuleEntry{index, std::move(name), std::move(argument)};
}

// Driver, owner module name and link group are each enough to mark a canceller, since a server may
// leave the others blank or unhelpful: the driver of PipeWire's entries is just "PipeWire". Being
// a monitor overrules them all, as a monitor carries what is played and not the microphone.
TEST(CommunicationsMode, OnlyTheSourceOfAnEchoCancelFilterCarriesTheOsCanceller) {
  struct Case {
    const char* what;
    SourceEntry source;
    std::optional<ModuleEntry> owner;
    bool echo_cancel;
  };
  // The last two rows guard against matching too much. The monitor has the canceller's driver and
  // module and is still refused, and "filter-chain-812-40" shows that having a link group is not
  // enough; its name must be that of an echo canceller.
  const Case cases[] = {
      {"PulseAudio's echo-cancel source", source("ec_mic", "module-echo-cancel.c", 4),
       module(4, "module-echo-cancel", "source_master=mic"), true},
      {"the driver alone says so", source("ec_mic", "module-echo-cancel.c", std::nullopt), std::nullopt, true},
      {"pipewire-pulse's module-echo-cancel", source("echo-cancel-source", "PipeWire", 536870913),
       module(536870913, "module-echo-cancel"), true},
      {"PipeWire's native module", source("Echo Cancellation Source", "PipeWire", 536870914),
       module(536870914, "libpipewire-module-echo-cancel"), true},
      {"PipeWire's link group, module unnamed", source("mic-ec", "PipeWire", std::nullopt, "echo-cancel-812-33"),
       std::nullopt, true},
      {"a remapped microphone (a filter too)", source("virtual_mic", "module-remap-source.c", 3),
       module(3, "module-remap-source"), false},
      {"a sound card's microphone", source("alsa_input.pci", "module-alsa-card.c", 7), module(7, "module-alsa-card"),
       false},
      {"the monitor of the canceller's sink", source("ec_out.monitor", "module-echo-cancel.c", 4, {}, true),
       module(4, "module-echo-cancel"), false},
      {"another PipeWire filter", source("filter-chain-source", "PipeWire", std::nullopt, "filter-chain-812-40"),
       std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_echo_cancel_source(c.source, c.owner), c.echo_cancel) << c.what;
  }
}

// The method must be a whole argument with exactly the value null, quoted or not. A plain text
// search would wrongly accept "my_aec_method=null", which is part of another argument's value, and
// "nullish", which only begins with null. Without any method the answer is false. PipeWire's
// native module names the null canceller by its library instead.
TEST(CommunicationsMode, TheNullCancellerCancelsNothing) {
  EXPECT_TRUE(runs_null_canceller(module(4, "module-echo-cancel", "source_master=mic aec_method=null")));
  EXPECT_TRUE(runs_null_canceller(module(4, "module-echo-cancel", "aec_method=\"null\" sink_master=out")));
  EXPECT_TRUE(runs_null_canceller(module(9, "libpipewire-module-echo-cancel", "{ library.name = aec/libspa-aec-null }")));
  EXPECT_FALSE(runs_null_canceller(module(4, "module-echo-cancel", "aec_method=webrtc")));
  EXPECT_FALSE(runs_null_canceller(module(4, "module-echo-cancel", "source_master=mic")));
  EXPECT_FALSE(runs_null_canceller(module(4, "module-echo-cancel", "source_name=my_aec_method=null")));
  EXPECT_FALSE(runs_null_canceller(module(4, "module-echo-cancel", "aec_method=nullish")));
}

// A canceller's source and sink are paired by what they share: the owner module, here 4, or the
// link group.
TEST(CommunicationsMode, TheReferenceIsTheFiltersOwnSinkAndTheOutputItPlaysOn) {
  SinkEntry speakers;
  speakers.name = "speakers";
  speakers.owner_module = 1;
  SinkEntry ec_out;
  ec_out.name = "ec_out";
  ec_out.owner_module = 4;
  // The filter plays on to this sink, so sound sent to "speakers" directly counts as the reference
  // as well as sound sent to "ec_out".
  ec_out.filter.master_device = "speakers";
  SinkEntry pw_sink;
  pw_sink.name = "echo-cancel-sink";
  pw_sink.filter.link_group = "echo-cancel-812-33";
  const std::vector<SinkEntry> sinks{speakers, ec_out, pw_sink};

  const auto pulse = canceller_reference_sink(source("ec_mic", "module-echo-cancel.c", 4), sinks);
  ASSERT_TRUE(pulse);
  EXPECT_EQ(pulse->name, "ec_out");
  EXPECT_TRUE(reference_is(*pulse, "ec_out"));
  EXPECT_TRUE(reference_is(*pulse, "speakers"));
  EXPECT_FALSE(reference_is(*pulse, "headset"));

  // This source has no owner module, so only the link group can lead to its sink. That sink names
  // no master, so no other output counts as its reference.
  const auto pipewire =
      canceller_reference_sink(source("echo-cancel-source", "PipeWire", std::nullopt, "echo-cancel-812-33"), sinks);
  ASSERT_TRUE(pipewire);
  EXPECT_EQ(pipewire->name, "echo-cancel-sink");
  EXPECT_FALSE(reference_is(*pipewire, "speakers"));
  EXPECT_FALSE(reference_is(*pipewire, "")) << "a sink without a master matches no empty id";

  // No sink belongs to module 8. The second source has neither an owner nor a link group; sinks
  // that lack the same property must not be taken as a match for it.
  EXPECT_FALSE(canceller_reference_sink(source("ec_mic", "module-echo-cancel.c", 8), sinks));
  EXPECT_FALSE(canceller_reference_sink(source("ec_mic", "module-echo-cancel.c", std::nullopt), sinks));
}

}  // namespace
}  // namespace tavik::audio_engine::pulse
