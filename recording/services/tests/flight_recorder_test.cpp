/*
 * Writes records through the flight recorder's functions and compares the resulting file with
 * exact text. The tests cover a recorder that is switched off, one whose file cannot be opened, a
 * plain file and a sealed one. Closing the sink comes before reading in each test that inspects
 * the file, because the lines are certain to be there only after that.
 */
#include "tavik/recorder_services/flight_recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::recorder_services {
namespace {

// Splits the raw file at line feeds without any unsealing, so it suits plain files only.
std::vector<std::string> plain_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(FlightRecorder, WhenOffNoFileIsMadeAndRecordsAreDropped) {
  tavik::testing::TempDir dir;
  auto sink = open_flight_recorder(false, dir.path());
  EXPECT_FALSE(sink->enabled());
  // Callers need not ask whether recording is on: these calls on a disabled sink must simply have
  // no effect.
  record_session_info(*sink, "Mic", 1, "System", 16000, std::nullopt, false);
  record_agc_metrics(*sink, 5000, "mic", 1, 0.5F, 0.5F, 0.02F);
  // The sink is closed first, so a file made as late as closing would be noticed too.
  sink.reset();
  EXPECT_FALSE(std::filesystem::exists(dir / FLIGHT_RECORDER_FILE));
}

TEST(FlightRecorder, AFileThatCannotBeOpenedLeavesADisabledSinkAndAWarning) {
  tavik::testing::TempDir dir;
  tavik::testing::CapturedLog log(base::LogLevel::Warn);
  // The folder does not exist, so opening the file inside it fails. The caller still gets a usable
  // sink, only a disabled one.
  auto sink = open_flight_recorder(true, dir / "missing");
  EXPECT_FALSE(sink->enabled());
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "recording::flight_recorder");
  EXPECT_TRUE(records[0].message.starts_with("flight recorder open failed (")) << records[0].message;
  EXPECT_TRUE(records[0].message.ends_with(") — metrics disabled")) << records[0].message;
}

TEST(FlightRecorder, EveryKindIsOneLineWithItsKeysInByteOrder) {
  tavik::testing::TempDir dir;
  {
    // The inner scope ends the sink's life, and with it the writing, before the file is read
    // below.
    auto sink = open_flight_recorder(true, dir.path());
    ASSERT_TRUE(sink->enabled());
    record_session_info(*sink, "USB \"Mic\"", 7, "Speakers", 16000, 0.15F, false);
    record_mic_switch(*sink, 9, std::nullopt, true);
    // JSON has no NaN or infinity, so these two values are expected as null in the agc record.
    record_agc_metrics(*sink, 5000, "mic", NAN, 0.5F, INFINITY, 0.02F);
    record_clock_divergence(*sink, 5000, 123, 0, 80000, 0, -412, 3);
    record_aec_metrics(*sink, 5000, true, false, 4, AecStatistics{1.5, std::nullopt, 0.25, 120});
    record_aec_probe(*sink, 96, -412, 12.5F, false);
    record_energy_gate(*sink, EnergyGateVerdict{2, std::nullopt, std::nullopt, std::nullopt, 10, 3, true, 2});
    record_segment_gate(*sink, 1200, 2400, -20.0F, true);
    // Extra fields can only be merged from an object; with a plain string the record keeps just
    // its kind and t_ms.
    write_flight_record(*sink, 7, "custom", json::Value("not an object"));
  }
  // Keys sort by byte value, not by the order of arguments: "t_ms" comes before "to_source_id"
  // because an underscore (0x5F) is less than an o (0x6F). Floats are widened to double before
  // printing, which is why 0.15F reads 0.15000000596046448. Records without a time of their own,
  // such as mic_switch, carry t_ms -1.
  const std::vector<std::string> expected = {
      R"({"kind":"session","mic":"USB \"Mic\"","mic_source_id":7,"mic_voice_processed":false,"sample_rate":16000,)"
      R"("speech_env_min_seed":0.15000000596046448,"system":"Speakers","t_ms":0})",
      R"({"kind":"mic_switch","mic_voice_processed":true,"speech_env_min_seed":null,"t_ms":-1,"to_source_id":9})",
      R"({"env":0.5,"env_min":0.019999999552965164,"gain":null,"kind":"agc","peak":null,"t_ms":5000,"track":"mic"})",
      R"({"base_samples":-412,"divergence_samples":3,"kind":"clock","mic_ns":123,"mic_sample":80000,)"
      R"("system_ns":0,"system_sample":0,"t_ms":5000})",
      R"({"active":true,"delay_ms":120,"engaged":false,"erl_db":1.5,"erle_db":null,"kind":"aec",)"
      R"("residual_echo":0.25,"t_ms":5000,"underrun_frames":4})",
      R"({"applied":false,"kind":"aec_probe","offset":-412,"ratio":12.5,"t_ms":96})",
      R"({"applied":true,"dropped":2,"gate_version":2,"kind":"energy_gate","residue_dbfs":null,)"
      R"("residue_windows":3,"speech_dbfs":null,"speech_windows":10,"t_ms":-1,"threshold_dbfs":null})",
      R"({"end_ms":2400,"kept":true,"kind":"segment_gate","peak_dbfs":-20.0,"t_ms":1200})",
      R"({"kind":"custom","t_ms":7})",
  };
  // Comparing the whole list also pins the number of lines and their order.
  EXPECT_EQ(plain_lines(dir / FLIGHT_RECORDER_FILE), expected);
}

TEST(FlightRecorder, InASealedSessionEachRecordIsASealedLine) {
  sealfile::testing::SealedProfile profile;
  // The folder has to lie under the profile's sessions folder for the file to be sealed.
  const auto session = profile.sessions() / "d8d1c2f0-0000-4000-8000-000000000009";
  std::filesystem::create_directories(session);
  {
    auto sink = open_flight_recorder(true, session);
    record_mic_switch(*sink, 3, 0.5F, false);
  }
  std::ifstream in(session / FLIGHT_RECORDER_FILE);
  std::string header;
  std::getline(in, header);
  // The first line of a sealed line file is this marker; it is not counted among the records read
  // back below.
  EXPECT_EQ(header, "TSR1 1");
  auto lines = sealfile::read_session_lines(session / FLIGHT_RECORDER_FILE);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 1u);
  ASSERT_TRUE((*lines)[0].record);
  const std::string record(reinterpret_cast<const char*>((*lines)[0].record->data()), (*lines)[0].record->size());
  EXPECT_EQ(
      record,
      R"({"kind":"mic_switch","mic_voice_processed":false,"speech_env_min_seed":0.5,"t_ms":-1,"to_source_id":3})");
}

}  // namespace
}  // namespace tavik::recorder_services
