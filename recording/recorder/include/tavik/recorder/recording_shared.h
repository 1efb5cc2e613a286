#pragma once
// The values one recording shares between the recorder and its threads,
// under the recorder's names. They live with the recorder services, whose
// supervisor and routing watcher read and change them.

#include "tavik/recorder_services/recording_shared.h"

namespace tavik::recorder {

using recorder_services::ActiveMic;
using recorder_services::DEFAULT_ENV_MIN;
using recorder_services::DeviceEntry;
using recorder_services::DeviceRegistry;
using recorder_services::MicActivity;
using recorder_services::MicChange;
using recorder_services::MicChangeReceiver;
using recorder_services::MicChangeSender;
using recorder_services::OwnVolumeWrite;
using recorder_services::OwnVolumeWrites;
using recorder_services::SharedActiveMic;

}  // namespace tavik::recorder
