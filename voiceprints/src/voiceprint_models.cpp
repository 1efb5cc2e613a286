/*
 * Loads the embedding and segmentation models into ONNX Runtime sessions. Each loader checks the
 * file first, then builds the session and wraps it in a model object that owns it through a
 * pointer. A failure at any step comes back as a VoiceprintError. The loaders without a path take
 * the default model paths and choose the thread counts.
 */
#include "tavik/voiceprints/voiceprint_models.h"

#include <algorithm>
#include <array>

#include "model_sessions.h"
#include "tavik/base/try.h"
#include "tavik/providers_local/ort/session_options.h"
#include "tavik/transcript/cpu_runners.h"
#include "tavik/voiceprints/voice_model_check.h"

namespace tavik::voiceprints {

namespace ort = providers_local::ort;

namespace {

// Segmentation runs one 10-second window per second of audio; more threads
// than this only take the machine from the user.
constexpr std::size_t SEGMENTATION_THREAD_CAP = 4;

// Failures in the settings and in opening the model both become runtime errors; a missing file is
// told apart earlier, by check_model_file.
VoiceprintResult<ort::ModelSession> create_session(const ort::SessionSettings& settings,
                                                   const std::filesystem::path& path) {
  auto options = ort::make_session_options(settings);
  if (!options) return std::unexpected(VoiceprintError::runtime(options.error()));
  auto session = ort::ModelSession::create_from_file(*options, path);
  if (!session) return std::unexpected(VoiceprintError::runtime(session.error()));
  return std::move(*session);
}

}  // namespace

// Works from a CPU count passed in, while the overload below asks for the machine's own. If half
// comes to 8, segmentation gets 4 threads and embedding 8.
std::size_t voiceprint_intra_threads(std::optional<unsigned> logical_cpus, VoiceprintModelKind kind) {
  const std::size_t half = transcript::half_of_logical_cpus(logical_cpus);
  return kind == VoiceprintModelKind::Segmentation ? std::min(half, SEGMENTATION_THREAD_CAP) : half;
}

std::size_t voiceprint_intra_threads(VoiceprintModelKind kind) {
  const std::size_t half = transcript::half_logical_cpus();
  return kind == VoiceprintModelKind::Segmentation ? std::min(half, SEGMENTATION_THREAD_CAP) : half;
}

// The special members are defined here and not in the class, because deleting an Impl through
// unique_ptr needs its complete type.
EmbeddingModel::EmbeddingModel(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
EmbeddingModel::EmbeddingModel(EmbeddingModel&&) noexcept = default;
EmbeddingModel& EmbeddingModel::operator=(EmbeddingModel&&) noexcept = default;
EmbeddingModel::~EmbeddingModel() = default;

SegmentationModel::SegmentationModel(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
SegmentationModel::SegmentationModel(SegmentationModel&&) noexcept = default;
SegmentationModel& SegmentationModel::operator=(SegmentationModel&&) noexcept = default;
SegmentationModel::~SegmentationModel() = default;

VoiceprintResult<EmbeddingModel> load_embedding_model_from(const std::filesystem::path& path,
                                                           std::optional<std::size_t> intra_threads) {
  TRY(check_model_file(path));
  ort::SessionSettings settings{.graph_level = ort::GraphLevel::Layout,
                                .intra_threads = intra_threads,
                                .inter_threads = std::nullopt,
                                .intra_op_spinning = true,
                                .worker_threads = ort::WorkerThreads::Runtime};
  // Without a thread count the choice stays with the runtime and its own worker threads; a given
  // count also switches to the voiceprint worker threads.
  if (intra_threads) settings.worker_threads = ort::WorkerThreads::Voiceprint;
  auto session = TRY(create_session(settings, path));
  return EmbeddingModel(std::make_unique<EmbeddingModel::Impl>(EmbeddingModel::Impl{std::move(session)}));
}

VoiceprintResult<SegmentationModel> load_segmentation_model_from(const std::filesystem::path& path,
                                                                 std::size_t intra_threads) {
  TRY(check_model_file(path));
  const ort::SessionSettings settings{.graph_level = ort::GraphLevel::Basic,
                                      .intra_threads = intra_threads,
                                      .inter_threads = 1,
                                      .intra_op_spinning = true,
                                      .worker_threads = ort::WorkerThreads::Voiceprint};
  auto session = TRY(create_session(settings, path));
  // The input buffer gets its final place on the heap before the tensor is made over it, so
  // input_value starts out null. Moving the SegmentationModel later moves only the pointer, and
  // the buffer keeps its address.
  auto impl = std::make_unique<SegmentationModel::Impl>(
      SegmentationModel::Impl{std::move(session), std::vector<float>(SEGMENTATION_WINDOW, 0.0f), Ort::Value(nullptr)});
  // The product of the dimensions must equal the size of impl->input, so both use
  // SEGMENTATION_WINDOW.
  static constexpr std::array<std::int64_t, 3> SHAPE = {1, 1, static_cast<std::int64_t>(SEGMENTATION_WINDOW)};
  auto value = ort::tensor_from_raw<float>(SHAPE, std::span<float>(impl->input));
  if (!value) return std::unexpected(VoiceprintError::runtime(value.error()));
  impl->input_value = std::move(*value);
  return SegmentationModel(std::move(impl));
}

// With configure_threads false no count is passed on, which leaves threading to the runtime; the
// segmentation loader below always sets one.
VoiceprintResult<EmbeddingModel> load_embedding_model(bool configure_threads) {
  return load_embedding_model_from(
      embedding_model_path(),
      configure_threads ? std::optional(voiceprint_intra_threads(VoiceprintModelKind::Embedding)) : std::nullopt);
}

VoiceprintResult<SegmentationModel> load_segmentation_model() {
  return load_segmentation_model_from(segmentation_model_path(),
                                      voiceprint_intra_threads(VoiceprintModelKind::Segmentation));
}

}  // namespace tavik::voiceprints
