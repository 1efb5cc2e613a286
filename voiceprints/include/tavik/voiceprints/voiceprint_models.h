#pragma once
// The two voiceprint models, each one ONNX Runtime session over a file of
// the voiceprint model folder (voice_model_check.h):
// - EmbeddingModel: the speaker-embedding model "model.onnx", run by
//   encode_embedding (embedding_encoder.h);
// - SegmentationModel: the segmentation model "segmentation-3.0.onnx" with
//   its 10-second input buffer, run by the segmentation stream
//   (segmentation.h).
//
// Ownership: a model belongs to the caller that loaded it and lives until
// that caller drops it; dropping it releases its session and joins its
// "voiceprint-ort" worker threads. Models are move-only.
//
// Thread contract: loading may run on any thread and blocks (file checks,
// graph optimisation). A loaded model is used by one thread at a time: the
// diarization, matching and enrolment code serialise their use through a
// lock of their own; the engine takes none. A model may move between
// threads. The sessions are created in the one ONNX Runtime environment of
// the process (providers-local's ort/ layer).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "tavik/voiceprints/voiceprint_error.h"

namespace tavik::voiceprints {

enum class VoiceprintModelKind : std::uint8_t { Embedding, Segmentation };

// The intra-op threads of a model on a machine with this many logical
// processors (none: unknown): half of them, at least 1, and 1 when
// unknown; at most 4 for segmentation. 8 processors give 4; 16 give 8 for
// the embedding model and 4 for segmentation.
std::size_t voiceprint_intra_threads(std::optional<unsigned> logical_cpus, VoiceprintModelKind kind);

// The same for the processors this process may run on (sched_getaffinity).
std::size_t voiceprint_intra_threads(VoiceprintModelKind kind);

class EmbeddingModel {
 public:
  struct Impl;
  explicit EmbeddingModel(std::unique_ptr<Impl> impl);
  EmbeddingModel(EmbeddingModel&&) noexcept;
  EmbeddingModel& operator=(EmbeddingModel&&) noexcept;
  ~EmbeddingModel();

  Impl& impl() { return *m_impl; }

 private:
  std::unique_ptr<Impl> m_impl;
};

class SegmentationModel {
 public:
  struct Impl;
  explicit SegmentationModel(std::unique_ptr<Impl> impl);
  SegmentationModel(SegmentationModel&&) noexcept;
  SegmentationModel& operator=(SegmentationModel&&) noexcept;
  ~SegmentationModel();

  Impl& impl() { return *m_impl; }

 private:
  std::unique_ptr<Impl> m_impl;
};

// Checks embedding_model_path() (check_model_file's errors, unchanged) and
// creates its session at the layout optimisation level. With
// configure_threads (diarization, matching, live naming) its intra-op
// workers are our "voiceprint-ort" threads, voiceprint_intra_threads of
// them in all; without (enrolment) ONNX Runtime's default threading is
// left as it is and no "voiceprint-ort" thread is started. The model is
// not run. A session ONNX Runtime refuses (a corrupt file) is Runtime.
VoiceprintResult<EmbeddingModel> load_embedding_model(bool configure_threads);

// Checks segmentation_model_path() and creates its session at the basic
// optimisation level with "voiceprint-ort" intra-op workers
// (voiceprint_intra_threads, at most 4), one inter-op thread and
// memory-pattern planning, plus a zero-filled [1, 1, 160000] f32 input
// buffer reused for every window.
VoiceprintResult<SegmentationModel> load_segmentation_model();

}  // namespace tavik::voiceprints
