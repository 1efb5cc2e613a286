/*
 * Runs dedup_session on session folders built for the purpose and checks what it leaves behind:
 * the cleaned transcript, its Markdown form, the learned speech levels, the diagnostic records and
 * the errors. The fixture writes audio and a transcript whose times match, so the energy gate has
 * a known segment to keep and a known one to drop. Each test then calls dedup_session by session
 * id and reads the results back from the session folder or the profile folder. Every case runs
 * once with plain and once with sealed storage.
 */
#include "tavik/finalize/dedup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

#include "file_helpers.h"
#include "session_fixture.h"
#include "tavik/json/json.h"
#include "tavik/live_pipeline/speech_levels.h"
#include "tavik/testing/captured_log.h"
#include "transcript_fixture.h"

namespace tavik::finalize {
namespace {

using test::segment;

// A 440 Hz tone whose peak is `peak_dbfs`.
std::vector<std::int16_t> dedup_tone(std::uint32_t ms, double peak_dbfs) {
  // Full scale, 0 dBFS, is 32767, so -10 gives an amplitude of about 10362 and -45 about 184. A
  // peak above 0 would not fit the 16-bit samples.
  const double amplitude = 32767.0 * std::pow(10.0, peak_dbfs / 20.0);
  // 16 samples per millisecond is 16 kHz, so 12000 ms gives 192000 samples. The braces make the
  // product a size_t rather than a 32-bit value.
  std::vector<std::int16_t> out(std::size_t{16} * ms);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2.0 * std::numbers::pi * 440.0 * i / 16000)));
  }
  return out;
}

std::vector<std::int16_t> concat(std::vector<std::int16_t> a, const std::vector<std::int16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// 12 s of the user speaking loudly while the far side is quiet, then 12 s
// of the far side playing with a faint residue on the microphone: enough
// for the energy gate to measure a speech level and a threshold.
test::ChunkAudio gate_audio() {
  // The microphone comes first, the far side second. Both tracks last 24 s, so the change at 12 s
  // falls at the same moment in each.
  return {concat(dedup_tone(12000, -10), dedup_tone(12000, -45)), concat(test::silence(12000), dedup_tone(12000, -6))};
}

class Dedup : public ::testing::TestWithParam<bool> {
 protected:
  // The segment times follow gate_audio: the microphone segment at 1-3 s lies in the loud half,
  // the one at 14-15 s in the -45 dBFS residue, inside the far side's 13-16 s segment. Moving
  // either the audio or the times alone changes what the gate drops. Only the first segment
  // carries word timings, which lets a test check masking in the words as well as in the text.
  std::filesystem::path session(const std::string& id, const test::ManifestTweak& tweak = {}) {
    const auto folder = m_profile.make_session(id, {gate_audio()}, tweak);
    test::write_transcript(
        folder / "transcript.json",
        test::two_track_transcript(id, {{{segment(1000, 3000, "this shit works",
                                                  {{"this", 1000, 1500}, {"shit", 1500, 2000}, {"works", 2000, 3000}}),
                                          segment(14000, 15000, "faint residue words here")},
                                         {segment(13000, 16000, "the far side talks about the plan")}}}));
    return folder;
  }
  test::TestProfile m_profile{GetParam()};
};

TEST_P(Dedup, TheReadableTranscriptIsWrittenWithProfanityMaskedAndTheResidueGated) {
  const tavik::testing::CapturedLog log(base::LogLevel::Info);
  const auto folder = session("s1");
  // Stored bytes are compared, not plaintext, so a rewrite that kept the text but changed the file
  // would also show.
  const auto before = test::raw_bytes(folder / "transcript.json");
  const auto counts = dedup_session(m_profile.context(), "s1");
  ASSERT_TRUE(counts) << counts.error().display();

  const auto document = test::read_transcript(folder / "transcript.dedup.json");
  ASSERT_EQ(document.chunks.size(), 1u);
  const auto& mic = document.chunks[0].tracks[0].segments;
  ASSERT_EQ(mic.size(), 1u) << "the faint microphone segment is residue";
  EXPECT_EQ(mic[0].text, "this s*** works");
  ASSERT_EQ(mic[0].words.size(), 3u);
  EXPECT_EQ(mic[0].words[1].text, "s***");
  // Of three segments, the loud microphone one and the far side's remain.
  EXPECT_EQ(counts->kept, 2u);
  EXPECT_EQ(test::is_sealed(folder / "transcript.dedup.json"), GetParam());
  EXPECT_EQ(test::is_sealed(folder / "transcript.md"), GetParam());
  // The Markdown labels the far side "Them" and capitalises the first letter, which the transcript
  // has in lower case.
  EXPECT_NE(test::plaintext(folder / "transcript.md").find("**Them**: The far side talks about the plan"),
            std::string::npos)
      << test::plaintext(folder / "transcript.md");
  // transcript.json is only read.
  EXPECT_EQ(test::raw_bytes(folder / "transcript.json"), before);

  // Without this flag the loop would pass when no gate line was logged at all.
  bool gate_line = false;
  for (const auto& record : log.records()) {
    if (record.message.starts_with("energy gate for s1: ")) {
      gate_line = true;
      EXPECT_NE(record.message.find("apply=true, dropped 1"), std::string::npos) << record.message;
    }
  }
  EXPECT_TRUE(gate_line);
}

TEST_P(Dedup, TheMicrophonesSpeechLevelIsLearnedWhenItsVoiceProcessingIsKnown) {
  session("s2", [](recording::SessionManifest& m) { m.mic_source_description = "USB Headset"; });
  ASSERT_TRUE(dedup_session(m_profile.context(), "s2"));
  const auto levels = live_pipeline::load_speech_levels(m_profile.dir());
  ASSERT_TRUE(levels.devices.contains("USB Headset"));
  const auto& history = levels.devices.at("USB Headset").history;
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].session_id, "s2");
  EXPECT_EQ(history[0].source, recording::LevelSource::Meeting);
  EXPECT_FALSE(history[0].voice_processed);
  // The level follows the tone's peak of -10. The mean power of a sine lies about 3 dB lower, near
  // -13, and would miss the tolerance.
  EXPECT_NEAR(history[0].speech_dbfs, -10.0f, 0.5f);

  // A second run of the same session replaces its sample.
  ASSERT_TRUE(dedup_session(m_profile.context(), "s2"));
  EXPECT_EQ(live_pipeline::load_speech_levels(m_profile.dir()).devices.at("USB Headset").history.size(), 1u);
}

// The finalize learns through the one store: another device's history
// survives an entry that does not decode, and a sample that is not a finite
// number is never written.
TEST_P(Dedup, AMeetingSampleKeepsTheOtherDevicesHistory) {
  std::filesystem::create_directories(m_profile.dir());
  // The temporary stream closes at the end of the statement, so the file is complete before
  // dedup_session runs. The second entry's source is the one that does not decode.
  std::ofstream(m_profile.dir() / "speech_levels.json")
      << R"({"schema_version":1,"devices":{"Laptop":{"history":[)"
         R"({"at_unix":1,"source":"calibration","speech_dbfs":-18.0,"voice_processed":false},)"
         R"({"at_unix":2,"source":"bogus","speech_dbfs":-19.0,"voice_processed":false}]}}})";
  session("s8", [](recording::SessionManifest& m) { m.mic_source_description = "USB Headset"; });
  ASSERT_TRUE(dedup_session(m_profile.context(), "s8"));
  const auto levels = live_pipeline::load_speech_levels(m_profile.dir());
  ASSERT_TRUE(levels.devices.contains("Laptop"));
  // One entry is left of the two: the "bogus" one is skipped without taking the valid one or the
  // device with it.
  ASSERT_EQ(levels.devices.at("Laptop").history.size(), 1u);
  EXPECT_EQ(levels.devices.at("Laptop").history[0].speech_dbfs, -18.0f);
  ASSERT_TRUE(levels.devices.contains("USB Headset"));
  EXPECT_EQ(levels.devices.at("USB Headset").history.size(), 1u);
}

TEST_P(Dedup, ChunksThatDisagreeOnVoiceProcessingTeachNothing) {
  // Only the second chunk's flag is set here. The device name is the one that does get a sample in
  // the single-chunk test, so a missing name is not what prevents learning.
  const auto folder = m_profile.make_session("s3", {gate_audio(), gate_audio()}, [](recording::SessionManifest& m) {
    m.mic_source_description = "USB Headset";
    m.chunks[1].mic_voice_processed = true;
  });
  // The transcript needs an entry for each of the two chunks, though only the first has a segment.
  test::write_transcript(folder / "transcript.json",
                         test::two_track_transcript("s3", {{{segment(1000, 3000, "hello")}, {}}, {{}, {}}}));
  ASSERT_TRUE(dedup_session(m_profile.context(), "s3"));
  EXPECT_TRUE(live_pipeline::load_speech_levels(m_profile.dir()).devices.empty());
}

TEST_P(Dedup, DiagnosticRecordsAreWrittenOnlyWhenTheDebugLevelAsksForThem) {
  const auto quiet = session("s4");
  ASSERT_TRUE(dedup_session(m_profile.context(), "s4"));
  EXPECT_FALSE(std::filesystem::exists(quiet / "metrics.jsonl"));

  const auto verbose = session("s5");
  FinalizeSettings settings;
  settings.debug_metrics = true;
  ASSERT_TRUE(dedup_session(m_profile.context(settings), "s5"));
  const std::string text = test::plaintext(verbose / "metrics.jsonl");
  std::vector<json::Value> records;
  // Takes one record per newline, so a last line without its newline is not counted: "a\nb" would
  // give one record, "a\nb\n" two.
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    records.push_back(json::parse(text.substr(at, end - at)).value());
  }
  // One record for the gate as a whole, then one for each of the two microphone segments. The far
  // side's segment gets none.
  ASSERT_EQ(records.size(), 3u) << text;
  // The flight recorder's line form: keys in byte order.
  EXPECT_TRUE(text.starts_with(R"({"applied":true,"dropped":1,"gate_version":2,"kind":"energy_gate","residue_dbfs":)"))
      << text;
  EXPECT_NE(text.find(R"("t_ms":-1,"threshold_dbfs":)"), std::string::npos) << text;
  // The end at 3000 ms identifies the loud microphone segment.
  EXPECT_NE(text.find(R"({"end_ms":3000,"kept":true,"kind":"segment_gate","peak_dbfs":)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("kept":false,"kind":"segment_gate")"), std::string::npos) << text;
  // A 32-bit level is written as the recorder writes it: widened, in the
  // shortest form that reads back to that 64-bit value.
  const json::Value& speech = *records[0].find("speech_dbfs");
  ASSERT_TRUE(speech.is_number()) << text;
  // Narrowing to float and back changes any value that was not a float to begin with: -10.3 would
  // come back as about -10.30000019 and fail.
  EXPECT_EQ(static_cast<double>(static_cast<float>(speech.as_f64())), speech.as_f64());
}

TEST_P(Dedup, AWriteCutShortLeavesThePreviousDedupFile) {
  const auto folder = session("s6");
  // Written through the session file layer, so the previous file has the same storage form as the
  // rest of the session.
  ASSERT_TRUE(sealfile::write_session_file(folder / "transcript.dedup.json", "previous"));
  const std::string before = test::raw_bytes(folder / "transcript.dedup.json");
  {
    // The fault arms only when the temporary sibling of transcript.dedup.json is created, so
    // reading the inputs still works. The block ends the fault before the files are compared.
    const test::CutWritesTo cut(folder / "transcript.dedup.json");
    const auto counts = dedup_session(m_profile.context(), "s6");
    ASSERT_FALSE(counts);
    EXPECT_EQ(counts.error().kind(), FinalizeErrorKind::Io);
    // Shows that the Io error came from the cut write and not from some earlier failure.
    EXPECT_TRUE(cut.triggered());
  }
  EXPECT_EQ(test::raw_bytes(folder / "transcript.dedup.json"), before);
}

TEST_P(Dedup, MissingSessionsAndTranscriptsAreReported) {
  EXPECT_EQ(dedup_session(m_profile.context(), "nowhere").error(), FinalizeError::session_not_found("nowhere"));
  const auto folder = m_profile.make_session("s7", {gate_audio()});
  EXPECT_EQ(dedup_session(m_profile.context(), "s7").error().kind(), FinalizeErrorKind::Io);
  // The JSON stops after its first member. Writing it as a session file lets the sealed case get
  // as far as parsing, so the error is Config where the absent file gave Io.
  ASSERT_TRUE(sealfile::write_session_file(folder / "transcript.json", R"({"schema_version":1,)"));
  const auto corrupt = dedup_session(m_profile.context(), "s7");
  EXPECT_EQ(corrupt.error().kind(), FinalizeErrorKind::Config);
  EXPECT_FALSE(std::filesystem::exists(folder / "transcript.dedup.json"));
}

INSTANTIATE_TEST_SUITE_P(PlainAndSealed, Dedup, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Sealed" : "Plain"; });

}  // namespace
}  // namespace tavik::finalize
