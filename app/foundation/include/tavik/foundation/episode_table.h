#pragma once
// How a listener summarises the log lines a client can provoke: a run of
// events of one kind from one key (an address, or the listener itself),
// an episode, is logged once when it begins and then once a period with
// the count since its last line; an episode that saw nothing for a whole
// period ends, and the next event begins a new one. Beyond `most_episodes`
// keys at once, the rest are counted together per kind. A client that
// reconnects as fast as it can would otherwise write a line per
// connection: tens of thousands a second, on the disk that holds the
// recordings.
//
// The table only counts; its owner writes the lines (the first when note()
// says an episode began, the counts from summarise()) and calls
// summarise() once a period while any() holds (see summary_timer.h).
// Counting allocates nothing: the table is reserved up front.
//
//   EpisodeTable<PeerAddress> table(32, KINDS);
//   if (table.note(kind, peer, now)) log_first(kind, peer);
//   table.summarise(now, [](std::size_t kind, const PeerAddress* peer, std::uint64_t count, auto over) { ... });
//
// Thread contract: one thread at a time (the listener's own).

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavik::foundation {

template <typename Key>
class EpisodeTable {
 public:
  using Clock = std::chrono::steady_clock;

  // `kinds`: the kinds are the numbers below it.
  EpisodeTable(std::size_t most_episodes, std::size_t kinds) : m_most_episodes(most_episodes), m_overflow(kinds) {
    m_episodes.reserve(most_episodes);
  }

  // One more event of `kind` from `key` at `now`; true when it begins an
  // episode, whose first line is then due.
  bool note(std::size_t kind, const Key& key, Clock::time_point now) {
    for (Episode& episode : m_episodes) {
      if (episode.kind == kind && episode.key == key) {
        ++episode.unlogged;
        return false;
      }
    }
    if (m_episodes.size() < m_most_episodes) {
      m_episodes.push_back({.kind = kind, .key = key, .unlogged = 0, .counted_from = now});
      return true;
    }
    Overflow& overflow = m_overflow.at(kind);
    if (overflow.unlogged == 0) overflow.counted_from = now;
    ++overflow.unlogged;
    return false;
  }

  // Hands each episode's count since its last line to `count_line`
  // (kind, &key, count, the time it covers), and each kind's count beyond
  // the table (kind, nullptr, ...); ends the episodes that counted nothing
  // since their last line.
  template <typename CountLine>
  void summarise(Clock::time_point now, CountLine&& count_line) {
    std::erase_if(m_episodes, [&](Episode& episode) {
      if (episode.unlogged == 0) return true;
      count_line(episode.kind, &episode.key, episode.unlogged, now - episode.counted_from);
      episode.unlogged = 0;
      episode.counted_from = now;
      return false;
    });
    for (std::size_t kind = 0; kind < m_overflow.size(); ++kind) {
      Overflow& overflow = m_overflow[kind];
      if (overflow.unlogged == 0) continue;
      count_line(kind, static_cast<const Key*>(nullptr), overflow.unlogged, now - overflow.counted_from);
      overflow.unlogged = 0;
    }
  }

  // Whether an episode is open or a count waits for its line.
  bool any() const {
    return !m_episodes.empty() ||
           std::ranges::any_of(m_overflow, [](const Overflow& overflow) { return overflow.unlogged > 0; });
  }

 private:
  struct Episode {
    std::size_t kind;
    Key key;
    std::uint64_t unlogged = 0;
    Clock::time_point counted_from;
  };
  struct Overflow {
    std::uint64_t unlogged = 0;
    Clock::time_point counted_from;
  };

  std::size_t m_most_episodes;
  std::vector<Episode> m_episodes;
  std::vector<Overflow> m_overflow;
};

// Whole seconds, at least one, as a count line names the time it covers.
inline long long summary_seconds(std::chrono::steady_clock::duration over) {
  return std::max<long long>(1, std::chrono::round<std::chrono::seconds>(over).count());
}

}  // namespace tavik::foundation
