// The speech-level commands and the gate rule.

#include "tavik/recording_control/speech_level_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "log_targets.h"
#include "tavik/audio_engine/capture_endpoints.h"
#include "tavik/audio_engine/pulse_capture.h"
#include "tavik/base/log.h"
#include "tavik/json/writer.h"
#include "tavik/transcript/energy_gate.h"

namespace tavik::recording_control {

namespace {

// Nothing here resamples or asks the buffer for its rate, so this must match the rate at which the
// preview capture delivers its samples.
constexpr std::uint32_t CAPTURE_RATE = 16000;

using foundation::AppError;

// Turns dBFS into a linear amplitude where full scale is 1: 0 gives 1.0, -20 gives 0.1.
float linear(float dbfs) { return std::pow(10.0F, dbfs / 20.0F); }

}  // namespace

// Derives both gates from the levels stored for this device and voice-processing mode. A gate with
// no level to rest on keeps the default of MicGates.
MicGates mic_gates_for_device(const live_pipeline::SpeechLevels& levels, std::string_view device,
                              bool voice_processed) {
  const auto speech = live_pipeline::device_speech_level(levels, device, voice_processed);
  const auto residue = live_pipeline::device_residue_level(levels, device, voice_processed);
  MicGates gates;
  if (speech) {
    // The threshold sits 12 dB below the speech, held between -48 and -34: speech at -30 gives
    // -42, at -20 it stops at -34, at -40 it stops at -48.
    float t = std::min(-34.0F, std::max(-48.0F, speech->dbfs - 12.0F));
    if (speech->origin == live_pipeline::SpeechLevelOrigin::Override) {
      gates.env_min = linear(t);
    } else if (residue && *residue + 6.0F <= -34.0F) {
      // A measured level only seeds the envelope when the room's residue is
      // known and lies clearly below the speech.
      t = std::max(*residue + 6.0F, t);
      // The threshold also stays at least 6 dB above the residue: speech at -30 and residue at -45
      // give -39 instead of -42. The condition above keeps this from passing -34.
      gates.env_min = linear(t);
    }
  }
  if (residue) {
    // The floor lies 15 dB below the residue, but never above -45 dBFS: a residue of -50 gives
    // -65, one of -20 gives -45.
    const float f = std::min(*residue - 15.0F, -45.0F);
    // The gate is a 16-bit sample value, so the amplitude is scaled and clamped before the cast:
    // -65 dBFS becomes 18.
    const double amplitude = std::clamp(double(linear(f)) * 32767.0, -32768.0, 32767.0);
    auto floor = static_cast<std::int16_t>(std::trunc(amplitude));
    // Very quiet rooms share one lowest floor: a residue of -60 gives -75 dBFS, which truncates to
    // 5 and is raised to 9.
    gates.floor = floor < 10 ? std::int16_t{9} : floor;
  }
  return gates;
}

std::function<MicGates(const std::string& device, bool voice_processed)> mic_gates_reader(
    std::filesystem::path profile_dir) {
  // The levels are loaded again on each call, so a new calibration or override counts from the
  // next lookup on.
  return [profile_dir = std::move(profile_dir)](const std::string& device, bool voice_processed) {
    return mic_gates_for_device(live_pipeline::load_speech_levels(profile_dir), device, voice_processed);
  };
}

CalibrationServices live_calibration_services() {
  CalibrationServices services;
  services.list_sources = audio_engine::list_capture_sources;
  services.capture = [](const audio_engine::CaptureSource& source, std::chrono::nanoseconds duration,
                        std::shared_ptr<audio_engine::SharedSampleBuffer> buffer) {
    return audio_engine::open_preview_capture(source, duration, audio_engine::WriterTarget::shared(std::move(buffer)));
  };
  return services;
}

// Records a short stretch of the source, measures its speech level and stores that as one more
// sample of the device. The device name is only the storage key and is not checked against
// source_id, so the caller must pass a matching pair.
std::expected<void, AppError> calibrate_speech_level(const std::filesystem::path& profile_dir, std::uint32_t source_id,
                                                     const std::string& device, const CalibrationServices& services) {
  auto sources = services.list_sources();
  if (!sources)
    return std::unexpected(AppError::recording(fmt::format("list sources: {}", sources.error().to_string())));
  const auto source = std::find_if(sources->begin(), sources->end(),
                                   [source_id](const audio_engine::CaptureSource& s) { return s.id == source_id; });
  if (source == sources->end())
    return std::unexpected(AppError::recording(fmt::format("mic source {} not found", source_id)));

  auto buffer = std::make_shared<audio_engine::SharedSampleBuffer>();
  // The samples are taken as soon as this statement ends, so the capture service must have
  // delivered them by then.
  if (auto captured = services.capture(*source, services.capture_length, buffer); !captured) {
    return std::unexpected(AppError::recording(fmt::format("calibration capture: {}", captured.error().to_string())));
  }
  transcript::WavAudio audio;
  audio.sample_rate = CAPTURE_RATE;
  {
    // The capture side shares this buffer, hence the lock. A moved-from vector has no promised
    // content, so it is cleared explicitly.
    std::lock_guard lock(buffer->mutex);
    audio.samples = std::move(buffer->samples);
    buffer->samples.clear();
  }
  // Without a measurable level the function returns before the update, and the stored levels stay
  // as they were.
  const auto level = transcript::measure_energy_gate(audio);
  if (!level)
    return std::unexpected(AppError::config("Calibration didn't hear enough speech — keep talking while it listens."));

  recording::LevelSample sample;
  sample.at_unix = static_cast<std::int64_t>(std::time(nullptr));
  sample.source = recording::LevelSource::Calibration;
  sample.speech_dbfs = *level;
  // The preview capture never runs with the system's voice processing.
  sample.voice_processed = false;
  // The sample is added inside the update's callback, to the levels the update hands in, rather
  // than to a copy loaded earlier.
  auto saved = live_pipeline::update_speech_levels(
      profile_dir, [&](live_pipeline::SpeechLevels& levels) { return live_pipeline::record_level_sample(levels, device, sample); });
  if (!saved)
    return std::unexpected(AppError::config(fmt::format("save speech levels: {}", saved.error().to_string())));
  TAVIK_LOG_INFO(log_target::TAVIK_APP, "speech-level calibration: {:.1f} dBFS for '{}'", *level, device);
  return {};
}

std::string speech_levels_list(const std::filesystem::path& profile_dir) {
  const live_pipeline::SpeechLevels levels = live_pipeline::load_speech_levels(profile_dir);
  json::Writer writer;
  writer.begin_array();
  for (const auto& [device, entry] : levels.devices) {
    // The level with voice processing is preferred and the one without is the fallback. If neither
    // exists, the level and its source are written as null, so each object keeps the same keys.
    auto level = live_pipeline::device_speech_level(levels, device, true);
    if (!level) level = live_pipeline::device_speech_level(levels, device, false);
    writer.begin_object();
    writer.key("device");
    writer.string(device);
    writer.key("effective_dbfs");
    level ? writer.f32(level->dbfs) : writer.null();
    writer.key("source");
    level ? writer.string(live_pipeline::speech_level_origin_name(level->origin)) : writer.null();
    writer.key("samples");
    writer.u64(entry.history.size());
    writer.key("override_dbfs");
    entry.override_dbfs ? writer.f32(*entry.override_dbfs) : writer.null();
    writer.end_object();
  }
  writer.end_array();
  return writer.take_text();
}

std::expected<void, AppError> speech_level_set_override(const std::filesystem::path& profile_dir,
                                                        const std::string& device, std::optional<double> dbfs) {
  std::optional<float> level;
  // Values outside the range are pulled in, not refused: 5 becomes 0 and -80 becomes -60. An
  // absent dbfs stays absent and does not turn into 0.
  if (dbfs) level = static_cast<float>(std::clamp(*dbfs, -60.0, 0.0));
  // Pinning the level already in force writes nothing.
  auto saved = live_pipeline::update_speech_levels(profile_dir, [&](live_pipeline::SpeechLevels& levels) {
    // The copy must be taken before the setter changes the levels, or the comparison after it
    // would find no difference.
    const live_pipeline::SpeechLevels before = levels;
    return live_pipeline::set_speech_level_override(levels, device, level) && levels != before;
  });
  if (!saved)
    return std::unexpected(AppError::config(fmt::format("save speech levels: {}", saved.error().to_string())));
  return {};
}

}  // namespace tavik::recording_control
