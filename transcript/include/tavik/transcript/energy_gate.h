#pragma once
// The energy gate. The microphone of a meeting hears more than the user:
// loudspeaker sound that echo cancellation left (residue) and room noise,
// which a recogniser turns into words. Over a whole session the gate
// measures how loud the user is on the microphone while the system track
// is quiet (speech) and how loud the microphone is while the system track
// plays (residue); from the two it derives a level below which a
// microphone segment is taken for residue, and can drop such segments.
//
// Also here: the speech level of a calibration recording, per-second voiced
// flags of a signal, and a silence test of a WAV file.
//
// Thread contract: synchronous, no state between calls; any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavik/transcript/session_transcript.h"
#include "tavik/transcript/wav_io.h"

namespace tavik::transcript {

// Microphone peak levels (dBFS) of whole seconds.
struct SpeechResidueLevels {
  std::vector<float> speech;   // seconds in which the system track is quiet
  std::vector<float> residue;  // seconds in which the system track plays
};

struct EnergyGateStats {
  std::optional<float> speech_dbfs;     // 75th percentile of the speech levels
  std::optional<float> residue_dbfs;    // 20th percentile of the residue levels
  std::optional<float> threshold_dbfs;  // microphone segments peaking below it are residue
  std::uint64_t speech_windows = 0;
  std::uint64_t residue_windows = 0;
  bool operator==(const EnergyGateStats&) const = default;
};

struct SegmentGateVerdict {
  bool measured = false;  // the segment starts inside its chunk's microphone audio
  float peak_dbfs = 0.0f;
  std::uint32_t chunk_index = 0;
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
  bool kept = true;
  bool operator==(const SegmentGateVerdict&) const = default;
};

struct EnergyGateReport {
  std::vector<SegmentGateVerdict> verdicts;  // chunk order, then segment order
  EnergyGateStats stats;
  std::uint64_t dropped = 0;
  // Without a threshold: why none could be set (energy_gate_shortfall);
  // empty otherwise.
  std::string no_threshold;
};

SpeechResidueLevels measure_speech_and_residue(const WavAudio& mic, const WavAudio& system);
// Both files read tolerantly; none when either cannot be read.
std::optional<SpeechResidueLevels> measure_files_speech_and_residue(const std::filesystem::path& mic_path,
                                                                    const std::filesystem::path& system_path);

EnergyGateStats compute_energy_gate(std::vector<float> speech, std::vector<float> residue);

// Why compute_energy_gate finds no threshold for these levels, in words
// with the figures that fell short ("only 4 seconds of microphone speech
// while the system track was quiet (10 needed)"); empty when it finds one.
std::string energy_gate_shortfall(std::vector<float> speech, std::vector<float> residue);

// Measures every microphone segment of the session against the gate and,
// when `apply` is set and a threshold exists, removes the measured ones
// below it. Unreadable WAV files only make a chunk contribute less.
EnergyGateReport apply_energy_gate(SessionTranscript& transcript, const std::filesystem::path& session_dir, bool apply);

// The speech level of a calibration recording: the 90th percentile of the
// peaks of its 250 ms windows above −50 dBFS; none with fewer than 8.
std::optional<float> measure_energy_gate(const WavAudio& recording);

// One flag per started second: RMS above −65 dBFS (use_rms), else a peak
// strictly above the threshold.
std::vector<bool> voiced_seconds(const WavAudio& signal, bool use_rms, float peak_threshold_dbfs);

// True when no second of the file has an RMS above −65 dBFS (also for a
// file without samples); the read's error otherwise.
WavIoResult<bool> is_silent_wav(const std::filesystem::path& path);

// The value at index round((n − 1) × f) of an ascending list.
float percentile_pick(std::span<const float> sorted, float fraction);

}  // namespace tavik::transcript
