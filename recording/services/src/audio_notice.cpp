#include "tavik/recorder_services/audio_notice.h"

#include <fmt/format.h>

#include "tavik/base/debug_text.h"

namespace tavik::recorder_services {
namespace {

using namespace audio_notices;

struct DebugForm {
  std::string operator()(const CodecDownshifted& n) const {
    return fmt::format("CodecDownshifted {{ mac_stem: {} }}", base::debug_quote(n.mac_stem));
  }
  std::string operator()(const MicFailedOver& n) const {
    return fmt::format("MicFailedOver {{ to: {}, id: {} }}", base::debug_quote(n.to), n.id);
  }
  std::string operator()(const MicMutedExternally&) const { return "MicMutedExternally"; }
  std::string operator()(const MicVeryQuiet&) const { return "MicVeryQuiet"; }
  std::string operator()(const MicRetrying&) const { return "MicRetrying"; }
  std::string operator()(const MicDeadAir&) const { return "MicDeadAir"; }
  std::string operator()(const MicHeldByCall&) const { return "MicHeldByCall"; }
  std::string operator()(const MicRecovered&) const { return "MicRecovered"; }
  std::string operator()(const SystemAudioLost&) const { return "SystemAudioLost"; }
  std::string operator()(const SystemAudioRecovered&) const { return "SystemAudioRecovered"; }
  std::string operator()(const ReconnectFailed& n) const {
    return fmt::format("ReconnectFailed {{ track: {} }}", n.track == audio_engine::Track::Mic ? "Mic" : "System");
  }
  std::string operator()(const RecordingWriteFailed& n) const {
    return fmt::format("RecordingWriteFailed {{ track: {}, message: {} }}",
                       n.track == audio_engine::Track::Mic ? "Mic" : "System", base::debug_quote(n.message));
  }
};

}  // namespace

std::string debug_audio_notice(const AudioNotice& notice) { return std::visit(DebugForm{}, notice); }

std::string audio_notice_sent_line(const AudioNotice& notice) {
  return "audio notice -> frontend: " + debug_audio_notice(notice);
}

}  // namespace tavik::recorder_services
