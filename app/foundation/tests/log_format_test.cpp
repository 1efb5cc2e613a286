/*
 * Pins the exact text of log lines, timestamps and file names, the level a target may reach in the
 * log file, and which native messages count as the Metal probe. Every check passes values to a
 * function and compares what it returns, so no logger is installed and no clock is read. Tables of
 * cases feed the parameterised tests.
 */
#include "tavik/foundation/logging.h"

#include <gtest/gtest.h>

namespace tavik::foundation {
namespace {

using base::LogLevel;

// Month, day, hour and second are single digits, so missing padding would show in every expected
// file line.
constexpr LocalTimestamp TS{2025, 3, 4, 9, 15, 2, 123};

struct LineCase {
  const char* name;
  LogLevel level;
  std::string target;
  std::string message;
  // The level is padded to five characters here, so INFO is followed by two spaces and ERROR by
  // one; the standard error form has neither the padding nor the timestamp.
  std::string file_line;
  std::string stderr_line;
};

class LogLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LogLineTest, FormatsFileAndStandardErrorLines) {
  const LineCase& c = GetParam();
  EXPECT_EQ(format_log_line(TS, c.level, c.target, c.message), c.file_line);
  EXPECT_EQ(format_stderr_line(c.level, c.target, c.message), c.stderr_line);
}

// An empty message still leaves the space after the bracket. Line breaks and quotes in a message
// pass through unescaped, so one record can span several lines.
INSTANTIATE_TEST_SUITE_P(
    Levels, LogLineTest,
    ::testing::Values(
        LineCase{"Info", LogLevel::Info, "commands::settings", "settings saved",
                 "2025-03-04T09:15:02.123 [INFO  commands::settings] settings saved",
                 "[INFO commands::settings] settings saved"},
        LineCase{"Warn", LogLevel::Warn, "settings", "x", "2025-03-04T09:15:02.123 [WARN  settings] x",
                 "[WARN settings] x"},
        LineCase{"Error", LogLevel::Error, "error", "boom", "2025-03-04T09:15:02.123 [ERROR error] boom",
                 "[ERROR error] boom"},
        LineCase{"Debug", LogLevel::Debug, "a::b", "", "2025-03-04T09:15:02.123 [DEBUG a::b] ", "[DEBUG a::b] "},
        LineCase{"TraceKeepsTheMessageAsItIs", LogLevel::Trace, "t", "line\nnext \"q\"",
                 "2025-03-04T09:15:02.123 [TRACE t] line\nnext \"q\"", "[TRACE t] line\nnext \"q\""}),
    [](const auto& info) { return std::string(info.param.name); });

// Every field below the year has one digit, so 6 milliseconds must come out as .006 and not as .6.
TEST(LogFormat, PadsEveryTimestampField) {
  EXPECT_EQ(format_local_timestamp(LocalTimestamp{2026, 1, 2, 3, 4, 5, 6}), "2026-01-02T03:04:05.006");
  EXPECT_EQ(format_local_date(LocalTimestamp{2026, 1, 2, 3, 4, 5, 6}), "2026-01-02");
  EXPECT_EQ(log_file_name("desktop-ab12", "2025-03-04"), "tavik-desktop-ab12-2025-03-04.log");
}

struct CapCase {
  const char* name;
  std::string target;
  // The level in force before the target's cap. The stricter of the two wins, so ggml at an Info
  // base still ends at Warn.
  LogLevel base;
  LogLevel expected;
};

class TargetCapTest : public ::testing::TestWithParam<CapCase> {};

TEST_P(TargetCapTest, CapsChattyLibraries) {
  EXPECT_EQ(file_level_for_target(GetParam().target, GetParam().base), GetParam().expected);
}

// A cap covers its own name and children with text after the separator: curl and curl::multi are
// held to Info, while curly and a bare curl:: keep Debug.
INSTANTIATE_TEST_SUITE_P(
    Targets, TargetCapTest,
    ::testing::Values(CapCase{"OwnTargetInfo", "commands::settings", LogLevel::Info, LogLevel::Info},
                      CapCase{"OwnTargetDebug", "commands::settings", LogLevel::Debug, LogLevel::Debug},
                      CapCase{"HttpClientNeverDebug", "curl", LogLevel::Debug, LogLevel::Info},
                      CapCase{"ChildOfCappedTarget", "curl::multi", LogLevel::Debug, LogLevel::Info},
                      CapCase{"PrefixWithoutSeparatorIsNotCapped", "curly", LogLevel::Debug, LogLevel::Debug},
                      CapCase{"SeparatorAloneIsNotAChild", "curl::", LogLevel::Debug, LogLevel::Debug},
                      CapCase{"WebViewInfo", "webkit", LogLevel::Trace, LogLevel::Info},
                      CapCase{"WhisperWarn", "whisper", LogLevel::Debug, LogLevel::Warn},
                      CapCase{"GgmlWarnAtInfoBase", "ggml", LogLevel::Info, LogLevel::Warn},
                      CapCase{"OnnxWarn", "onnxruntime::session", LogLevel::Debug, LogLevel::Warn},
                      CapCase{"NoiseModelWarn", "rnnoise", LogLevel::Info, LogLevel::Warn}),
    [](const auto& info) { return std::string(info.param.name); });

struct NoiseCase {
  std::string message;
  bool noise;
};

class MetalNoiseTest : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(MetalNoiseTest, RecognisesTheCapabilityProbe) {
  EXPECT_EQ(is_ggml_metal_noise(GetParam().message), GetParam().noise);
}

// White space around the message is ignored, but the compile error must be the whole message, so
// one more word makes it ordinary. The tensor sentence is recognised with other text on both
// sides.
INSTANTIATE_TEST_SUITE_P(
    Messages, MetalNoiseTest,
    ::testing::Values(NoiseCase{"ggml_metal_library_init_from_source: error compiling source", true},
                      NoiseCase{"  ggml_metal_library_init_from_source: error compiling source\n", true},
                      NoiseCase{"ggml_metal_library_init_from_source: error compiling source again", false},
                      NoiseCase{"x: the tensor API is not supported in this environment (y)", true},
                      NoiseCase{"tensor API unavailable", false}, NoiseCase{"", false}));

}  // namespace
}  // namespace tavik::foundation
