#pragma once
// The clock of a listener's summarised log lines (episode_table.h): while
// anything is counted, the count lines are written once a period from a
// timer on the listener's own io_context, and once more when it closes.
//
//   SummaryTimer timer(io, period, [&] { return table.any(); }, [&](auto now) { write_counts(now); });
//   timer.arm();    // after noting something
//   timer.close();  // at stop: the counts still due are written now
//
// Thread contract: the io_context's thread only; the callbacks run there.
// The owner closes the timer before the io_context is destroyed.

// Asio's awaitable uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>

namespace tavik::foundation {

class SummaryTimer {
 public:
  using Clock = std::chrono::steady_clock;

  // `pending`: whether a count line may still come; `summarise`: writes the
  // count lines due at the instant it is given.
  SummaryTimer(boost::asio::io_context& io, std::chrono::milliseconds period, std::function<bool()> pending,
               std::function<void(Clock::time_point)> summarise)
      : m_timer(io), m_period(period), m_pending(std::move(pending)), m_summarise(std::move(summarise)) {}
  SummaryTimer(const SummaryTimer&) = delete;
  SummaryTimer& operator=(const SummaryTimer&) = delete;

  // Starts a period unless one runs already or nothing is counted.
  void arm() {
    if (m_armed || !m_pending()) return;
    m_armed = true;
    m_timer.expires_after(m_period);
    m_timer.async_wait([this](const boost::system::error_code& error) {
      // Cancelled: close() has run, and the owner may be gone.
      if (error) return;
      m_armed = false;
      m_summarise(Clock::now());
      arm();
    });
  }

  // Stops the timer and writes what is still counted.
  void close() {
    m_timer.cancel();
    m_armed = false;
    m_summarise(Clock::now());
  }

  std::chrono::milliseconds period() const { return m_period; }

 private:
  boost::asio::steady_timer m_timer;
  std::chrono::milliseconds m_period;
  std::function<bool()> m_pending;
  std::function<void(Clock::time_point)> m_summarise;
  bool m_armed = false;
};

}  // namespace tavik::foundation
