#pragma once
// A thread (or set of threads) that runs beside one recording: the device
// supervisor, the routing watcher, the process sampler. The recorder holds
// each one from its start to its stop.
//
// Contract: stop() (and the destructor) end the threads within a bounded
// time; a thread that does not end in time is left to end on its own with
// a WARN line, never waited for without limit. Nothing such a thread does
// may stop the recording: its failures are logged.
//
// Thread contract: stopped from the recorder's owner thread.

namespace tavik::recorder_services {

class RecordingService {
 public:
  virtual ~RecordingService() = default;
  // Asks it to end and waits for it (bounded, see above).
  virtual void stop() = 0;
};

}  // namespace tavik::recorder_services
