// The end of pairing windows on the link's clock: a window is marked
// expired one second after its end, a window opened meanwhile is left
// alone, and stopping the application ends the waits.

#include "tavik/sync/pairing/pairing_expiry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "link_fixture.h"
#include "tavik/testing/named_threads.h"

namespace tavik::sync {
namespace {

using std::chrono::seconds;

class PairingExpiryTest : public test::LinkFixture {
 protected:
  void begin() { ASSERT_TRUE(pairing_begin(m_state, profile(), vault(), "192.0.2.10", m_clock.now_unix())); }

  void on_expired() {
    if (m_calls.fetch_add(1) == 0) m_first.set_value();
  }

  ManualSyncClock m_clock{1'800'000'000};
  PairingState m_state;
  std::atomic<int> m_calls{0};
  std::promise<void> m_first;
};

TEST_F(PairingExpiryTest, AReplacedWindowIsLeftAloneAndTheLastOneExpires) {
  {
    PairingExpiry expiry(m_state, m_clock, [this] { on_expired(); });
    begin();
    expiry.schedule();
    m_clock.wait_for_sleepers(1);
    m_clock.advance(seconds(300));
    begin();  // the second window ends 300 s after the first
    expiry.schedule();
    // The first wait ends now; the second window is still open then.
    m_clock.advance(seconds(301));
    EXPECT_TRUE(pairing_window_open(m_state, m_clock.now_unix()));
    m_clock.advance(seconds(300));
    m_first.get_future().wait();
    EXPECT_EQ(m_state.lock().phase, PairingPhase::Expired);
  }
  // The expiry thread has stopped: the first wait did not expire anything.
  EXPECT_EQ(m_calls.load(), 1);
}

TEST_F(PairingExpiryTest, StoppingEndsAPendingWait) {
  auto expiry = std::make_unique<PairingExpiry>(m_state, m_clock, [this] { on_expired(); });
  begin();
  expiry->schedule();
  m_clock.wait_for_sleepers(1);
  expiry.reset();  // returns without the clock moving
  EXPECT_EQ(m_calls.load(), 0);
  EXPECT_EQ(m_state.lock().phase, PairingPhase::Open);
}

// The application stops the expiry before it lets go of the parts the
// expiry reaches: a window opened after that starts no thread to wait on.
TEST_F(PairingExpiryTest, AStoppedExpiryStartsNoWait) {
  PairingExpiry expiry(m_state, m_clock, [this] { on_expired(); });
  begin();
  expiry.schedule();
  m_clock.wait_for_sleepers(1);
  expiry.stop();
  begin();
  expiry.schedule();
  EXPECT_FALSE(::tavik::testing::thread_running("tavik-pairing-e"));
  m_clock.advance(seconds(601));
  expiry.stop();
  EXPECT_EQ(m_calls.load(), 0);
  EXPECT_EQ(m_state.lock().phase, PairingPhase::Open);
}

}  // namespace
}  // namespace tavik::sync
