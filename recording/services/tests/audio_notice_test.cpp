/*
 * Checks the text that debug_audio_notice gives for a notice and the log line that
 * audio_notice_sent_line builds around it. The expected strings are written out in full, so a
 * change of spacing, field order or escaping fails here.
 */
#include "tavik/recorder_services/audio_notice.h"

#include <gtest/gtest.h>

namespace tavik::recorder_services {
namespace {

using namespace audio_notices;

struct FormCase {
  AudioNotice notice;
  std::string form;
};

class AudioNoticeForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(AudioNoticeForms, NameTheKindAndItsFields) { EXPECT_EQ(debug_audio_notice(GetParam().notice), GetParam().form); }

// A notice without fields is its bare name, with no braces. Text fields are quoted and escaped, so
// a"b shows up as "a\"b", while the track is a bare word; the C++ literals double those
// backslashes.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AudioNoticeForms,
    ::testing::Values(FormCase{CodecDownshifted{"a\"b"}, "CodecDownshifted { mac_stem: \"a\\\"b\" }"},
                      FormCase{MicFailedOver{"USB Mic", 7}, "MicFailedOver { to: \"USB Mic\", id: 7 }"},
                      FormCase{MicMutedExternally{}, "MicMutedExternally"}, FormCase{MicVeryQuiet{}, "MicVeryQuiet"},
                      FormCase{MicRetrying{}, "MicRetrying"}, FormCase{MicDeadAir{}, "MicDeadAir"},
                      FormCase{MicHeldByCall{}, "MicHeldByCall"}, FormCase{MicRecovered{}, "MicRecovered"},
                      FormCase{SystemAudioLost{}, "SystemAudioLost"},
                      FormCase{SystemAudioRecovered{}, "SystemAudioRecovered"},
                      FormCase{ReconnectFailed{audio_engine::Track::Mic}, "ReconnectFailed { track: Mic }"},
                      FormCase{ReconnectFailed{audio_engine::Track::System}, "ReconnectFailed { track: System }"},
                      FormCase{RecordingWriteFailed{audio_engine::Track::System, "disk \"full\""},
                               "RecordingWriteFailed { track: System, message: \"disk \\\"full\\\"\" }"}));

TEST(AudioNotice, TheLineOfANoticeSentToTheUi) {
  // The line feed inside the device name must come out as a backslash and an n, so that the notice
  // stays on one line of the log.
  EXPECT_EQ(audio_notice_sent_line(MicFailedOver{"Head\nset", 3}),
            "audio notice -> frontend: MicFailedOver { to: \"Head\\nset\", id: 3 }");
}

}  // namespace
}  // namespace tavik::recorder_services
