#pragma once
// The running copy's doorbell: a second start on the same profile does not
// just say that Tavik is open already, it asks the running copy to bring
// its main window forward. The running copy listens on a Unix socket in the
// user's runtime folder named after the profile (beside the stand-in lock
// file of single_instance.h); a caller writes "raise" and gets "ok" once
// the window was brought forward.
//
//   auto doorbell = InstanceDoorbell::listen(profile, [] { return bring_main_window_forward(); });
//   if (ring_running_instance(profile)) ... the other copy's window is in front
//
// Thread contract: listen runs on any thread once the instance lock is held;
// the answer callback runs on the doorbell's own thread ("tavik-doorbell");
// destruction stops that thread and removes the socket.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace tavik::foundation {

// $XDG_RUNTIME_DIR/tavik/profile-<16 hex digits>.sock; none without a
// runtime folder (there is then no doorbell).
std::optional<std::filesystem::path> instance_doorbell_path(const std::filesystem::path& profile);

class InstanceDoorbell {
 public:
  // True when the main window was brought forward.
  using Answer = std::function<bool()>;

  // Listens for the profile's doorbell; none when there is no runtime
  // folder or the socket cannot be made (logged at WARN, start-up goes on).
  static std::unique_ptr<InstanceDoorbell> listen(const std::filesystem::path& profile, Answer answer);
  ~InstanceDoorbell();
  InstanceDoorbell(const InstanceDoorbell&) = delete;
  InstanceDoorbell& operator=(const InstanceDoorbell&) = delete;

  struct Impl;

 private:
  explicit InstanceDoorbell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

// Rings the doorbell of the copy that runs on the profile; true when it
// answered that its window is in front, false when nobody answers within
// the limit.
bool ring_running_instance(const std::filesystem::path& profile,
                           std::chrono::milliseconds limit = std::chrono::seconds(3));

}  // namespace tavik::foundation
