#include "sync_listener.h"

// Asio's awaitable uses std::exchange without including <utility>.
#include <utility>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <fmt/format.h>
#include <future>
#include <limits>
#include <thread>

#include "address_slots.h"
#include "body_budget.h"
#include "body_reader.h"
#include "connection_acceptor.h"
#include "connection_table.h"
#include "log_targets.h"
#include "pairing_reads.h"
#include "pinned_certificates.h"
#include "refusal_log.h"
#include "sync_request.h"
#include "sync_routes.h"
#include "sync_tls.h"
#include "tavik/base/log.h"
#include "tavik/base/thread_name.h"
#include "tavik/foundation/request_head_errors.h"
#include "tavik/foundation/request_head_rules.h"
#include "tavik/sync/identity/sync_identity_store.h"
#include "tavik/sync/inbox/session_file_upload.h"
#include "tavik/sync/sync_clock.h"
#include "tavik/sync/server/sync_events.h"
#include "tavik/sync/pairing/pairing_window.h"

namespace tavik::sync {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// A phone that stops reading its answer is cut off after this.
constexpr auto WRITE_DEADLINE = std::chrono::seconds(60);
constexpr auto BUDGET_POLL = std::chrono::milliseconds(20);
constexpr std::size_t DRAIN_LIMIT = 4 * 1024 * 1024;

// The listener whose request work runs on this thread now, if any: a stop
// called from that work cannot wait for itself.
thread_local const void* t_working_for = nullptr;

std::optional<std::string> header_of(const http::request_header<>& request, std::string_view name) {
  const auto field = request.find(beast::string_view(name.data(), name.size()));
  if (field == request.end()) return std::nullopt;
  std::string value(field->value().data(), field->value().size());
  if (!is_header_text(value)) return std::nullopt;
  return value;
}

SyncRequestHead head_of(const http::request_header<>& request) {
  const auto method = request.method_string();
  const auto target = request.target();
  return {.method = std::string(method.data(), method.size()),
          .path = request_path_of(std::string_view(target.data(), target.size())),
          .device = header_of(request, "X-Tavik-Device"),
          .nonce = header_of(request, "X-Tavik-Nonce"),
          .signature = header_of(request, "X-Tavik-Signature"),
          .pair_mac = header_of(request, "X-Tavik-Pair-Mac"),
          .pair_session = header_of(request, "X-Tavik-Pair-Session"),
          .session = header_of(request, "X-Tavik-Session"),
          .file = header_of(request, "X-Tavik-File")};
}

AddressSlots address_slots_of(const SyncServerLimits& limits) {
  return AddressSlots({.per_address = limits.max_connections_per_address,
                       .per_prefix = limits.max_connections_per_prefix,
                       .crowded_at = limits.crowded_connections,
                       .burst = limits.connection_burst_per_address,
                       .per_second = limits.connections_per_second_per_address,
                       .prefix_burst = limits.connection_burst_per_prefix,
                       .prefix_per_second = limits.connections_per_second_per_prefix,
                       .suspect_for = limits.suspect_address_for,
                       .standing_burst = limits.connection_burst_in_good_standing});
}

PairingReadRules pairing_read_rules_of(const SyncServerLimits& limits) {
  return {.at_once = limits.pairing_bodies_at_once,
          .per_address = limits.pairing_bodies_per_address,
          .room = limits.pairing_body_room,
          .window = limits.pairing_body_window,
          .least_bytes_per_second = limits.pairing_body_least_rate};
}

}  // namespace

struct SyncServerHandle::Listener::Impl : std::enable_shared_from_this<Impl> {
  using Connection = SyncConnection;
  using Clock = std::chrono::steady_clock;

  explicit Impl(std::shared_ptr<const SyncServerServices> given)
      : services(std::move(given)),
        refusals(limits().max_connections, limits().max_connections_per_address, limits().max_connections_per_prefix,
                 limits().refusal_summary, limits().max_waiting_connections, limits().max_handshakes),
        table({.max_connections = limits().max_connections,
               .max_handshakes = limits().max_handshakes,
               .max_waiting = limits().max_waiting_connections,
               .grace = limits().handshake_grace,
               .max_queued = limits().max_queued_connections,
               .max_queued_per_address = limits().max_connections_per_address,
               .max_queued_per_prefix = limits().max_connections_per_prefix},
              address_slots_of(limits()), refusals) {}

  std::shared_ptr<const SyncServerServices> services;
  std::shared_ptr<asio::ssl::context> tls;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  // Touched on the listener's thread only.
  RefusalLog refusals;
  ConnectionTable table;
  PairingReads pairing_reads{pairing_read_rules_of(limits())};
  std::optional<PinnedCertificates> pinned;
  ConnectionAcceptor accepting{io, acceptor, table, refusals};
  std::atomic<bool> ended{false};
  std::jthread thread;
  // Request work handed to the workers and not yet finished (or dropped
  // by a pool that never ran it). Such work uses the services (the vault,
  // the pairing state) that the owner may free once stop returns, so
  // stop waits for it.
  std::mutex work_mutex;
  std::condition_variable work_done;
  std::size_t work_in_flight = 0;
  // Requested by stop: work still running stores nothing more.
  std::stop_source stopping;

  const SyncServerLimits& limits() const { return services->limits; }

  static void arm(const std::shared_ptr<Connection>& connection, std::chrono::milliseconds deadline) {
    arm_watchdog(connection, deadline);
  }
  static void disarm(const std::shared_ptr<Connection>& connection) { disarm_watchdog(connection); }

  void spawn_blocking(std::function<void()> work) const {
    if (services->spawn_blocking) {
      services->spawn_blocking(std::move(work));
    } else {
      std::thread(std::move(work)).detach();
    }
  }

  // Starts `work` on a request worker; the timer's wait ends when it is
  // done (or at once when it is done already), so the network thread
  // waits without blocking. (The work is built outside the coroutine's
  // awaited expressions: temporaries that live across a suspension are not
  // safe with this compiler.)
  std::shared_ptr<asio::steady_timer> start_blocking(std::function<void()> work) {
    auto done = std::make_shared<asio::steady_timer>(io, asio::steady_timer::time_point::max());
    {
      std::lock_guard lock(work_mutex);
      ++work_in_flight;
    }
    // Counted out when the work ends or when the task is dropped unrun.
    std::shared_ptr<void> in_flight(nullptr, [self = shared_from_this()](void*) {
      std::lock_guard lock(self->work_mutex);
      --self->work_in_flight;
      self->work_done.notify_all();
    });
    spawn_blocking([self = shared_from_this(), done, work = std::move(work), in_flight = std::move(in_flight)] {
      const void* outer = std::exchange(t_working_for, self.get());
      try {
        work();
      } catch (const std::exception& error) {
        TAVIK_LOG_WARN(log_target::SERVER, "sync: a request's work ended early: {}", error.what());
      }
      t_working_for = outer;
      // A time in the past ends a wait already begun and any begun later:
      // a caller may read on before it waits for this work.
      asio::post(self->io, [done] { done->expires_at(asio::steady_timer::time_point()); });
    });
    return done;
  }

  // Whether no request work of this listener runs, but the caller's own
  // when it is one.
  bool no_work_locked() const { return work_in_flight <= (t_working_for == this ? 1u : 0u); }
  // Waits for that until `give_up`; true when it came.
  bool wait_for_work_until(std::chrono::steady_clock::time_point give_up) {
    std::unique_lock lock(work_mutex);
    return work_done.wait_until(lock, give_up, [&] { return no_work_locked(); });
  }

  asio::awaitable<void> write_answer(const std::shared_ptr<Connection>& connection, const SyncAnswer& answer,
                                     unsigned version, bool keep_alive) {
    http::response<http::string_body> response(static_cast<http::status>(answer.status), version);
    response.set(http::field::content_type, "application/json");
    if (answer.signature) response.set("X-Tavik-Signature", *answer.signature);
    response.body() = answer.body;
    response.keep_alive(keep_alive);
    response.prepare_payload();
    arm(connection, std::chrono::duration_cast<std::chrono::milliseconds>(WRITE_DEADLINE));
    error_code error;
    co_await http::async_write(connection->stream, response, asio::redirect_error(asio::use_awaitable, error));
    disarm(connection);
    if (error) throw boost::system::system_error(error);
    if (answer.status < 400) connection->answered_ok = true;
  }

  // A head that does not parse, or whose body framing or Host is unclear:
  // where its body ends, and so where a next request would begin, is
  // unknown. It is answered 400 before anything checks or routes it, and
  // nothing more is read.
  asio::awaitable<bool> refuse_unclear_head(const std::shared_ptr<Connection>& connection, unsigned version,
                                            std::string why) {
    TAVIK_LOG_DEBUG(log_target::SERVER, "sync: a request is refused: {}", why);
    connection->answered_early = true;
    const SyncAnswer refusal{.status = 400, .body = {}, .signature = std::nullopt};
    co_await write_answer(connection, refusal, version, false);
    co_return false;
  }

  // Waits for room in the body budget; false when none came in time.
  asio::awaitable<bool> reserve_budget(std::uint64_t bytes, BodyReservation& reservation) {
    const auto give_up = std::chrono::steady_clock::now() + limits().budget_wait;
    for (;;) {
      if (try_reserve_body_budget(bytes, limits().body_budget_bytes)) {
        reservation = BodyReservation(bytes);
        co_return true;
      }
      if (std::chrono::steady_clock::now() >= give_up) co_return false;
      asio::steady_timer pause(io, BUDGET_POLL);
      error_code ignored;
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
  }

  using Parser = SyncRequestParser;

  // Reads the rest of the body: 0 when whole, else the refusal's status.
  asio::awaitable<std::uint16_t> read_body(const std::shared_ptr<Connection>& connection, beast::flat_buffer& buffer,
                                           Parser& parser, const RequestAdmission& admission) {
    // (The deadlines and hooks are made before the awaited calls:
    // temporaries that live across a suspension are not safe with this
    // compiler.)
    std::function<void(std::size_t)> uncounted;
    if (!admission.whole_body_deadline) {
      const auto no_last_moment = Clock::time_point::max();
      co_return co_await read_whole_body(connection, buffer, parser, admission.body_limit, limits().body_idle_deadline,
                                         no_last_moment, std::move(uncounted));
    }
    const auto last_moment = Clock::now() + limits().pairing_body_deadline;
    const std::uint64_t length = parser.content_length().value_or(0);
    // A pairing body already here whole waits for nothing.
    if (buffer.size() >= length) {
      co_return co_await read_whole_body(connection, buffer, parser, admission.body_limit, limits().body_idle_deadline,
                                         last_moment, std::move(uncounted));
    }
    co_return co_await read_pairing_body(connection, buffer, parser, admission.body_limit, length, last_moment);
  }

  // A pairing body, from a client that has proven nothing, that is still
  // arriving: it holds one of the pairing bodies' places while it has one,
  // and makes way for any newcomer while it has none.
  asio::awaitable<std::uint16_t> read_pairing_body(const std::shared_ptr<Connection>& connection,
                                                   beast::flat_buffer& buffer, Parser& parser, std::uint64_t limit,
                                                   std::uint64_t length, Clock::time_point last_moment) {
    const auto started = Clock::now();
    auto body = std::make_shared<PairingBody>(connection->peer, length, started, limits().pairing_body_window);
    body->pace.arrived(buffer.size(), started);
    body->moved = [this, weak = std::weak_ptr<Connection>(connection)](bool placed) {
      if (const auto moved = weak.lock())
        table.set_standing(*moved, placed ? Standing::Busy : Standing::Waiting, Clock::now());
    };
    if (!pairing_reads.take(body, started)) table.set_standing(*connection, Standing::Waiting, started);
    std::function<void(std::size_t)> counted = [body](std::size_t bytes) { body->pace.arrived(bytes, Clock::now()); };
    const std::uint16_t status = co_await read_whole_body(connection, buffer, parser, limit,
                                                          limits().body_idle_deadline, last_moment, std::move(counted));
    body->moved = nullptr;
    pairing_reads.done(body, Clock::now());
    // A body that failed is refused: closing, not busy.
    table.set_standing(*connection, status == 0 ? Standing::Busy : Standing::Closing, Clock::now());
    co_return status;
  }

  // One request: true to read the next one on this connection.
  asio::awaitable<bool> serve_request(const std::shared_ptr<Connection>& connection, beast::flat_buffer& buffer,
                                      const std::optional<std::vector<std::uint8_t>>& certificate) {
    Parser parser;
    parser.header_limit(foundation::REQUEST_HEAD_LIMIT_BYTES);
    // The route's own limit is applied once the head is known, so that an
    // over-long declaration is answered 413 rather than dropped.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    arm(connection, limits().header_deadline);
    error_code error;
    co_await http::async_read_header(connection->stream, buffer, parser,
                                     asio::redirect_error(asio::use_awaitable, error));
    disarm(connection);
    // A length beside a chunked coding, a length that does not read, or a
    // head that does not parse at all.
    if (error == http::error::bad_transfer_encoding || error == http::error::bad_content_length ||
        foundation::is_malformed_request_head(error)) {
      std::string why = error.message();
      co_return co_await refuse_unclear_head(connection, 11, std::move(why));
    }
    if (error) {
      if (error != http::error::end_of_stream && error != asio::ssl::error::stream_truncated &&
          error != asio::error::eof) {
        TAVIK_LOG_DEBUG(log_target::SERVER, "sync: connection ended: {}",
                        *connection->timed_out ? "request head timed out" : error.message());
      }
      co_return false;
    }
    table.set_standing(*connection, Standing::Busy, Clock::now());
    const auto& request = parser.get();
    // HTTP/1.x only (the parser refuses an HTTP/2 preface's version on its
    // own, and the connection ends above without an answer).
    if (request.version() != 11 && request.version() != 10) {
      TAVIK_LOG_DEBUG(log_target::SERVER, "sync: connection ended: HTTP version {} is not served", request.version());
      co_return false;
    }
    if (const auto fault = foundation::request_head_fault(request.version(), request);
        fault != foundation::RequestHeadFault::None) {
      std::string why(foundation::request_head_fault_text(fault));
      co_return co_await refuse_unclear_head(connection, request.version(), std::move(why));
    }
    SyncRequestHead head = head_of(request);
    const unsigned version = request.version();
    const bool keep_alive = request.keep_alive();
    const bool has_body = parser.chunked() || (parser.content_length() && *parser.content_length() > 0);
    const ClientCertificate cert_view =
        certificate ? ClientCertificate(std::span<const std::uint8_t>(*certificate)) : std::nullopt;

    auto admitted = std::make_shared<std::optional<RequestAdmission>>();
    std::function<void()> admit = [services = services, head, cert_view, admitted] {
      admitted->emplace(admit_sync_request(*services, head, cert_view));
    };
    auto admit_done = start_blocking(std::move(admit));
    co_await admit_done->async_wait(asio::redirect_error(asio::use_awaitable, error));
    if (!*admitted) {
      const SyncAnswer broken{.status = 500, .body = {}, .signature = std::nullopt};
      co_await write_answer(connection, broken, version, false);
      co_return false;
    }
    const RequestAdmission& admission = **admitted;
    if (admission.phone) {
      connection->device = admission.phone->device_id;
      table.proven(*connection, Clock::now());
      // A phone paired since the listener started is known by its
      // certificate from now on.
      if (certificate) pinned->learn(admission.phone->device_id, *certificate);
    }
    if (admission.answer) {
      // The rest of a body is still on the wire: it is read away before the
      // connection closes.
      connection->answered_early = has_body;
      const bool keep = keep_alive && keeps_connection(admission, *admission.answer);
      // A refused request is closing, not busy, while its answer goes out.
      if (!keep) table.set_standing(*connection, Standing::Closing, Clock::now());
      co_await write_answer(connection, *admission.answer, version, keep);
      co_return keep;
    }

    std::uint16_t failure = 0;
    auto reservation = std::make_shared<BodyReservation>();
    const bool over_limit =
        parser.chunked() || (parser.content_length() && *parser.content_length() > admission.body_limit);
    if (over_limit) failure = 413;
    if (failure == 0 && has_body) {
      const std::uint64_t wanted = 2 * *parser.content_length();
      const bool reserved = co_await reserve_budget(wanted, *reservation);
      if (!reserved) failure = 503;
    }
    std::shared_ptr<SessionFileUpload> upload;
    bool body_read = false;
    if (failure == 0 && has_body && is_streamed_upload(head.method, head.path, head.session, head.file)) {
      upload =
          std::make_shared<SessionFileUpload>(inbox_root(services->profile), *head.device, *head.session, *head.file);
      failure = co_await read_upload(connection, buffer, *parser.content_length(), upload, reservation);
      body_read = failure == 0;
    } else if (failure == 0) {
      failure = co_await read_body(connection, buffer, parser, admission);
      body_read = parser.is_done();
    }
    if (failure != 0) {
      // Refused: closing, not busy, while its answer is made and goes out.
      table.set_standing(*connection, Standing::Closing, Clock::now());
      upload.reset();
      auto answer = std::make_shared<std::optional<SyncAnswer>>();
      std::function<void()> refuse = [services = services, head, admission, failure, answer] {
        answer->emplace(body_failure_answer(*services, head, admission, failure));
      };
      auto refuse_done = start_blocking(std::move(refuse));
      co_await refuse_done->async_wait(asio::redirect_error(asio::use_awaitable, error));
      const SyncAnswer refusal = answer->value_or(SyncAnswer{.status = failure, .body = {}, .signature = std::nullopt});
      connection->answered_early = !body_read;
      co_await write_answer(connection, refusal, version, false);
      co_return false;
    }

    // The upload's file goes to disk while the request is checked; its
    // store waits for that.
    if (upload) (void)start_blocking([upload] { upload->flush(); });
    auto body = std::make_shared<std::vector<std::uint8_t>>(std::move(parser.get().body()));
    auto answer = std::make_shared<std::optional<SyncAnswer>>();
    std::function<void()> work = [services = services, head, cert_view, admission, body, upload, answer,
                                  stop = stopping.get_token()] {
      answer->emplace(upload ? answer_streamed_upload(*services, head, cert_view, admission, *upload, stop)
                             : answer_sync_request(*services, head, cert_view, admission, *body, stop));
    };
    auto work_done = start_blocking(std::move(work));
    co_await work_done->async_wait(asio::redirect_error(asio::use_awaitable, error));
    body.reset();
    upload.reset();
    const SyncAnswer reply = answer->value_or(SyncAnswer{.status = 500, .body = {}, .signature = std::nullopt});
    const bool keep = keep_alive && keeps_connection(admission, reply);
    co_await write_answer(connection, reply, version, keep);
    co_return keep;
  }

  // Reads a staged session file's body into `upload` as it arrives, each
  // piece hashed, sealed and written on a request worker while the next is
  // read. Once the body shows it is not kept whole, only the pieces count
  // against the body budget. 0, or the refusal's status.
  asio::awaitable<std::uint16_t> read_upload(const std::shared_ptr<Connection>& connection, beast::flat_buffer& buffer,
                                             std::uint64_t length, std::shared_ptr<SessionFileUpload> upload,
                                             std::shared_ptr<BodyReservation> reservation) {
    const std::uint64_t in_flight = 2 * std::min<std::uint64_t>(length, BODY_READ_BYTES);
    std::function<void(std::span<std::uint8_t>)> take = [upload, reservation, in_flight, length,
                                                         stop = stopping.get_token()](std::span<std::uint8_t> piece) {
      // Nothing more is written once the server stopped; the upload is
      // dropped with its pending file.
      if (server_stopped(stop)) return;
      upload->take(piece);
      if (!upload->kept_whole()) reservation->shrink_to(in_flight);
      if (upload->size() == length) (void)upload->finish();
    };
    StartWork start = [self = shared_from_this()](std::function<void()> work) {
      return self->start_blocking(std::move(work));
    };
    co_return co_await read_streamed_body(connection, buffer, length, limits().body_idle_deadline, std::move(start),
                                          std::move(take));
  }

  // Ends a connection whose request body may still be arriving: the
  // answer is already out, so stop sending and read what the phone still
  // sends for a moment, or closing with unread data would reset the
  // connection and the phone would lose the answer.
  asio::awaitable<void> drain_before_close(const std::shared_ptr<Connection>& connection) {
    error_code error;
    connection->stream.lowest_layer().shutdown(tcp::socket::shutdown_send, error);
    std::vector<char> sink(64 * 1024);
    std::size_t drained = 0;
    arm(connection, std::chrono::milliseconds(1000));
    while (!error && drained < DRAIN_LIMIT) {
      drained += co_await connection->stream.next_layer().async_read_some(
          asio::buffer(sink), asio::redirect_error(asio::use_awaitable, error));
    }
    disarm(connection);
  }

  // A paired phone's pinned certificate proves the connection from its
  // handshake on, before its first request (the handshake proved the
  // client holds its key).
  void prove_by_certificate(SyncConnection& connection, const std::vector<std::uint8_t>& certificate) {
    auto device = pinned->device_of(certificate);
    if (!device) return;
    connection.device = std::move(*device);
    table.proven(connection, Clock::now());
  }

  // A newcomer that waits for a place: true once its handshake may begin,
  // false when it made way or no place came within the handshake deadline
  // (then it is closed unread, its client's doing none of it).
  asio::awaitable<bool> wait_for_a_place(const std::shared_ptr<Connection>& connection) {
    auto place = std::make_shared<asio::steady_timer>(io, limits().handshake_deadline);
    connection->wake = [place] { place->cancel(); };
    error_code ignored;
    co_await place->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    connection->wake = nullptr;
    co_return !connection->released && connection->standing != Standing::Queued;
  }

  asio::awaitable<void> serve(std::shared_ptr<Connection> connection) {
    if (connection->standing == Standing::Queued) {
      // (Awaited outside the condition: awaiting inside one is not safe with
      // this compiler.)
      const bool placed = co_await wait_for_a_place(connection);
      if (!placed) {
        connection->close();
        table.remove(connection);
        co_return;
      }
    }
    try {
      arm(connection, limits().handshake_deadline);
      error_code error;
      co_await connection->stream.async_handshake(asio::ssl::stream_base::server,
                                                  asio::redirect_error(asio::use_awaitable, error));
      disarm(connection);
      if (connection->made_way) {
        // Counted in the refusal log when it was closed.
      } else if (*connection->timed_out) {
        refusals.note(RefusalKind::HandshakeStalled, connection->peer, Clock::now());
        accepting.note_refusal();
      } else if (error) {
        const bool told = base::log_enabled(base::LogLevel::Debug);
        refusals.note(RefusalKind::HandshakeRefused, connection->peer, Clock::now(), told ? error.message() : "");
        accepting.note_refusal();
      } else {
        const auto certificate = client_certificate_der(connection->stream.native_handle());
        if (certificate) prove_by_certificate(*connection, *certificate);
        table.set_standing(*connection, connection->device.empty() ? Standing::Waiting : Standing::Proven,
                           Clock::now());
        beast::flat_buffer buffer;
        while (co_await serve_request(connection, buffer, certificate)) {
          table.set_standing(*connection, connection->device.empty() ? Standing::Waiting : Standing::Proven,
                             Clock::now());
        }
        // Its request was refused and its answer is out: what it still
        // sends is read away a moment, as a connection that is closing,
        // not busy, and the first to make way for a newcomer.
        if (connection->answered_early) {
          table.set_standing(*connection, Standing::Closing, Clock::now());
          co_await drain_before_close(connection);
        }
      }
    } catch (const std::exception& error) {
      TAVIK_LOG_DEBUG(log_target::SERVER, "sync: connection ended: {}", error.what());
    }
    disarm(connection);
    connection->close();
    if (!connection->proven && !connection->answered_ok) table.misbehaved(*connection, Clock::now());
    table.remove(connection);
  }

  asio::awaitable<void> accept_loop() {
    // (Built outside the awaited call, for the same reason as in
    // start_blocking.)
    ConnectionAcceptor::Admitted admitted = [this](tcp::socket socket, const PeerAddress& peer, Admission admission) {
      auto connection = std::make_shared<Connection>(std::move(socket), *tls, peer);
      table.add(connection, Clock::now(), admission);
      asio::co_spawn(io, serve(connection), asio::detached);
    };
    co_await accepting.run(std::move(admitted));
    ended = true;
  }

  // Connections turned away while a pairing window is open are summarised
  // apart, and Mobile Sync is told when such a run begins or ends.
  void watch_pairing() {
    std::function<bool()> pairing_open = [services = services] {
      if (services->pairing == nullptr) return false;
      const SyncClock& clock = services->clock != nullptr ? *services->clock : system_sync_clock();
      return pairing_window_open(*services->pairing, clock.now_unix());
    };
    std::function<void()> changed = [weak = weak_from_this()] {
      const auto self = weak.lock();
      if (!self) return;
      self->spawn_blocking([services = self->services] { emit_sync_changed(services->emit); });
    };
    refusals.watch_pairing(std::move(pairing_open), std::move(changed));
  }

  void close_all() {
    error_code ignored;
    acceptor.close(ignored);
    accepting.close();
    for (const auto& connection : table.connections()) connection->close();
  }
};

std::expected<std::shared_ptr<SyncServerHandle::Listener>, SyncServerHandle::Listener::StartError>
SyncServerHandle::Listener::start(std::shared_ptr<const SyncServerServices> services, const SyncIdentity& identity) {
  auto tls = sync_tls_config(identity);
  if (!tls) {
    TAVIK_LOG_WARN(log_target::SERVER, "sync: no TLS configuration, not serving: {}", tls.error());
    return std::unexpected(StartError{.text = "no TLS configuration: " + tls.error(), .port_taken = false});
  }
  const std::uint16_t wanted = services->port;
  auto fd = bind_sync_listener(wanted);
  if (!fd) {
    TAVIK_LOG_WARN(log_target::SERVER, "sync: bind port {}: {}", wanted, fd.error().message());
    return std::unexpected(StartError{.text = fmt::format("port {}: {}", wanted, fd.error().message()),
                                      .port_taken = fd.error() == std::errc::address_in_use});
  }
  auto impl = std::make_shared<Impl>(std::move(services));
  impl->tls = std::move(*tls);
  impl->watch_pairing();
  impl->pinned.emplace(identity);
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  const bool named = ::getsockname(*fd, reinterpret_cast<sockaddr*>(&local), &length) == 0;
  const bool ipv6 = named && local.ss_family == AF_INET6;
  error_code error;
  impl->acceptor.assign(ipv6 ? tcp::v6() : tcp::v4(), *fd, error);
  if (!error) impl->acceptor.non_blocking(true, error);
  if (error) {
    TAVIK_LOG_WARN(log_target::SERVER, "sync: set_nonblocking: {}", error.message());
    ::close(*fd);
    return std::unexpected(StartError{.text = "listener: " + error.message(), .port_taken = false});
  }
  if (named) {
    impl->port =
        ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(local).sin6_port : reinterpret_cast<sockaddr_in&>(local).sin_port);
    TAVIK_LOG_INFO(log_target::SERVER, "sync: listening on {}",
                   ipv6 ? fmt::format("[::]:{}", impl->port) : fmt::format("0.0.0.0:{}", impl->port));
  } else {
    impl->port = wanted;
    TAVIK_LOG_INFO(log_target::SERVER, "sync: listening on port {}", wanted);
  }
  asio::co_spawn(impl->io, impl->accept_loop(), asio::detached);
  impl->thread = base::start_named_thread("tavik-sync", [raw = impl.get()](std::stop_token) { raw->io.run(); });
  return std::shared_ptr<Listener>(new Listener(std::move(impl)));
}

SyncServerHandle::Listener::~Listener() { stop(); }

void SyncServerHandle::Listener::stop() {
  if (!m_impl->thread.joinable()) return;
  const auto give_up = std::chrono::steady_clock::now() + m_impl->limits().stop_wait;
  m_impl->stopping.request_stop();
  auto closed = std::make_shared<std::promise<void>>();
  auto future = closed->get_future();
  asio::post(m_impl->io, [impl = m_impl, closed] {
    impl->close_all();
    closed->set_value();
  });
  (void)future.wait_until(give_up);
  m_impl->io.stop();
  if (m_impl->thread.get_id() == std::this_thread::get_id()) {
    m_impl->thread.detach();
  } else {
    m_impl->thread.join();
  }
  // Work that outlasts the bound ends at its next check and stores
  // nothing; it holds this listener's state, and the handle's end waits for
  // it before the services' owner frees them.
  (void)m_impl->wait_for_work_until(give_up);
  m_impl->ended = true;
}

bool SyncServerHandle::Listener::working() const {
  std::lock_guard lock(m_impl->work_mutex);
  return !m_impl->no_work_locked();
}

void SyncServerHandle::Listener::wait_for_work() {
  std::unique_lock lock(m_impl->work_mutex);
  m_impl->work_done.wait(lock, [this] { return m_impl->no_work_locked(); });
}

bool SyncServerHandle::Listener::ended() const { return m_impl->ended; }

std::optional<PairingTurnedAway> SyncServerHandle::Listener::turned_away_while_pairing() const {
  return m_impl->refusals.turned_away_while_pairing();
}

std::uint16_t SyncServerHandle::Listener::port() const { return m_impl->port; }

void SyncServerHandle::Listener::close_device_connections(std::string_view device_id) {
  // Waits (bounded) until the connections are closed, so an unpairing that
  // then removes the device's inbox meets no request of it still reading.
  auto closed = std::make_shared<std::promise<void>>();
  auto future = closed->get_future();
  asio::post(m_impl->io, [impl = m_impl, device = std::string(device_id), closed] {
    impl->pinned->forget(device);
    for (const auto& connection : impl->table.connections()) {
      if (connection->device == device) connection->close();
    }
    closed->set_value();
  });
  if (m_impl->thread.get_id() != std::this_thread::get_id()) (void)future.wait_for(m_impl->limits().stop_wait);
}

}  // namespace tavik::sync
