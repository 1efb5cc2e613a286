#pragma once
// AudioNotice: what the recording tells the user about its audio (the UI's
// audio warnings). The supervisor and the live echo canceller send notices
// on the recording's notice channel; the recorder drains them for
// recording control, which shows each one and logs it as
// "audio notice -> frontend: " followed by its developer form.
//
// Thread contract: plain values; the channel's senders from any thread.

#include <cstdint>
#include <string>
#include <variant>

#include "tavik/audio_engine/capture_source.h"
#include "tavik/audio_engine/channel.h"

namespace tavik::recorder_services {

namespace audio_notices {
struct CodecDownshifted {
  std::string mac_stem;
  bool operator==(const CodecDownshifted&) const = default;
};
struct MicFailedOver {
  std::string to;  // the new microphone's description
  std::uint32_t id = 0;
  bool operator==(const MicFailedOver&) const = default;
};
struct MicMutedExternally {
  bool operator==(const MicMutedExternally&) const = default;
};
struct MicVeryQuiet {
  bool operator==(const MicVeryQuiet&) const = default;
};
struct MicRetrying {
  bool operator==(const MicRetrying&) const = default;
};
struct MicDeadAir {
  bool operator==(const MicDeadAir&) const = default;
};
struct MicHeldByCall {
  bool operator==(const MicHeldByCall&) const = default;
};
struct MicRecovered {
  bool operator==(const MicRecovered&) const = default;
};
struct SystemAudioLost {
  bool operator==(const SystemAudioLost&) const = default;
};
struct SystemAudioRecovered {
  bool operator==(const SystemAudioRecovered&) const = default;
};
struct ReconnectFailed {
  audio_engine::Track track = audio_engine::Track::Mic;
  bool operator==(const ReconnectFailed&) const = default;
};
// A track's chunk file could not be written (a full or vanished drive):
// what was written up to there is kept, nothing more reaches that file.
struct RecordingWriteFailed {
  audio_engine::Track track = audio_engine::Track::Mic;
  std::string message;  // the file's error
  bool operator==(const RecordingWriteFailed&) const = default;
};
}  // namespace audio_notices

// The notices in their fixed order.
using AudioNotice =
    std::variant<audio_notices::CodecDownshifted, audio_notices::MicFailedOver, audio_notices::MicMutedExternally,
                 audio_notices::MicVeryQuiet, audio_notices::MicRetrying, audio_notices::MicDeadAir,
                 audio_notices::MicHeldByCall, audio_notices::MicRecovered, audio_notices::SystemAudioLost,
                 audio_notices::SystemAudioRecovered, audio_notices::ReconnectFailed,
                 audio_notices::RecordingWriteFailed>;

// Unbounded; a send never waits and is dropped once the recorder is gone.
using AudioNoticeSender = audio_engine::Sender<AudioNotice>;
using AudioNoticeReceiver = audio_engine::Receiver<AudioNotice>;

// The developer form: the kind's name alone ("MicDeadAir"), or with its
// fields ("MicFailedOver { to: \"USB Mic\", id: 7 }",
// "ReconnectFailed { track: System }"); texts quoted and escaped.
std::string debug_audio_notice(const AudioNotice& notice);

// "audio notice -> frontend: " and the developer form: the log line of a
// notice handed to the UI.
std::string audio_notice_sent_line(const AudioNotice& notice);

}  // namespace tavik::recorder_services
