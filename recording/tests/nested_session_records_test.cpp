// The small records inside the live transcript, notes and speech level
// files: both forms, their defaults and the exact error texts.

#include "tavik/recording/nested_session_records.h"

#include <gtest/gtest.h>

// Cases name only the members they set; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tavik::recording {
namespace {

template <class T>
json::Result<T> read_with(json::Result<T> (*reader_fn)(json::Reader&), std::string_view text) {
  json::Reader reader(text);
  auto value = reader_fn(reader);
  if (!value) return value;
  TRY(reader.finish());
  return value;
}

struct PieceErrorCase {
  std::string name;
  std::string text;
  std::string error;
};

class PieceErrors : public ::testing::TestWithParam<PieceErrorCase> {};

std::string error_of(const std::string& name, const std::string& text) {
  const auto message = [](const auto& result) { return result ? std::string() : result.error().message(); };
  if (name == "history") return message(read_with(read_level_history, text));
  if (name == "devices") return message(read_with(read_device_levels_map, text));
  if (name == "words") return message(read_with(read_live_words, text));
  if (name == "runs") return message(read_with(read_note_runs, text));
  if (name == "annotations") return message(read_with(read_annotations, text));
  if (name == "track") return message(read_with(read_track, text));
  if (name == "kind") return message(read_with(read_line_kind, text));
  if (name == "source") return message(read_with(read_level_source, text));
  if (name == "probe") return message(read_with(read_probe_chunks, text));
  return "no such reader";
}

TEST_P(PieceErrors, FailWithTheExactText) {
  EXPECT_EQ(error_of(GetParam().name, GetParam().text), GetParam().error) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PieceErrors,
    ::testing::Values(
        PieceErrorCase{"history", "[[1700]]", "invalid length 2, expected struct LevelSample with 6 elements"},
        PieceErrorCase{"history", "[[]]", "invalid length 0, expected struct LevelSample with 6 elements"},
        PieceErrorCase{"history", R"([[1700,"s"]])", "invalid length 2, expected struct LevelSample with 6 elements"},
        PieceErrorCase{"history", R"([[1700,"s","meeting"]])",
                       "invalid length 3, expected struct LevelSample with 6 elements"},
        PieceErrorCase{"history", R"([[1700,"s","meeting",-3,null,false,1]])", "trailing characters"},
        PieceErrorCase{"history", R"([{}])", "missing field `at_unix`"},
        PieceErrorCase{"history", R"([{"at_unix":1,"source":"meeting"}])", "missing field `speech_dbfs`"},
        PieceErrorCase{"history", R"([{"at_unix":1,"source":"meeting","speech_dbfs":"-40"}])",
                       "invalid type: string \"-40\", expected f32"},
        PieceErrorCase{"history", R"([{"at_unix":1,"source":"meeting","speech_dbfs":1,"voice_processed":null}])",
                       "invalid type: null, expected a boolean"},
        PieceErrorCase{"history", R"(["x"])", "invalid type: string \"x\", expected struct LevelSample"},
        PieceErrorCase{"history", "{}", "invalid type: map, expected a sequence"},
        PieceErrorCase{"devices", "null", "invalid type: null, expected a map"},
        PieceErrorCase{"devices", R"({"d":{"history":null}})", "invalid type: null, expected a sequence"},
        PieceErrorCase{"devices", R"({"d":5})", "invalid type: integer `5`, expected struct DeviceLevels"},
        PieceErrorCase{"words", R"([{"text":"hi","start_ms":0}])", "missing field `end_ms`"},
        PieceErrorCase{"words", R"([["hi",0]])", "invalid length 2, expected struct Word with 3 elements"},
        PieceErrorCase{"words", R"([{"text":"hi","start_ms":-1,"end_ms":1}])",
                       "invalid value: integer `-1`, expected u32"},
        PieceErrorCase{"words", R"([{"text":null}])", "invalid type: null, expected a string"},
        PieceErrorCase{"words", R"(["x"])", "invalid type: string \"x\", expected struct Word"},
        PieceErrorCase{"runs", "[[]]", "invalid length 1, expected struct Run with 2 elements"},
        PieceErrorCase{"runs", R"([["hello"]])", "invalid length 1, expected struct Run with 2 elements"},
        PieceErrorCase{"runs", R"([{"text":"a","text":"b"}])", "duplicate field `text`"},
        PieceErrorCase{"annotations", "[[]]", "invalid length 0, expected struct Annotation with 3 elements"},
        PieceErrorCase{"annotations", "[[1]]", "invalid length 1, expected struct Annotation with 3 elements"},
        PieceErrorCase{"annotations", R"([{"speaker":"A"}])", "missing field `at_ms`"},
        PieceErrorCase{"annotations", R"([{"at_ms":1.5}])", "invalid type: floating point `1.5`, expected u32"},
        PieceErrorCase{"track", R"("MIC")", "unknown variant `MIC`, expected `mic` or `system`"},
        PieceErrorCase{"track", R"({"mic":1})", "invalid type: integer `1`, expected unit"},
        PieceErrorCase{"track", "{}", "expected value"}, PieceErrorCase{"kind", "null", "expected value"},
        PieceErrorCase{"kind", R"("partial")", "unknown variant `partial`, expected `final` or `interim`"},
        PieceErrorCase{"source", R"("manual")", "unknown variant `manual`, expected `meeting` or `calibration`"},
        PieceErrorCase{"probe", R"([{"mic_voice_processed":1}])", "invalid type: integer `1`, expected a boolean"},
        PieceErrorCase{"probe", "null", "invalid type: null, expected a sequence"}));

TEST(LevelSamples, ObjectAndArrayFormsReadAlike) {
  auto object =
      read_with(read_level_history, R"([{"at_unix":1700,"source":"calibration","speech_dbfs":-32.5,"device":"x"}])");
  auto array = read_with(read_level_history, R"([[1700,null,"calibration",-32.5]])");
  ASSERT_TRUE(object.has_value()) << object.error().to_string();
  ASSERT_TRUE(array.has_value()) << array.error().to_string();
  const LevelSample expected{.at_unix = 1700, .source = LevelSource::Calibration, .speech_dbfs = -32.5F};
  EXPECT_EQ(*object, std::vector<LevelSample>{expected});
  EXPECT_EQ(*array, std::vector<LevelSample>{expected});
  auto whole = read_with(read_level_history, R"([{"at_unix":1,"source":{"meeting":null},"speech_dbfs":-40}])");
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->at(0).speech_dbfs, -40.0F);
}

TEST(DeviceLevelsMap, EmptyFormsAndRepeatedKeys) {
  auto devices = read_with(read_device_levels_map, R"({"b":[],"a":{},"b":{"override_dbfs":-20}})");
  ASSERT_TRUE(devices.has_value()) << devices.error().to_string();
  ASSERT_EQ(devices->size(), 2U);
  EXPECT_EQ(devices->at("a"), DeviceLevels{});
  EXPECT_EQ(devices->at("b").override_dbfs, -20.0F);
}

TEST(NotePieces, RunsAndAnnotationsTakeTheirDefaults) {
  auto runs = read_with(read_note_runs, R"([["hello",null],{},{"text":"x","stamp_ms":5,"other":[1]}])");
  ASSERT_TRUE(runs.has_value()) << runs.error().to_string();
  EXPECT_EQ(*runs, (std::vector<NoteRun>{{"hello", std::nullopt}, {"", std::nullopt}, {"x", 5}}));
  auto annotations = read_with(read_annotations, R"([[12000,null]])");
  ASSERT_TRUE(annotations.has_value()) << annotations.error().to_string();
  EXPECT_EQ(*annotations, (std::vector<NoteAnnotation>{{12000, std::nullopt, ""}}));
}

TEST(LivePieces, WordsTrackAndKind) {
  auto words = read_with(read_live_words, R"([["hi",0,480]])");
  ASSERT_TRUE(words.has_value());
  EXPECT_EQ(*words, (std::vector<LiveWord>{{"hi", 0, 480}}));
  EXPECT_EQ(read_with(read_track, R"({"system":null})").value(), LiveTrack::System);
  EXPECT_EQ(read_with(read_line_kind, R"("interim")").value(), LiveLineKind::Interim);
  auto probe = read_with(read_probe_chunks, R"([{"mic_voice_processed":true},{},[]])");
  EXPECT_EQ(probe.value(), (std::vector<bool>{true, false, false}));
}

}  // namespace
}  // namespace tavik::recording
