#include "room_log.h"

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/mcp/mcp_server.h"

namespace tavik::mcp {

RoomLog::RoomLog(boost::asio::io_context& io, std::chrono::milliseconds period)
    : m_timer(
          io, period, [this] { return m_episodes.any(); },
          [this](foundation::SummaryTimer::Clock::time_point now) {
            m_episodes.summarise(now, [this](std::size_t state, const Server*, std::uint64_t count,
                                             std::chrono::steady_clock::duration over) {
              log_count(static_cast<RoomState>(state), count, over);
            });
          }) {}

void RoomLog::note(RoomState state, std::string_view detail) {
  if (m_episodes.note(static_cast<std::size_t>(state), Server{}, std::chrono::steady_clock::now())) {
    switch (state) {
      case RoomState::Full:
        TAVIK_LOG_WARN(log_target::SERVER, "mcp: {} connections are open; the idle ones make way for newcomers",
                       MAX_MCP_CONNECTIONS);
        break;
      case RoomState::StrangersFull:
        TAVIK_LOG_WARN(log_target::SERVER,
                       "mcp: {} connections without the token are open; the one that waited longest makes way for "
                       "each newcomer",
                       MAX_MCP_CONNECTIONS - MCP_CONNECTIONS_KEPT_FOR_TOKEN);
        break;
      case RoomState::Busy:
        TAVIK_LOG_WARN(log_target::SERVER,
                       "mcp: every connection is serving a request; newcomers are answered 503");
        break;
      case RoomState::OutOfDescriptors:
        TAVIK_LOG_WARN(log_target::SERVER, "mcp: cannot accept: {}; trying again more slowly", detail);
        break;
    }
  }
  m_timer.arm();
}

void RoomLog::close() { m_timer.close(); }

void RoomLog::log_count(RoomState state, std::uint64_t count, std::chrono::steady_clock::duration over) const {
  const long long seconds = foundation::summary_seconds(over);
  switch (state) {
    case RoomState::Full:
      TAVIK_LOG_WARN(log_target::SERVER, "mcp: {} connections are open; {} more newcomers found them so in {} s",
                     MAX_MCP_CONNECTIONS, count, seconds);
      break;
    case RoomState::StrangersFull:
      TAVIK_LOG_WARN(log_target::SERVER,
                     "mcp: {} connections without the token are open; {} more made way for newcomers in {} s",
                     MAX_MCP_CONNECTIONS - MCP_CONNECTIONS_KEPT_FOR_TOKEN, count, seconds);
      break;
    case RoomState::Busy:
      TAVIK_LOG_WARN(log_target::SERVER,
                     "mcp: every connection is serving a request; {} more newcomers were turned away in {} s", count,
                     seconds);
      break;
    case RoomState::OutOfDescriptors:
      TAVIK_LOG_WARN(log_target::SERVER, "mcp: cannot accept for lack of descriptors; {} more tries failed in {} s",
                     count, seconds);
      break;
  }
}

}  // namespace tavik::mcp
