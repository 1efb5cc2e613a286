/*
 * Pins the exact text of each telemetry record kind, since readers of the file depend on member
 * names, order and null handling. A table pairs an event with its expected line, and one
 * parameterized test formats every event at wall time 42 and compares the strings. Separate tests
 * cover text that is not valid UTF-8 and the host details gathered from the running machine.
 */
#include "tavik/recorder_services/telemetry_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavik::recorder_services {
namespace {

namespace te = telemetry_events;

// Fixed values keep the expected header lines independent of the machine that runs the tests.
HostInfo host() {
  return HostInfo{"1.3.7", "abc1234", "linux", "Debian GNU/Linux 12 (bookworm)", "x86_64", "Example CPU", 8, 4};
}

struct RecordCase {
  std::string name;
  TelemetryEvent event;
  std::string line;
};

std::vector<RecordCase> cases() {
  SessionHeader live;
  live.session_id = "s-1";
  live.session_start_wall_ms = 1700000000123;
  live.live_mode = "realtime";
  live.engine = EngineLabel{"whisper", "base.en"};
  live.fallbacks = {EngineLabel{"nemotron", "n1"}};
  // The quotes inside the name check that strings are escaped on output.
  live.mic_device = "Built-in \"Mic\"";
  live.system_device = "Monitor of Speakers";
  live.sample_rate = 16000;
  // Copied only once the live header is complete, so the two differ in just the mode, the engine
  // and the fallbacks.
  SessionHeader off = live;
  off.live_mode = "off";
  off.engine.reset();
  off.fallbacks.clear();
  HostInfo no_cores = host();
  // An unknown core count must be written as null, not left out.
  no_cores.physical_cores.reset();

  // The expected lines use the raw string delimiter "j" because "(bookworm)" followed by a quote
  // would end a plain raw string early. Adjacent pieces join into one line. In "Words" the tab is
  // a real character in the event and a backslash escape in the output. In "Proc" a missing thread
  // count becomes null but an empty thread list becomes []. NaN has no JSON form and becomes null,
  // and the float 0.1 must print as 0.1, without the extra digits that widening to double would
  // show.
  return {
      {"HeaderWithEngines", te::Header{host(), live},
       R"j({"v":1,"wall_ms":42,"kind":"header","app_version":"1.3.7","build_sha":"abc1234","os":"linux",)j"
       R"j("os_version":"Debian GNU/Linux 12 (bookworm)","arch":"x86_64","cpu_model":"Example CPU","logical_cores":8,)j"
       R"j("physical_cores":4,"session_id":"s-1","session_start_wall_ms":1700000000123,"live_mode":"realtime",)j"
       R"j("engine":{"engine":"whisper","model":"base.en"},"fallbacks":[{"engine":"nemotron","model":"n1"}],)j"
       R"j("mic_device":"Built-in \"Mic\"","system_device":"Monitor of Speakers","sample_rate":16000})j"},
      {"HeaderWithoutEngines", te::Header{no_cores, off},
       R"j({"v":1,"wall_ms":42,"kind":"header","app_version":"1.3.7","build_sha":"abc1234","os":"linux",)j"
       R"j("os_version":"Debian GNU/Linux 12 (bookworm)","arch":"x86_64","cpu_model":"Example CPU","logical_cores":8,)j"
       R"j("physical_cores":null,"session_id":"s-1","session_start_wall_ms":1700000000123,"live_mode":"off",)j"
       R"j("engine":null,"fallbacks":[],"mic_device":"Built-in \"Mic\"","system_device":"Monitor of Speakers",)j"
       R"j("sample_rate":16000})j"},
      {"Anchor", te::Anchor{Track::System, 5000},
       R"j({"v":1,"wall_ms":42,"kind":"anchor","track":"system","audio_ms":5000})j"},
      {"Words",
       te::Words{Track::Mic, "whisper", {WordEntry{"Hello,", 0, 400, 1700000000001}, WordEntry{"x\ty", 400, 900, {}}}},
       R"j({"v":1,"wall_ms":42,"kind":"words","track":"mic","engine":"whisper",)j"
       R"j("words":[["Hello,",0,400,1700000000001],["x\ty",400,900,null]]})j"},
      {"Decode", te::Decode{Track::Mic, "nemotron", 1000, 80, {12, 9}, 40},
       R"j({"v":1,"wall_ms":42,"kind":"decode","track":"mic","engine":"nemotron","decoded_ms":1000,"step_ms":80,)j"
       R"j("cost_ms":[12,9],"backlog_ms":40})j"},
      {"Result", te::Result{Track::System, "whisper", 3000, 3100, true, 7},
       R"j({"v":1,"wall_ms":42,"kind":"result","track":"system","engine":"whisper","audio_end_ms":3000,)j"
       R"j("fed_ms":3100,"final":true,"words":7})j"},
      {"Proc", te::Proc{ProcStats{100.0F, 12.5F, {}, {}}},
       R"j({"v":1,"wall_ms":42,"kind":"proc","cpu_pct":100.0,"rss_mb":12.5,"threads":null,"thread_cpu":[]})j"},
      {"ProcNotFinite", te::Proc{ProcStats{std::numeric_limits<float>::quiet_NaN(), 0.1F, 3, {{"tavik-mic", 2.5F}}}},
       R"j({"v":1,"wall_ms":42,"kind":"proc","cpu_pct":null,"rss_mb":0.1,"threads":3,"thread_cpu":[["tavik-mic",2.5]]})j"},
      {"Stage", te::Stage{"transcribing"}, R"j({"v":1,"wall_ms":42,"kind":"stage","stage":"transcribing"})j"},
      {"End", te::End{17}, R"j({"v":1,"wall_ms":42,"kind":"end","dropped":17})j"},
  };
}

class TelemetryRecords : public ::testing::TestWithParam<RecordCase> {};

TEST_P(TelemetryRecords, AreOneCompactLineWithTheirMembersInOrder) {
  EXPECT_EQ(telemetry_record(42, GetParam().event), GetParam().line);
}

// Case names become part of the test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Kinds, TelemetryRecords, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

TEST(TelemetryRecord, ANameThatIsNotUtf8StillGivesValidJson) {
  // The byte 0xFF never occurs in UTF-8. It is replaced by U+FFFD, the three bytes EF BF BD, so
  // the line stays valid JSON.
  const std::string line = telemetry_record(1, te::Stage{std::string("bad\xff")});
  EXPECT_EQ(line, "{\"v\":1,\"wall_ms\":1,\"kind\":\"stage\",\"stage\":\"bad\xEF\xBF\xBD\"}");
}

// Only the two values passed in and the system name are known beforehand; the rest is checked for
// being filled in. The physical core count is not checked, as it may be absent.
TEST(HostInfo, NamesThisMachine) {
  const HostInfo info = collect_host_info("1.3.7", "abc1234");
  EXPECT_EQ(info.app_version, "1.3.7");
  EXPECT_EQ(info.build_sha, "abc1234");
  EXPECT_EQ(info.os, "linux");
  EXPECT_FALSE(info.arch.empty());
  EXPECT_GE(info.logical_cores, 1u);
}

}  // namespace
}  // namespace tavik::recorder_services
