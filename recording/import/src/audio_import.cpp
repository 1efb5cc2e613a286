/*
 * Offers the import calls for files and for bytes, and judges how usable the resulting samples
 * sound. Each call wraps its input in an ImportSource and moves it into the shared decoding code,
 * which either returns mono samples at the source's rate or goes on to 16 kHz. The verdict comes
 * from running sums, so the same arithmetic serves samples held in memory and samples that were
 * only passed along.
 */
#include "tavik/audio_import/audio_import.h"

#include <cmath>

#include "mono_decoder.h"
#include "tavik/audio_engine/resampler16k.h"
#include "tavik/base/utf8.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::audio_import {

ImportError ImportError::io(base::IoError error) { return {Kind::Io, error.to_string()}; }
ImportError ImportError::decode(std::string text) { return {Kind::Decode, std::move(text)}; }
ImportError ImportError::no_audio() { return {Kind::NoAudio, {}}; }

std::string ImportError::to_string() const {
  switch (m_kind) {
    case Kind::Io: return "io: " + m_detail;
    case Kind::Decode: return "could not decode this audio (unsupported or corrupt file): " + m_detail;
    case Kind::NoAudio: return "the file contains no audio";
  }
  return m_detail;
}

std::optional<std::string> format_hint_of(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension: ".mp3" gives no hint, "talk.final.m4a"
  // gives "m4a", and "talk." gives an empty hint.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = name.substr(dot + 1);
  if (!base::is_valid_utf8(extension)) return std::nullopt;
  return extension;
}

namespace {

ImportResult<ImportSource> open_file(const std::filesystem::path& path) {
  // Another program may hold the file for a moment; opening is retried.
  auto file = syncsafe::syncsafe_open(path);
  if (!file) return std::unexpected(ImportError::io(file.error()));
  ImportSource source;
  // Only the file member is filled here; the calls for bytes fill the other one. The reading code
  // picks its input by whether a file is present.
  source.file = std::move(*file);
  return source;
}

}  // namespace

ImportResult<DecodedAudio> decode_file_to_mono(const std::filesystem::path& path) {
  auto source = open_file(path);
  if (!source) return std::unexpected(source.error());
  return decode_all(std::move(*source), format_hint_of(path));
}

ImportResult<DecodedAudio> decode_bytes_to_mono(std::vector<std::uint8_t> bytes,
                                                const std::optional<std::string>& format_hint) {
  ImportSource source;
  source.bytes = std::move(bytes);
  return decode_all(std::move(source), format_hint);
}

ImportResult<ImportedAudio> decode_audio_file(const std::filesystem::path& path) {
  auto source = open_file(path);
  if (!source) return std::unexpected(source.error());
  return import_all(std::move(*source), format_hint_of(path));
}

ImportResult<ImportedAudio> decode_audio_bytes(std::vector<std::uint8_t> bytes,
                                               const std::optional<std::string>& format_hint) {
  ImportSource source;
  source.bytes = std::move(bytes);
  return import_all(std::move(source), format_hint);
}

ImportResult<ImportedAudio> stream_audio_file(const std::filesystem::path& path, const ImportSink& sink) {
  auto source = open_file(path);
  if (!source) return std::unexpected(source.error());
  return import_stream(std::move(*source), format_hint_of(path), sink);
}

ImportedAudio to_imported_audio(const DecodedAudio& audio) {
  audio_engine::Resampler16k resampler(audio.sample_rate, 1);
  std::vector<audio_engine::Frame> frames;
  resampler.push(audio.samples, frames);
  // The flush has to follow the last push, as it brings out the samples still held in the
  // converter.
  resampler.flush(frames);
  ImportedAudio out;
  out.samples.reserve(frames.size() * audio_engine::FRAME_SAMPLES);
  for (const audio_engine::Frame& frame : frames) out.samples.insert(out.samples.end(), frame.begin(), frame.end());
  // Output comes in whole frames, so a 16 kHz source can end with padding. It is cut before
  // judging, or it would count in the duration and lower the level.
  if (audio.sample_rate == audio_engine::SAMPLE_RATE_HZ && out.samples.size() > audio.samples.size()) {
    out.samples.resize(audio.samples.size());
  }
  judge_quality(out, audio.sample_rate);
  return out;
}

void QualityMeter::add(std::span<const std::int16_t> samples) {
  for (const std::int16_t s : samples) {
    const double x = s / 32767.0;
    m_squares += x * x;
    // Clipping starts at 0.99 of full scale, which is a magnitude of 32440 or more.
    if (std::fabs(x) >= 0.99) ++m_clipped;
  }
  m_count += samples.size();
}

void QualityMeter::judge(ImportedAudio& audio, std::uint32_t source_rate) const {
  // Returning early also keeps the divisions below from dividing by zero.
  if (m_count == 0) {
    audio.quality_ok = false;
    audio.quality_note = "empty audio";
    audio.duration_secs = 0.0f;
    return;
  }
  const double rms = std::sqrt(m_squares / static_cast<double>(m_count));
  std::vector<std::string> issues;
  // An RMS of 0.01 is 40 dB below full scale.
  if (rms < 0.01) issues.emplace_back("very quiet");
  // The share must exceed one percent: of 16000 samples, 160 clipped ones pass and 161 are
  // reported.
  if (static_cast<double>(m_clipped) / static_cast<double>(m_count) > 0.01) issues.emplace_back("clipping/distortion");
  if (source_rate < 16000) issues.emplace_back("low source sample rate");
  audio.quality_ok = issues.empty();
  audio.quality_note.clear();
  if (!issues.empty()) {
    std::string joined;
    // Several issues share one note, for example "very quiet, low source sample rate" inside the
    // brackets.
    for (const std::string& issue : issues) joined += (joined.empty() ? "" : ", ") + issue;
    audio.quality_note = "source audio looks rough (" + joined + ")";
  }
  // The count is of 16 kHz samples whatever the source's rate was: 8000 samples last 0.5 seconds.
  audio.duration_secs = static_cast<float>(static_cast<double>(m_count) / 16000.0);
}

void judge_quality(ImportedAudio& audio, std::uint32_t source_rate) {
  QualityMeter meter;
  meter.add(audio.samples);
  meter.judge(audio, source_rate);
}

}  // namespace tavik::audio_import
