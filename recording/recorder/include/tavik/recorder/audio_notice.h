#pragma once
// The recording's audio notices, under the recorder's names. The type
// lives with the recorder services, whose supervisor raises most of them.

#include "tavik/recorder_services/audio_notice.h"

namespace tavik::recorder {

namespace audio_notices = recorder_services::audio_notices;
using recorder_services::audio_notice_sent_line;
using recorder_services::AudioNotice;
using recorder_services::AudioNoticeReceiver;
using recorder_services::AudioNoticeSender;
using recorder_services::debug_audio_notice;

}  // namespace tavik::recorder
