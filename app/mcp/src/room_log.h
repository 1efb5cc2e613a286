#pragma once
// What the MCP server writes about the newcomers it cannot simply take:
// each state (the server full, its share for connections without the
// token full, every connection serving a request, no descriptor left to
// accept with) is one line when it begins and then one count line a
// period while it lasts, through the listeners' shared episode table and
// summary timer; a state that saw nothing for a whole period ends. A
// client can bring these about as fast as it can connect, so a line per
// newcomer would be thousands a second.
//
// Thread contract: the server's own thread.

// Asio's awaitable uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tavik/foundation/episode_table.h"
#include "tavik/foundation/summary_timer.h"

namespace tavik::mcp {

enum class RoomState : std::uint8_t {
  // Every connection is open: the newcomer takes the place of one.
  Full,
  // The connections without the token hold every slot they may: the one
  // that waited longest makes way for the newcomer.
  StrangersFull,
  // None could make way: the newcomer is answered 503, or closed.
  Busy,
  // An accept failed for lack of descriptors.
  OutOfDescriptors,
};
inline constexpr std::size_t ROOM_STATES = 4;

class RoomLog {
 public:
  RoomLog(boost::asio::io_context& io, std::chrono::milliseconds period);

  // One more newcomer that found the server in `state`; the state's first
  // line is written at once (with `detail`, the failure of an accept).
  void note(RoomState state, std::string_view detail = {});
  // Writes what is still counted and stops the timer.
  void close();

 private:
  // The states are the server's, not a client's: one key.
  struct Server {
    bool operator==(const Server&) const = default;
  };

  void log_count(RoomState state, std::uint64_t count, std::chrono::steady_clock::duration over) const;

  foundation::EpisodeTable<Server> m_episodes{ROOM_STATES, ROOM_STATES};
  foundation::SummaryTimer m_timer;
};

}  // namespace tavik::mcp
