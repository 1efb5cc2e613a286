// The cascade's order and its progress: the chunk passes come before the
// transcript, so a transcript promoted from the live captions names the
// echo-cancelled microphone; and the echo-cancel stage's progress ticker.

#include "tavik/finalize/finalize_cascade.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <numbers>
#include <thread>
#include <variant>

#include "file_helpers.h"
#include "session_fixture.h"
#include "tavik/finalize/finalize_status.h"
#include "tavik/finalize/orphan_recovery.h"
#include "tavik/finalize/transcribe_pass.h"
#include "tavik/recording/live_transcript_line.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/transcript/wav_io.h"
#include "transcript_fixture.h"

namespace tavik::finalize {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::int16_t> cascade_tone(std::uint32_t ms, double hz, double amplitude) {
  std::vector<std::int16_t> out(std::size_t{16} * ms);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2.0 * std::numbers::pi * hz * i / 16000)));
  }
  return out;
}

// Live captions covering [0, until_ms) in two-second lines of both tracks.
void write_live_captions(const fs::path& folder, std::uint32_t until_ms) {
  std::string text;
  int n = 0;
  for (std::uint32_t at = 0; at + 2000 <= until_ms; at += 2000, ++n) {
    recording::LiveTranscriptLine line;
    line.track = n % 2 == 0 ? recording::LiveTrack::Mic : recording::LiveTrack::System;
    line.start_ms = at;
    line.end_ms = at + 2000;
    line.text = n % 2 == 0 ? "we review the budget numbers today" : "the far side agrees with the plan";
    line.final = true;
    line.received_at_unix = 1700000000;
    text += recording::serialize_live_transcript_line(line).value() + "\n";
  }
  ASSERT_TRUE(sealfile::write_session_file(folder / "live_transcript.jsonl", text));
}

class FinalizeCascade : public ::testing::TestWithParam<bool> {
 protected:
  test::TestProfile m_profile{GetParam()};
};

// With echo cancellation on (the speakers played the far side), the
// transcript promoted from the live captions, and the dedup after it, use
// the echo-cancelled microphone: the passes ran before the transcript.
TEST_P(FinalizeCascade, APromotedTranscriptNamesTheEchoCancelledMicrophone) {
  const auto folder =
      m_profile.make_session("s1", {{cascade_tone(8000, 300, 6000), cascade_tone(8000, 700, 9000)}},
                             [](recording::SessionManifest& m) { m.aec_mode = recording::AecMode::Always; });
  write_live_captions(folder, 8000);
  SilentProgressSink sink;
  const auto outcome = finalize_session(m_profile.context(), {"s1", std::nullopt, std::nullopt, true}, sink);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();

  ASSERT_TRUE(fs::exists(folder / "chunks/0001/mic_aec.wav"));
  for (const char* name : {"transcript.json", "transcript.dedup.json"}) {
    const auto document = test::read_transcript(folder / name);
    ASSERT_EQ(document.chunks.size(), 1u) << name;
    const auto& mic = document.chunks[0].tracks.at(0);
    EXPECT_EQ(mic.track, transcript::TrackKind::MicAec) << name;
    EXPECT_EQ(mic.source_wav_relative, fs::path("chunks/0001/mic_aec.wav")) << name;
  }
}

// The progress of the passes is the share of the files they are to write
// that are there, read afresh at every tick.
TEST_P(FinalizeCascade, TheEchoCancelTickerReportsTheShareOfTheChunkFilesWritten) {
  const auto folder = m_profile.make_session("s2", {{cascade_tone(500, 300, 6000), cascade_tone(500, 700, 9000)},
                                                    {cascade_tone(500, 300, 6000), cascade_tone(500, 700, 9000)}});
  report_chunk_pass_progress(folder, false);
  auto status = read_finalize_status_file(folder);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->stage, "echo-cancelling");
  EXPECT_EQ(status->message, "removing speaker bleed (0%)");

  std::ofstream(folder / "chunks/0001/mic_aec.wav") << "x";
  report_chunk_pass_progress(folder, false);
  EXPECT_EQ(read_finalize_status_file(folder)->message, "removing speaker bleed (50%)");
  EXPECT_NEAR(read_finalize_status_file(folder)->progress, 0.125f, 1e-6f);
  // With denoise every chunk owes two files.
  report_chunk_pass_progress(folder, true);
  EXPECT_EQ(read_finalize_status_file(folder)->message, "removing speaker bleed (25%)");

  // The ticker keeps reporting while the passes run, and stops with them.
  std::atomic<bool> done{false};
  std::thread ticker([&] { chunk_pass_progress_ticker(folder, false, done, 30ms); });
  std::ofstream(folder / "chunks/0002/mic_aec.wav") << "x";
  for (int i = 0; i < 500 && read_finalize_status_file(folder)->message != "removing speaker bleed (100%)"; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  done.store(true);
  ticker.join();
  EXPECT_EQ(read_finalize_status_file(folder)->message, "removing speaker bleed (100%)");
}

// Keeps the stages a run reports.
class StageLog final : public FinalizeProgressSink {
 public:
  void report(const StageUpdate& update) override { m_stages.push_back(update.stage); }
  const std::vector<std::string>& stages() const { return m_stages; }

 private:
  std::vector<std::string> m_stages;
};

// No speech model: the recording is finished as audio only (its audio
// compressed, its manifest stamped, "done"), and once a model is installed
// a transcription pass gives it its transcript.
TEST_P(FinalizeCascade, WithoutASpeechModelARecordingIsFinishedAsAudioOnly) {
  const auto folder = m_profile.make_session(
      "s3", {{test::joined(test::silence(300), 0, test::speech("we should ship the release on friday")),
              test::joined(test::silence(800), 0, test::speech("the numbers look better than expected"))}});
  auto context = m_profile.context();
  int summaries = 0;
  context.services.summarize = [&](const AiRequest&) -> FinalizeResult<json::Value> {
    ++summaries;
    return json::Value("a summary of nothing");
  };
  StageLog sink;
  const auto outcome = finalize_session(context, {"s3", std::nullopt, std::nullopt, false}, sink);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  ASSERT_TRUE(std::holds_alternative<FinalizeCompleted>(*outcome));
  EXPECT_FALSE(std::get<FinalizeCompleted>(*outcome).summary.has_value());
  EXPECT_EQ(summaries, 0);
  EXPECT_EQ(sink.stages(),
            (std::vector<std::string>{"finalizing", "echo-cancelling", "transcribing", "compressing", "done"}));
  EXPECT_EQ(read_finalize_status_file(folder)->stage, "done");
  EXPECT_EQ(read_finalize_status_file(folder)->message, "audio only");
  EXPECT_TRUE(fs::is_regular_file(folder / "meeting.opus"));
  EXPECT_TRUE(test::read_manifest(folder).finalized_at_unix_seconds.has_value());
  EXPECT_FALSE(fs::exists(folder / "transcript.json"));

  m_profile.install_model("ggml-base.en.bin");
  const auto segments = transcribe_chunks(context, {"s3", std::nullopt, true});
  ASSERT_TRUE(segments) << segments.error().display();
  EXPECT_GT(*segments, 0u);
  EXPECT_TRUE(fs::exists(folder / "transcript.json"));
}

// The chunk audio a run of audio alone finds, and whether meeting.opus
// can be built from it.
struct AudioOnlyCase {
  const char* name;
  std::function<void(const fs::path& chunk)> put_audio;
  bool builds;
};

void wav_at(const fs::path& path, std::uint32_t rate) {
  ASSERT_TRUE(transcript::write_wav_file(path, cascade_tone(2000, 300, 6000), rate));
}

const std::vector<AudioOnlyCase>& audio_only_cases() {
  static const std::vector<AudioOnlyCase> cases = {
      {"audio the encoder refuses (48 kHz)",
       [](const fs::path& chunk) {
         wav_at(chunk / "mic.wav", 48000);
         wav_at(chunk / "system.wav", 48000);
       },
       false},
      {"files that are no audio",
       [](const fs::path& chunk) {
         for (const char* track : {"mic.wav", "system.wav"}) test::write_text(chunk / track, "not a wave file");
       },
       false},
      {"the microphone alone",
       [](const fs::path& chunk) {
         wav_at(chunk / "mic.wav", 16000);
         fs::remove(chunk / "system.wav");
       },
       true},
  };
  return cases;
}

// A run of audio alone (no speech model) ends "done" only with
// meeting.opus built: otherwise the meeting would be "done" with nothing to
// play. It fails with the cause, stays unstamped (a retry, or the next
// launch's recovery, takes it up again) and keeps its chunk audio; once the
// audio can be built, the run again finishes it.
TEST_P(FinalizeCascade, AnAudioOnlyRunEndsDoneOnlyWithMeetingOpus) {
  for (const AudioOnlyCase& c : audio_only_cases()) {
    SCOPED_TRACE(c.name);
    const std::string id = fmt::format("audio-only-{}", &c - audio_only_cases().data());
    const auto folder = m_profile.make_session(id, {{test::silence(100), test::silence(100)}});
    c.put_audio(folder / "chunks/0001");
    SilentProgressSink sink;
    const auto outcome = finalize_session(m_profile.context(), {id, std::nullopt, std::nullopt, true}, sink);
    const auto status = read_finalize_status_file(folder);
    ASSERT_TRUE(status.has_value());
    if (c.builds) {
      ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
      EXPECT_EQ(status->stage, "done");
      EXPECT_EQ(status->message, "audio only");
      EXPECT_TRUE(fs::is_regular_file(folder / "meeting.opus"));
      EXPECT_TRUE(test::read_manifest(folder).finalized_at_unix_seconds.has_value());
      continue;
    }
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(outcome.error().display().starts_with("config: meeting.opus: ")) << outcome.error().display();
    EXPECT_EQ(status->stage, "error");
    EXPECT_EQ(status->message, outcome.error().display());
    EXPECT_FALSE(fs::exists(folder / "meeting.opus"));
    const auto manifest = test::read_manifest(folder);
    EXPECT_FALSE(manifest.finalized_at_unix_seconds.has_value());
    EXPECT_TRUE(is_orphan_candidate(folder, manifest, manifest.created_at_unix_seconds + 120));
    for (const char* track : {"mic.wav", "system.wav"}) {
      EXPECT_TRUE(fs::is_regular_file(folder / "chunks/0001" / track));
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();
    }

    // The audio mended, the next run finishes the meeting.
    wav_at(folder / "chunks/0001/mic.wav", 16000);
    wav_at(folder / "chunks/0001/system.wav", 16000);
    const auto again = finalize_session(m_profile.context(), {id, std::nullopt, std::nullopt, true}, sink);
    ASSERT_TRUE(again.has_value()) << again.error().display();
    EXPECT_EQ(read_finalize_status_file(folder)->message, "audio only");
    EXPECT_TRUE(fs::is_regular_file(folder / "meeting.opus"));
    EXPECT_TRUE(test::read_manifest(folder).finalized_at_unix_seconds.has_value());
  }
}

// Without a speech model a meeting is finished as audio only when it has
// audio; one with no audio on disk has nothing to finish that way and
// fails, whether its chunk files are gone or it never had a chunk.
TEST_P(FinalizeCascade, WithoutASpeechModelOrAudioOnDiskARunFails) {
  const auto lost = m_profile.make_session("lost-audio", {{test::silence(500), test::silence(500)}});
  fs::remove_all(lost / "chunks/0001");
  const auto never = m_profile.make_session("no-chunks", {});
  for (const auto& folder : {lost, never}) {
    const std::string id = folder.filename().string();
    StageLog sink;
    const auto outcome = finalize_session(m_profile.context(), {id, std::nullopt, std::nullopt, true}, sink);
    ASSERT_FALSE(outcome.has_value()) << id;
    const auto status = read_finalize_status_file(folder);
    ASSERT_TRUE(status.has_value()) << id;
    EXPECT_EQ(status->stage, "error") << id;
    EXPECT_EQ(status->message, outcome.error().display()) << id;
    // The cause is the missing model, not audio that could not be built.
    EXPECT_NE(outcome.error().display().find("No transcription model is installed"), std::string::npos)
        << outcome.error().display();
    EXPECT_EQ(std::find(sink.stages().begin(), sink.stages().end(), "done"), sink.stages().end()) << id;
    EXPECT_FALSE(fs::exists(folder / "meeting.opus")) << id;
    EXPECT_FALSE(test::read_manifest(folder).finalized_at_unix_seconds.has_value()) << id;
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndSealed, FinalizeCascade, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Sealed" : "Plain"; });

}  // namespace
}  // namespace tavik::finalize
