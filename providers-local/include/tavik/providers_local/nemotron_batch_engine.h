#pragma once
// The streaming recogniser as a batch engine ("nemotron"): a finished
// track's 16 kHz samples go in, timed transcript segments come out. The
// engine keeps a small pool of model slots so that several tracks can be
// transcribed at once; each slot loads its model on first use and keeps
// it for the life of the engine. Audio streams through the same
// cache-aware decoding as the live path, one 560 ms window at a time.
//
// Shared between threads (std::shared_ptr); transcribe blocks its caller
// and may be called by up to parallelism() threads at once, each holding
// one slot's lock for the whole call; further callers wait for slot 0.
// The ONNX Runtime worker threads of its models run at lowered priority.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavik/providers_local/transcription_engine.h"

namespace tavik::providers_local {

// How many model slots the machine can afford and how many encoder threads
// each gets: half = logical processors / 2 (at least 1; 1 when unknown);
// CPU slots = half / 2 within 1..4; memory slots = one per 800 MiB of
// available memory above 2 GiB (none when unknown); slots = both limits,
// at least 1; threads = half / slots, at most 4.
struct NemotronBatchSizing {
  std::size_t slots = 1;
  std::size_t intra_threads = 1;
  bool operator==(const NemotronBatchSizing&) const = default;
};
NemotronBatchSizing nemotron_batch_sizing(std::optional<unsigned> logical_processors,
                                          std::optional<std::uint64_t> available_memory_bytes);
// The sizing for this machine now (affinity mask, /proc/meminfo).
NemotronBatchSizing nemotron_batch_sizing_for_this_machine();

// Reads the available physical memory in bytes (none when unknown).
using AvailableMemoryProbe = std::function<std::optional<std::uint64_t>()>;

class NemotronBatchEngine final : public TranscriptionEngine {
 public:
  // `model_label` is the catalogue's display name of the model. The slots
  // start empty; `available_memory` defaults to /proc/meminfo and decides
  // whether a second or later slot may load its model (at least 2848 MiB
  // must be available).
  NemotronBatchEngine(std::filesystem::path model_dir, std::string model_label, NemotronBatchSizing sizing,
                      AvailableMemoryProbe available_memory = {});
  ~NemotronBatchEngine() override;

  std::string name() const override { return "nemotron"; }
  std::string model() const override { return m_model_label; }
  // Fails with "nemotron load: <error>" or "nemotron decode: <error>". The
  // language is ignored; an empty sample list gives no segments and loads
  // nothing.
  TranscribeResult transcribe(std::span<const float> samples, std::optional<std::string_view> language) const override;
  std::size_t parallelism() const override;

  // Slots that hold a loaded model now (diagnostics and tests).
  std::size_t loaded_slots() const;

  struct Slot;

 private:
  std::filesystem::path m_model_dir;
  std::string m_model_label;
  std::size_t m_intra_threads;
  AvailableMemoryProbe m_available_memory;
  std::vector<std::unique_ptr<Slot>> m_slots;
};

}  // namespace tavik::providers_local
