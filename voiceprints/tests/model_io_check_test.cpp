// The fetch-time model checks: each generated model variant through the
// engine's own loading and run code, the models that do what the engine
// needs accepted and the others refused with the engine's reason.

#include "tavik/voiceprints/model_io_check.h"

#include <gtest/gtest.h>

#include <string>

#include "test_models.h"

namespace tavik::voiceprints {
namespace {

using testing::corrupt_model_folder;
using testing::encoder_variant;
using testing::good_model_folder;
using testing::segmentation_variant;

struct IoCase {
  const char* name;
  std::filesystem::path (*file)();
  // Empty: accepted; otherwise a part of the refusal's text.
  std::string refusal;
};

void expect_outcome(const VoiceprintResult<void>& checked, const std::string& refusal) {
  if (refusal.empty()) {
    EXPECT_TRUE(checked.has_value()) << checked.error().to_string();
  } else {
    ASSERT_FALSE(checked.has_value());
    EXPECT_NE(checked.error().to_string().find(refusal), std::string::npos) << checked.error().to_string();
  }
}

class SpeakerModelIo : public ::testing::TestWithParam<IoCase> {};

TEST_P(SpeakerModelIo, IsAcceptedOnlyWhenItGivesTwoHundredFiftySixFiniteValues) {
  expect_outcome(check_speaker_model_io(GetParam().file()), GetParam().refusal);
}

INSTANTIATE_TEST_SUITE_P(
    ModelIoCheck, SpeakerModelIo,
    ::testing::Values(IoCase{"GoodFolder", [] { return good_model_folder() / "model.onnx"; }, ""},
                      IoCase{"FlatOutput", [] { return encoder_variant("out-256"); }, ""},
                      // Two blocks of 256 are averaged by the encoder, as in diarization.
                      IoCase{"TwoBlocks", [] { return encoder_variant("out-1x512"); }, ""},
                      IoCase{"NoOutput", [] { return encoder_variant("no-output"); }, "no output tensor"},
                      IoCase{"ThreeHundredValues", [] { return encoder_variant("out-1x300"); },
                             "decode: unexpected output len 300"},
                      IoCase{"EmptyOutput", [] { return encoder_variant("out-empty"); }, "unexpected output len 0"},
                      IoCase{"IntegerOutput", [] { return encoder_variant("out-i64"); }, "not f32"},
                      IoCase{"SegmentationModelInstead", [] { return segmentation_variant("good"); }, "onnxruntime: "},
                      IoCase{"NotAModel", [] { return corrupt_model_folder() / "model.onnx"; }, "onnxruntime: "},
                      IoCase{"Missing", [] { return good_model_folder() / "absent.onnx"; },
                             "voiceprint model missing: "}),
    [](const ::testing::TestParamInfo<IoCase>& info) { return std::string(info.param.name); });

class SegmentationModelIo : public ::testing::TestWithParam<IoCase> {};

TEST_P(SegmentationModelIo, IsAcceptedOnlyWhenItGivesSevenFiniteClassesPerFrame) {
  expect_outcome(check_segmentation_model_io(GetParam().file()), GetParam().refusal);
}

INSTANTIATE_TEST_SUITE_P(
    ModelIoCheck, SegmentationModelIo,
    ::testing::Values(IoCase{"GoodFolder", [] { return good_model_folder() / "segmentation-3.0.onnx"; }, ""},
                      IoCase{"ThreeScoresPerFrame", [] { return segmentation_variant("last-dim-3"); },
                             "decode: segmentation output shape [1, 589, 3]"},
                      IoCase{"NanScores", [] { return segmentation_variant("nan"); }, "not finite"},
                      IoCase{"NoOutput", [] { return segmentation_variant("no-output"); }, "has no output"},
                      IoCase{"SpeakerModelInstead", [] { return encoder_variant("out-1x256"); }, "onnxruntime: "},
                      IoCase{"NotAModel", [] { return corrupt_model_folder() / "segmentation-3.0.onnx"; },
                             "onnxruntime: "}),
    [](const ::testing::TestParamInfo<IoCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavik::voiceprints
