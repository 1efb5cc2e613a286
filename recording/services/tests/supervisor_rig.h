/*
 * Lets a test run the supervisor on its own thread, without devices or real waiting. make() wires
 * the rig's fields into a context and a clock through callbacks, then calls begin(); from there a
 * test changes fields, hands over events and reads counters and notices back. The callbacks keep
 * the rig's address, so a rig must outlive its supervisor and must not be moved.
 */
#pragma once
// A supervisor driven by hand: scripted clocks (time that passes awake or
// suspended), fake capture operations that record what they were asked,
// and the notices it raised.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavik/recorder_services/supervisor.h"

namespace tavik::recorder_services::testing {

using namespace std::chrono_literals;

inline audio_engine::CaptureSource mic_source(std::string node, std::string description) {
  audio_engine::CaptureSource source;
  // The key takes a copy before node is moved away, and the hash below must read source.node_name,
  // because node no longer holds the name by then.
  source.key = audio_engine::DeviceKey{node};
  source.node_name = std::move(node);
  source.description = std::move(description);
  source.id = audio_engine::endpoint_id_hash(source.node_name);
  source.kind = audio_engine::SourceKind::Mic;
  return source;
}

inline audio_engine::CaptureSource monitor_source(std::string node) {
  audio_engine::CaptureSource source = mic_source(std::move(node), "Monitor");
  source.kind = audio_engine::SourceKind::Monitor;
  return source;
}

struct SupervisorRig {
  std::chrono::steady_clock::time_point now{std::chrono::hours(100)};
  std::chrono::nanoseconds boot{std::chrono::hours(1)};
  std::chrono::nanoseconds awake{std::chrono::hours(1)};

  // Read afresh at each listing, so a test can make a device vanish or return by assigning here.
  std::vector<audio_engine::CaptureSource> sources{
      mic_source("usb-mic", "USB Mic"), mic_source("laptop-mic", "Laptop Mic"), monitor_source("speakers.monitor")};
  std::optional<std::string> default_input;
  bool switch_ok = true;
  bool reopen_ok = true;
  std::vector<std::string> switches;  // node names asked for
  int reopens = 0;
  int rebaselines = 0;
  int output_changes = 0;

  std::shared_ptr<SharedActiveMic> active_mic = std::make_shared<SharedActiveMic>();
  std::shared_ptr<DeviceRegistry> registry = std::make_shared<DeviceRegistry>();
  std::shared_ptr<std::atomic<bool>> voice_processed = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> live_aec_engaged = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> speaker_latch = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> mic_muted = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<OwnVolumeWrites> own_writes = std::make_shared<OwnVolumeWrites>();
  AudioNoticeReceiver notice_receiver;
  std::chrono::steady_clock::time_point started_at = now;

  SupervisorContext context(bool routing_pinned = false) {
    // Each call resets the active microphone and replaces the notice receiver, so a test that
    // wants a previous microphone sets it after make().
    active_mic->mic = ActiveMic{"usb-mic", std::nullopt, audio_engine::endpoint_id_hash("usb-mic")};
    auto [notices, receiver] = audio_engine::make_channel<AudioNotice>();
    notice_receiver = std::move(receiver);
    SupervisorContext c;
    c.started_at = started_at;
    c.registry = registry;
    c.active_mic = active_mic;
    c.voice_processed = voice_processed;
    c.switch_mic = [this](const audio_engine::CaptureSource& source) {
      switches.push_back(source.node_name);
      return switch_ok;
    };
    c.reopen_system = [this] {
      ++reopens;
      return reopen_ok;
    };
    c.after_output_change = [this] { ++output_changes; };
    c.list_sources = [this] { return sources; };
    c.default_input = [this] { return default_input; };
    c.live_aec_engaged = live_aec_engaged;
    c.own_volume_writes = own_writes;
    c.rebaseline = [this] { ++rebaselines; };
    c.speaker_latch = speaker_latch;
    c.routing_pinned = routing_pinned;
    c.mic_muted = mic_muted;
    // The events member is not set: tests call the handlers directly, and the one that runs the
    // thread adds its own channel.
    c.notices = std::move(notices);
    return c;
  }

  SupervisorClock clock() {
    // A pause asked for by the supervisor moves the scripted time instead of sleeping.
    return SupervisorClock{[this] { return now; }, [this] { return boot; }, [this] { return awake; },
                           [this](std::chrono::milliseconds pause) { pass(pause); }};
  }

  // Time passing with the machine awake.
  void pass(std::chrono::nanoseconds d) {
    now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
    // Boot and awake time move together here, so their difference grows by suspended time alone:
    // suspend(40s) and pass(300ms) add 40.3 s to one and 0.3 s to the other.
    boot += d;
    awake += d;
  }
  // The machine suspended for `d`: only the boot-time clock moves.
  void suspend(std::chrono::nanoseconds d) { boot += d; }

  std::unique_ptr<Supervisor> make(bool routing_pinned = false) {
    auto supervisor = std::make_unique<Supervisor>(context(routing_pinned), clock());
    supervisor->begin();
    return supervisor;
  }

  // Draining empties the channel, so each call returns what was raised since the last one.
  std::vector<AudioNotice> notices() {
    std::vector<AudioNotice> out;
    while (auto notice = notice_receiver.try_recv()) out.push_back(std::move(*notice));
    return out;
  }
};

}  // namespace tavik::recorder_services::testing
