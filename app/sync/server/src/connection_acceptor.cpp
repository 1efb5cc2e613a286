#include "connection_acceptor.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>

#include "peer_admission.h"

namespace tavik::sync {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// Without a descriptor to take the next connection with, accepting rests
// this long; it would fail again at once.
constexpr auto OUT_OF_DESCRIPTORS_PAUSE = std::chrono::milliseconds(100);

}  // namespace

ConnectionAcceptor::ConnectionAcceptor(asio::io_context& io, tcp::acceptor& acceptor, ConnectionTable& table,
                                       RefusalLog& refusals)
    : m_io(io),
      m_acceptor(acceptor),
      m_table(table),
      m_refusals(refusals),
      m_summary(
          io, refusals.period(), [&refusals] { return refusals.any(); },
          [&refusals](Clock::time_point now) { refusals.summarise(now); }) {}

asio::awaitable<void> ConnectionAcceptor::run(Admitted admitted) {
  for (;;) {
    error_code error;
    co_await m_acceptor.async_wait(tcp::acceptor::wait_read, asio::redirect_error(asio::use_awaitable, error));
    if (error == asio::error::operation_aborted || !m_acceptor.is_open()) break;
    // Any other failure of the wait is dropped, and accepting goes on.
    if (error) continue;
    // One connection a wake-up: the connections being served get their turn
    // between two, however many more are waiting to be turned away.
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(m_acceptor.native_handle(), reinterpret_cast<sockaddr*>(&peer), &length,
                             SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      take(fd, peer, admitted);
    } else if (errno == EMFILE || errno == ENFILE) {
      asio::steady_timer pause(m_io, OUT_OF_DESCRIPTORS_PAUSE);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
    }
  }
}

void ConnectionAcceptor::take(int fd, const sockaddr_storage& address, const Admitted& admitted) {
  const PeerAddress peer = PeerAddress::of(address);
  const auto now = Clock::now();
  if (!peer_on_local_link(peer)) {
    m_refusals.note(RefusalKind::OffLink, peer, now);
    ::close(fd);
    arm_summary();
    return;
  }
  const Admission admission = m_table.admit(peer, now);
  // A refusal, or a connection that made way, was counted.
  arm_summary();
  if (admission == Admission::Refuse) {
    ::close(fd);
    return;
  }
  error_code error;
  tcp::socket socket(m_io);
  socket.assign(address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, error);
  if (error) {
    m_table.forgo(peer, admission);
    ::close(fd);
    return;
  }
  admitted(std::move(socket), peer, admission);
}

void ConnectionAcceptor::arm_summary() { m_summary.arm(); }

void ConnectionAcceptor::close() { m_summary.close(); }

}  // namespace tavik::sync
