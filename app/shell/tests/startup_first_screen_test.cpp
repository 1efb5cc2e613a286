// A user's start (the main page loading and painting): the sync services'
// reconcile (the sync identity's key derivation for the Bluetooth
// peripheral, then the listener) runs once, in its place among the vault
// services' steps of the set-up, and the hidden windows, which the library's
// rows do not need, are made after the page's first screen.

#include <gtest/gtest.h>

#include <atomic>

#include "returning_user_start.h"

namespace tavik::shell {
namespace {

using namespace ::tavik::shell::testing;
using namespace std::chrono_literals;

class UsersStart : public ReturningUserStart {
 protected:
  UsersStart() { m_automation = false; }
};

TEST_F(UsersStart, TheSyncServicesStartOnceInTheSetUpAndTheHiddenWindowsFollow) {
  struct Seen {
    std::atomic<Application*> app{nullptr};
    std::atomic<int> reconciles{0};
    std::atomic<int> during_set_up{0};
  };
  auto seen = std::make_shared<Seen>();
  m_before_run = [seen](Application& app) { seen->app = &app; };
  m_reconcile_sync = [seen] {
    ++seen->reconciles;
    const Application* app = seen->app.load();
    if (app == nullptr || !app->set_up()) ++seen->during_set_up;
  };
  run_beside([seen](Application& app) {
    wait_for_the_loop(app);
    bool made = false;
    for (int i = 0; i < 3000 && !(made && seen->reconciles.load() > 0); ++i) {
      (void)app.window_op([&made](WindowHost& host) -> WindowResult {
        made = host.exists(MINI_WINDOW) && host.exists(REMINDER_WINDOW);
        return {};
      });
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(made) << "the hidden windows were not made";
    EXPECT_EQ(seen->reconciles.load(), 1) << "the start's sync reconcile was lost or ran twice";
    EXPECT_EQ(seen->during_set_up.load(), 1) << "the sync reconcile left its place in the set-up's steps";
    app.request_exit();
  });
}

}  // namespace
}  // namespace tavik::shell
