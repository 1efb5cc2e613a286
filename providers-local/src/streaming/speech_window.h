#pragma once
// The sliding window of recent audio that live Whisper decodes over and
// over. Each decode returns a full hypothesis of the window's words; the
// window decides which words are settled (two consecutive decodes agree on
// them; they become final and are never shown again), which are still open
// (interim), and when settled audio is cut off its front so that it does
// not grow without end. A window that outgrows its cap is cut by force at a
// point where the previous and the new decode agree, or at half the cap.
// After a cut, the first new final words are checked against the tail of
// the cut commit, so that a word heard on both sides of the cut is not
// finalised twice.
//
// Window time is ms from the window's first sample; stream time is ms from
// the first sample of the session (window time + offset_ms). One window
// belongs to one session; not thread-safe.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tavik/providers_local/timed_word.h"

namespace tavik::providers_local::streaming {

// Words are cut this far before the end of the settled words.
inline constexpr std::int64_t CUT_MARGIN_MS = 150;
// New final words starting within this long after a cut are checked
// against the cut commit's tail.
inline constexpr std::int64_t TAIL_CHECK_MS = 300;
// The tail keeps the last this many final words of a cut commit.
inline constexpr std::size_t TAIL_WORDS = 12;
inline constexpr std::size_t SPEECH_FRAME_SAMPLES = 320;  // 20 ms

struct TailEntry {
  std::string text;  // normalised
  bool speech = false;
  bool operator==(const TailEntry&) const = default;
};

struct SpeechWindow {
  explicit SpeechWindow(std::int64_t cap) : cap_ms(cap) {}

  std::vector<float> samples;         // 16 kHz
  std::vector<TimedWord> prev_words;  // the previous decode's words, window time
  std::optional<std::vector<TailEntry>> tail;
  std::int64_t tail_deadline_ms = 0;  // stream time
  std::uint64_t tail_min_match = 0;
  float tail_gate = 0.0f;
  std::optional<std::vector<TimedWord>> prev_stream_words;  // survives cuts
  std::int64_t offset_ms = 0;                               // stream time of the first sample
  std::size_t committed = 0;                                // leading words of the hypothesis already final
  std::int64_t cap_ms;
  // Commits the cap forced (a cut at an agreement anchor or at half the
  // cap) so far: their finals waited for the cap, not for agreement.
  std::uint64_t cap_cuts = 0;

  // samples × 1000 / 16000, integer division.
  std::int64_t duration_ms() const;
};

// The 20 ms frame RMS values of a window and which frames are speech.
struct SpeechFrames {
  std::vector<bool> speech;
  float gate = 0.0f;  // the threshold the flags were taken with
};

// Frames at the window's own gate: 30 dB below the loudest frame, never
// below 0.00316 (about −50 dBFS).
SpeechFrames speech_frames(std::span<const float> samples);
// Frames at a given threshold.
SpeechFrames speech_frames_at(std::span<const float> samples, float gate);

// Settles the words of a new decode (window time) and updates the window;
// returns (finals, interims) in stream time.
std::pair<std::vector<TimedWord>, std::vector<TimedWord>> live_speech_window(SpeechWindow& window,
                                                                             std::vector<TimedWord> words);

// A window longer than this many halves of its cap is cut as audio
// arrives (three: one and a half caps).
inline constexpr std::int64_t APPEND_LIMIT_HALF_CAPS = 3;

// Appends audio. The decodes keep the window near its cap: a decode of a
// window over its cap cuts it by force (at an agreement anchor, else at
// half the cap), and a decode skipped for near-silence cuts it with
// cut_quiet_window. Only a window that outgrew one and a half caps before
// any decode could look at it (a backlog taken at once) is cut here, at the
// point a forced cut would choose without agreement; the previous decode's
// unsettled words that end before the cut become final and are returned
// (stream time) for the caller to send.
std::vector<TimedWord> append_to_window(SpeechWindow& window, std::span<const float> samples);

// The cut of a window over its cap whose decode was skipped (nothing in it
// reaches the speech gate): at the forced cut's point without agreement,
// the previous decode's unsettled words that end before it becoming final
// (returned, stream time). Nothing for a window within its cap. Without it
// the first decode after an hour of near-silence would decode the hour.
std::vector<TimedWord> cut_quiet_window(SpeechWindow& window);

// Removes up to `ms` of audio from the front (clamped to the window),
// advances the offset, and restarts agreement: prev_words emptied and
// committed 0. False (and nothing changed) for a cut of 0.
bool trim_front(SpeechWindow& window, std::int64_t ms);

// Removes words at the head of new finals that repeat the stored tail of
// the last cut commit; the tail is used at most once.
void drop_repeated_head(SpeechWindow& window, std::vector<TimedWord>& finals);

// The tail entries of the last 12 finals (stream time), their speech flags
// taken from the frames of the window whose offset is `offset_ms`.
std::vector<TailEntry> tail_entries(const std::vector<TimedWord>& finals, const std::vector<bool>& frame_speech,
                                    std::int64_t offset_ms);

std::vector<TimedWord> to_stream_time(const std::vector<TimedWord>& words, std::int64_t offset_ms);

}  // namespace tavik::providers_local::streaming
