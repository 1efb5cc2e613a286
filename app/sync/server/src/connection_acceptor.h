#pragma once
// The sync listener's accept path: it takes each connection waiting on the
// listening socket (close-on-exec in the same call), turns away those
// off this machine's links or refused by the connection table, and hands
// the rest on. A connection turned away costs an accept, a table lookup
// and a close: no TLS work, no allocation, and no log line of its own
// (the refusal log counts it). The refusal log's count lines are written
// from a timer here while an episode is open, and once more at close.
//
// Thread contract: the listener's network thread only.

// Asio's awaitable uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>

#include "connection_table.h"
#include "peer_address.h"
#include "refusal_log.h"
#include "tavik/foundation/summary_timer.h"

namespace tavik::sync {

class ConnectionAcceptor {
 public:
  using Admitted = std::function<void(boost::asio::ip::tcp::socket, const PeerAddress&, Admission)>;

  // Everything is the caller's and outlives this object.
  ConnectionAcceptor(boost::asio::io_context& io, boost::asio::ip::tcp::acceptor& acceptor, ConnectionTable& table,
                     RefusalLog& refusals);

  // Accepts until the acceptor closes; each admitted connection goes to
  // `admitted` with the place (or the wait for one) the table granted it.
  boost::asio::awaitable<void> run(Admitted admitted);
  // Something was noted in the refusal log outside the accept path: its
  // count line is due in a period.
  void note_refusal() { arm_summary(); }
  // Writes what the refusal log still counts and stops its timer.
  void close();

 private:
  void take(int fd, const sockaddr_storage& address, const Admitted& admitted);
  void arm_summary();

  boost::asio::io_context& m_io;
  boost::asio::ip::tcp::acceptor& m_acceptor;
  ConnectionTable& m_table;
  RefusalLog& m_refusals;
  foundation::SummaryTimer m_summary;
};

}  // namespace tavik::sync
