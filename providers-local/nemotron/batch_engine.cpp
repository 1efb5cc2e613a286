// The batch engine's pool: a call takes the first free slot, loads that
// slot's model when it has none (a second or later slot only while enough
// memory is free), streams the samples through a fresh decoding stream in
// blocks of one window and assembles the segments.

#include "tavik/providers_local/nemotron_batch_engine.h"

#include <algorithm>
#include <mutex>

#include "nemotron/nemotron_model.h"
#include "nemotron/nemotron_stream.h"
#include "nemotron/nemotron_words.h"
#include "tavik/base/processors.h"
#include "tavik/platform/memory_status.h"

namespace tavik::providers_local {

namespace {

constexpr std::uint64_t MIB_32 = std::uint64_t{1} << 25;
// Memory up to this amount counts as nothing to spare when the slots are sized.
constexpr std::uint64_t GIB_2 = std::uint64_t{2} << 30;
// 89 × 32 MiB: below this no further model is loaded.
constexpr std::uint64_t LOAD_FLOOR_UNITS = 88;
constexpr std::size_t MAX_SLOTS = 4;
constexpr std::size_t BATCH_MAX_THREADS = 4;

}  // namespace

// The mutex guards both other fields. A call holds it from picking the slot until it returns,
// through the load and the whole decode, so one slot's model serves one call at a time.
struct NemotronBatchEngine::Slot {
  std::mutex mutex;
  std::optional<nemotron::NemotronModel> model;
  bool broken = false;  // a holder's work ended abnormally
};

// Example: 16 processors and 4 GiB available give half = 8, cpu_slots = 4 and a spare of 2 GiB,
// which is 64 units of 32 MiB and so 2 memory slots; the result is 2 slots of 4 threads. With 8
// GiB, memory would allow 7 slots, the processors limit it to 4, and each gets 2 threads. With
// both readings unknown it is one slot with one thread.
NemotronBatchSizing nemotron_batch_sizing(std::optional<unsigned> logical_processors,
                                          std::optional<std::uint64_t> available_memory_bytes) {
  const std::size_t half = logical_processors ? std::max<std::size_t>(*logical_processors / 2, 1) : 1;
  const std::size_t cpu_slots = std::clamp<std::size_t>(half / 2, 1, MAX_SLOTS);
  const std::uint64_t available = available_memory_bytes.value_or(0);
  const std::uint64_t spare = available > GIB_2 ? available - GIB_2 : 0;
  // Each slot is reckoned at 25 units, 800 MiB, rounded down; with less than that to spare this is
  // 0, and the maximum below still grants one slot.
  const auto memory_slots = static_cast<std::size_t>(spare / MIB_32 / 25);
  const std::size_t slots = std::max<std::size_t>(1, std::min(cpu_slots, memory_slots));
  // The thread count cannot reach 0, because slots never exceeds half.
  return {slots, std::min(half / slots, BATCH_MAX_THREADS)};
}

NemotronBatchSizing nemotron_batch_sizing_for_this_machine() {
  return nemotron_batch_sizing(base::allowed_processors(), platform::available_memory_bytes());
}

NemotronBatchEngine::NemotronBatchEngine(std::filesystem::path model_dir, std::string model_label,
                                         NemotronBatchSizing sizing, AvailableMemoryProbe available_memory)
    : m_model_dir(std::move(model_dir)),
      m_model_label(std::move(model_label)),
      m_intra_threads(sizing.intra_threads),
      m_available_memory(available_memory ? std::move(available_memory)
                                          : AvailableMemoryProbe([] { return platform::available_memory_bytes(); })) {
  // Clamped again because a caller may pass a sizing of its own; pick_model_slot relies on slot 0
  // existing.
  const std::size_t slots = std::clamp<std::size_t>(sizing.slots, 1, MAX_SLOTS);
  for (std::size_t i = 0; i < slots; ++i) m_slots.push_back(std::make_unique<Slot>());
}

NemotronBatchEngine::~NemotronBatchEngine() = default;

std::size_t NemotronBatchEngine::parallelism() const { return m_slots.size(); }

// Waits for each slot's mutex in turn, so it blocks while a transcription runs on a slot, and the
// total is not a snapshot of one instant.
std::size_t NemotronBatchEngine::loaded_slots() const {
  std::size_t loaded = 0;
  for (const auto& slot : m_slots) {
    std::lock_guard lock(slot->mutex);
    if (slot->model) ++loaded;
  }
  return loaded;
}

namespace {

// The lock travels with the pointer: the slot may be used only while this object lives.
struct HeldSlot {
  NemotronBatchEngine::Slot* slot;
  std::unique_lock<std::mutex> lock;
};

// The caller must hold the slot's mutex. Emptying the model is what makes transcribe load it
// again.
void reset_if_broken(NemotronBatchEngine::Slot& slot) {
  if (!slot.broken) return;
  slot.model.reset();
  slot.broken = false;
}

// Tries the slots in order without waiting, so low slots are reused before a further model is
// loaded. The returned slot is locked but may have no model yet.
HeldSlot pick_model_slot(const std::vector<std::unique_ptr<NemotronBatchEngine::Slot>>& slots,
                         const AvailableMemoryProbe& available_memory) {
  for (std::size_t i = 0; i < slots.size(); ++i) {
    std::unique_lock lock(slots[i]->mutex, std::try_to_lock);
    if (!lock.owns_lock()) continue;
    if (slots[i]->broken) {
      reset_if_broken(*slots[i]);
      return {slots[i].get(), std::move(lock)};
    }
    if (i > 0 && !slots[i]->model) {
      const std::optional<std::uint64_t> available = available_memory();
      // Whole units are compared: 2847 MiB gives 88 and is refused, 2848 MiB gives 89 and passes.
      // An unknown reading is refused too. Skipping releases the lock, and a later slot that
      // already has its model can still be taken.
      if (!available || *available / MIB_32 <= LOAD_FLOOR_UNITS) continue;
    }
    return {slots[i].get(), std::move(lock)};
  }
  // No slot could be taken, so wait for slot 0, which needs no memory check. Its last holder may
  // have marked it broken in the meantime, hence the reset after locking.
  std::unique_lock lock(slots[0]->mutex);
  reset_if_broken(*slots[0]);
  return {slots[0].get(), std::move(lock)};
}

ProviderError decode_error(const NemotronError& error) {
  return ProviderError::message("nemotron decode: " + error.to_string());
}

}  // namespace

TranscribeResult NemotronBatchEngine::transcribe(std::span<const float> samples,
                                                 std::optional<std::string_view>) const {
  if (samples.empty()) return std::vector<transcript::Segment>{};
  // Declared outside the try block so that the lock is still held when a handler sets the broken
  // flag.
  HeldSlot held = pick_model_slot(m_slots, m_available_memory);
  Slot& slot = *held.slot;
  try {
    // A load that returns an error leaves the slot empty but not broken, and the next call on it
    // simply tries again.
    if (!slot.model) {
      auto loaded = nemotron::load_nemotron_model(m_model_dir, {m_intra_threads, true});
      if (!loaded) return std::unexpected(ProviderError::message("nemotron load: " + loaded.error().to_string()));
      slot.model = std::move(*loaded);
    }
    nemotron::NemotronModel& model = *slot.model;
    auto stream = nemotron::new_nemotron_stream();
    if (!stream) return std::unexpected(decode_error(stream.error()));
    std::vector<nemotron::NemotronToken> tokens;
    for (std::size_t at = 0; at < samples.size(); at += nemotron::WINDOW_SAMPLES) {
      const std::size_t n = std::min<std::size_t>(samples.size() - at, nemotron::WINDOW_SAMPLES);
      nemotron::feed_nemotron_stream(*stream, samples.subspan(at, n));
      auto decoded = nemotron::decode_ready_windows(*stream, model);
      // A reported error discards the tokens gathered so far but keeps the model loaded; only an
      // exception marks the slot broken.
      if (!decoded) return std::unexpected(decode_error(decoded.error()));
      std::ranges::move(*decoded, std::back_inserter(tokens));
    }
    // Must follow the last block: it brings the tokens still outstanding, which have to be in the
    // list before the segments are assembled.
    auto flushed = nemotron::flush_nemotron_stream(*stream, model);
    if (!flushed) return std::unexpected(decode_error(flushed.error()));
    std::ranges::move(*flushed, std::back_inserter(tokens));
    return nemotron::assemble_nemotron_segments(tokens);
  } catch (const std::exception& e) {
    // Whatever the slot's model went through is unknown now: the next call
    // that takes the slot loads it afresh.
    slot.broken = true;
    return std::unexpected(ProviderError::message(std::string("nemotron decode: ") + e.what()));
  } catch (...) {
    slot.broken = true;
    return std::unexpected(ProviderError::message("nemotron decode: unexpected failure"));
  }
}

}  // namespace tavik::providers_local
