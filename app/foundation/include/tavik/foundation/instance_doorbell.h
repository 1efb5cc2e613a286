#pragma once
// The running copy's doorbell: a second start on the same profile does not
// just say that Tavik is open already, it asks the running copy to bring
// its main window forward. The running copy listens on a Unix socket in the
// user's runtime folder named after the profile (beside the stand-in lock
// file of single_instance.h); a caller writes "raise", with the token of
// its own launch when the desktop gave it one, and gets "ok" once the
// window was brought forward.
//
// The token is what a desktop launcher hands the program it starts
// (XDG_ACTIVATION_TOKEN on Wayland, DESKTOP_STARTUP_ID on X11): a window
// manager that keeps windows from stealing the focus raises a window that
// answers a launch with its token, and ends the launch's busy feedback.
//
//   auto doorbell = InstanceDoorbell::listen(profile, [](std::string_view token) { return bring_forward(token); });
//   if (ring_running_instance(profile, launch_activation_token())) ... the other copy's window is in front
//
// Thread contract: listen runs on any thread once the instance lock is held;
// the answer callback runs on the doorbell's own thread ("tavik-doorbell");
// destruction stops that thread and removes the socket.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::foundation {

// The longest activation token carried; a longer one is dropped.
inline constexpr std::size_t ACTIVATION_TOKEN_MAX_BYTES = 512;

// $XDG_RUNTIME_DIR/tavik/profile-<16 hex digits>.sock; none without a
// runtime folder (there is then no doorbell).
std::optional<std::filesystem::path> instance_doorbell_path(const std::filesystem::path& profile);

class InstanceDoorbell {
 public:
  // True when the main window was brought forward. `activation_token`:
  // the caller's launch token, empty when it had none.
  using Answer = std::function<bool(std::string_view activation_token)>;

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

// Rings the doorbell of the copy that runs on the profile, handing it this
// start's activation token (empty: none); true when it answered that its
// window is in front, false when nobody answers within the limit.
bool ring_running_instance(const std::filesystem::path& profile, std::string_view activation_token = {},
                           std::chrono::milliseconds limit = std::chrono::seconds(3));

// This process's launch token: XDG_ACTIVATION_TOKEN, else
// DESKTOP_STARTUP_ID; empty when neither is set or the value is not a
// token (visible ASCII, at most ACTIVATION_TOKEN_MAX_BYTES).
std::string launch_activation_token();

// Whether the text can travel as a token: 1 to ACTIVATION_TOKEN_MAX_BYTES
// visible ASCII characters (no space, no control character).
bool is_activation_token(std::string_view text);

}  // namespace tavik::foundation
