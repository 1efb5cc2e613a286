#pragma once
// The streaming recogniser as a live engine ("nemotron"). Each session
// loads its own model (encoder threads from the machine's processor count,
// normal priority), then decodes every complete 560 ms window of its
// track's audio as it arrives: the encoder carries its context in a cache,
// so no audio is decoded twice. Words become utterances at pauses; Final
// events carry finished utterances, Interim events the open one, Stat
// events the decode times and backlog, FallingBehind a backlog that has
// lasted a minute. A failed window resets the stream and the session goes
// on; three failures in a row end it.
//
// See live_asr_engine.h for the session contract: run() blocks its thread
// for the whole session.

#include <filesystem>
#include <string>

#include "tavik/providers_local/live_asr_engine.h"
#include "tavik/providers_local/nemotron_live_timing.h"

namespace tavik::providers_local {

class NemotronLiveEngine final : public LiveAsrEngine {
 public:
  // `label` is the catalogue's display name of the model (what model()
  // reports). `clock` is for tests.
  NemotronLiveEngine(std::filesystem::path model_folder, std::string label, LiveClock clock = {});

  // Before the engine is shared: every session tells `observer` what
  // completed each Final it sends.
  NemotronLiveEngine& with_final_observer(NemotronFinalObserver observer);
  // Before the engine is shared: every session reports each decode turn's
  // timing to `observer`.
  NemotronLiveEngine& with_turn_observer(NemotronTurnObserver observer);

  std::string name() const override { return "nemotron"; }
  std::string model() const override { return m_label; }
  bool os_managed() const override { return false; }
  std::unique_ptr<LiveSession> start(std::uint32_t sample_rate, std::unique_ptr<LiveFrameReceiver> frames,
                                     std::unique_ptr<LiveEventSender> events) const override;

  const std::filesystem::path& model_folder() const { return m_model_folder; }
  std::chrono::steady_clock::time_point now() const { return m_clock(); }
  const NemotronFinalObserver& final_observer() const { return m_final_observer; }
  const NemotronTurnObserver& turn_observer() const { return m_turn_observer; }

 private:
  std::filesystem::path m_model_folder;
  std::string m_label;
  LiveClock m_clock;
  NemotronFinalObserver m_final_observer;
  NemotronTurnObserver m_turn_observer;
};

}  // namespace tavik::providers_local
