// What the sync server refuses: a table of bad requests over real TLS, each
// with its status and nothing stored, and the limits of connections,
// handshakes, bodies and the body budget.

#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "sync_request.h"
#include "sync_server_fixture.h"
#include "tavik/sync/identity/replay_guard.h"
#include "tavik/sync/inbox/inbox_files.h"
#include "tavik/sync/inbox/inbox_layout.h"
#include "tavik/syncsafe/fault_injection.h"

namespace tavik::sync::test {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

class SyncRequestsTest : public SyncServerFixture {
 protected:
  SyncRequestsTest() {
    pair(m_phone);
    m_services.routes.build_hello_reply = [](const HelloReplyRequest&) -> std::expected<HelloReply, HelloReplyFailure> {
      return HelloReply{.body = "{}", .wants = {}, .applied = {}};
    };
    m_services.limits.tombstone_body_limit = 65'536;
    m_services.limits.upload_body_limit = 4096;  // stands in for 256 MiB
    EXPECT_TRUE(start().listening);
  }

  // A signed upload of `chunk` as a chunk of a phone session.
  std::string upload_of(const std::string& chunk) const {
    const std::string path = "/file/" + digest_of(chunk);
    Headers headers = signed_headers(m_phone, "PUT", path, chunk, fresh_nonce());
    headers.insert(headers.end(), {{"X-Tavik-Session", "tavik-42"}, {"X-Tavik-File", "chunk-0001.m4a"}});
    return raw_request("PUT", path, headers, chunk);
  }

  bool staged_anything() const {
    const auto staged = staged_sessions_dir(inbox_root(profile()), m_phone.device_id());
    return std::filesystem::exists(staged) && !std::filesystem::is_empty(staged);
  }

  TlsPhone m_phone;
};

TEST_F(SyncRequestsTest, BadRequestsGetTheirStatusAndStoreNothing) {
  const TlsPhone stranger;
  const std::string hello = R"({"v":5,"device_id":")" + m_phone.device_id() + R"("})";
  const std::string chunk = "chunk bytes";
  const std::string digest = digest_of(chunk);
  const Headers upload = {{"X-Tavik-Session", "tavik-42"}, {"X-Tavik-File", "chunk-0001.m4a"}};

  struct Case {
    const char* what;
    // Builds the request bytes on the given phone's connection.
    std::function<std::string()> request;
    const TlsPhone* certificate;
    int status;  // 0: the connection is closed without an answer
    bool signed_answer;
  };
  const auto signed_as = [&](const TlsPhone& phone, std::string method, std::string path, std::string target,
                             std::string body, Headers extra = {}) {
    return [&phone, method, path, target, body, extra] {
      Headers headers = signed_headers(phone, method, path, body, fresh_nonce());
      headers.insert(headers.end(), extra.begin(), extra.end());
      return raw_request(method, target, headers, body);
    };
  };
  const std::vector<Case> cases = {
      {"no signed headers", [&] { return raw_request("POST", "/hello", {}, hello); }, &m_phone, 401, false},
      {"GET /pair is no pairing route", [&] { return raw_request("GET", "/pair", {}, ""); }, &m_phone, 401, false},
      {"a header with a byte outside visible ASCII",
       [&] {
         Headers headers = signed_headers(m_phone, "POST", "/hello", hello, fresh_nonce());
         headers[1].second += "\xc3\xa9";
         return raw_request("POST", "/hello", headers, hello);
       },
       &m_phone, 401, false},
      {"no client certificate", signed_as(m_phone, "POST", "/hello", "/hello", hello), nullptr, 401, false},
      {"another certificate", signed_as(m_phone, "POST", "/hello", "/hello", hello), &stranger, 401, false},
      {"an unpaired device", signed_as(stranger, "POST", "/hello", "/hello", hello), &stranger, 401, false},
      {"a signature over another body",
       [&] {
         Headers headers = signed_headers(m_phone, "POST", "/hello", "{}", fresh_nonce());
         return raw_request("POST", "/hello", headers, hello);
       },
       &m_phone, 401, false},
      {"a query is not part of the signed path", signed_as(m_phone, "POST", "/hello", "/hello?x=1", hello), &m_phone,
       200, true},
      {"a path signed with its query", signed_as(m_phone, "POST", "/hello?x=1", "/hello?x=1", hello), &m_phone, 401,
       false},
      {"a trailing slash", signed_as(m_phone, "POST", "/hello/", "/hello/", hello), &m_phone, 404, true},
      {"other letter case", signed_as(m_phone, "POST", "/Hello", "/Hello", hello), &m_phone, 404, true},
      {"an escaped path", signed_as(m_phone, "POST", "/%68ello", "/%68ello", hello), &m_phone, 404, true},
      {"GET on /hello", signed_as(m_phone, "GET", "/hello", "/hello", ""), &m_phone, 404, true},
      {"POST on an upload path", signed_as(m_phone, "POST", "/file/" + digest, "/file/" + digest, chunk, upload),
       &m_phone, 404, true},
      {"an upload without X-Tavik-File",
       signed_as(m_phone, "PUT", "/file/" + digest, "/file/" + digest, chunk, {{"X-Tavik-Session", "tavik-42"}}),
       &m_phone, 400, true},
      {"an upload naming ../x",
       signed_as(m_phone, "PUT", "/file/" + digest, "/file/" + digest, chunk,
                 {{"X-Tavik-Session", "tavik-42"}, {"X-Tavik-File", "../x"}}),
       &m_phone, 400, true},
      {"an upload under a minted id",
       signed_as(m_phone, "PUT", "/file/" + digest, "/file/" + digest, chunk,
                 {{"X-Tavik-Session", "tavik-900000000001"}, {"X-Tavik-File", "chunk-0001.m4a"}}),
       &m_phone, 400, true},
      {"an upload with a wrong digest",
       signed_as(m_phone, "PUT", "/file/" + digest_of("other"), "/file/" + digest_of("other"), chunk, upload),
       &m_phone, 400, true},
      {"meta.json under profile is no record",
       signed_as(m_phone, "PUT", "/file/" + digest, "/file/" + digest, chunk,
                 {{"X-Tavik-Session", "profile"}, {"X-Tavik-File", "meta.json"}}),
       &m_phone, 400, true},
      {"an upload over its limit",
       signed_as(m_phone, "PUT", "/file/" + digest_of(std::string(4097, 'a')), "/file/" + digest_of(std::string(4097, 'a')),
                 std::string(4097, 'a'), upload),
       &m_phone, 413, true},
      {"a tombstone over 64 KiB", signed_as(m_phone, "POST", "/tombstone", "/tombstone", std::string(65'537, ' ')),
       &m_phone, 413, true},
      {"a tombstone that does not read", signed_as(m_phone, "POST", "/tombstone", "/tombstone", "{}"), &m_phone, 400,
       true},
      {"a hello naming another device",
       signed_as(m_phone, "POST", "/hello", "/hello", R"({"v":5,"device_id":")" + stranger.device_id() + R"("})"),
       &m_phone, 400, true},
      {"a chunked body",
       [&] {
         Headers headers = signed_headers(m_phone, "POST", "/tombstone", "x", fresh_nonce());
         std::string text = "POST /tombstone HTTP/1.1\r\nHost: desk\r\nTransfer-Encoding: chunked\r\n";
         for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
         return text + "\r\n1\r\nx\r\n0\r\n\r\n";
       },
       &m_phone, 413, true},
      {"an HTTP/2 preface", [] { return std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"); }, &m_phone, 0, false},
      {"a pairing request without a window", [&] { return raw_request("POST", "/pair/start", {}, "{}"); }, &m_phone,
       409, false},
  };
  for (const Case& c : cases) {
    PhoneConnection connection(port(), c.certificate);
    ASSERT_TRUE(connection.handshake()) << c.what;
    const std::string request = c.request();
    connection.send(request);
    auto answer = connection.receive();
    if (c.status == 0) {
      EXPECT_FALSE(answer) << c.what;
      continue;
    }
    ASSERT_TRUE(answer) << c.what;
    EXPECT_EQ(answer->status, c.status) << c.what;
    EXPECT_EQ(answer->signature.has_value(), c.signed_answer) << c.what;
    if (c.signed_answer) {
      // The nonce is the one in the request's headers.
      const auto at = request.find("X-Tavik-Nonce: ") + 15;
      const std::string nonce = request.substr(at, request.find("\r\n", at) - at);
      const auto path_end = request.find(' ', request.find(' ') + 1);
      const std::string target = request.substr(request.find(' ') + 1, path_end - request.find(' ') - 1);
      EXPECT_TRUE(signed_by_desktop(*answer, request_path_of(target), nonce)) << c.what;
    }
    EXPECT_FALSE(staged_anything()) << c.what;
  }
}

// Each on a connection of its own: a refusal ends its connection.
TEST_F(SyncRequestsTest, AReplayedNonceIsRefusedAndABadSignatureUsesNoNonce) {
  const std::string body = R"({"v":5,"device_id":")" + m_phone.device_id() + R"("})";
  const std::string nonce = fresh_nonce();
  const auto answer = [&](const Headers& headers) {
    PhoneConnection connection(port(), &m_phone);
    EXPECT_TRUE(connection.handshake());
    connection.send(raw_request("POST", "/hello", headers, body));
    return connection.receive().value_or(Answer{}).status;
  };
  EXPECT_EQ(answer(signed_headers(m_phone, "POST", "/hello", "{}", nonce)), 401);
  EXPECT_EQ(answer(signed_headers(m_phone, "POST", "/hello", body, nonce)), 200);
  EXPECT_EQ(answer(signed_headers(m_phone, "POST", "/hello", body, nonce)), 401);
}

// A nonce file damaged on the disk: the phone's old hello is not played
// again, nor is any request of the phone until it is paired again.
TEST_F(SyncRequestsTest, AfterTheNonceFileIsDamagedThePhoneIsRefusedUntilPairedAgain) {
  const std::string body = R"({"v":5,"device_id":")" + m_phone.device_id() + R"(","sessions":[]})";
  const std::string nonce = fresh_nonce();
  ASSERT_EQ(ask(m_phone, "POST", "/hello", body, {}, nonce).value_or(Answer{}).status, 200);
  const std::filesystem::path file = nonce_file_path(profile());
  const std::string record = test::read_file(file);
  test::write_file(file, record.substr(0, record.size() / 2));

  EXPECT_EQ(ask(m_phone, "POST", "/hello", body, {}, nonce).value_or(Answer{}).status, 401) << "replayed";
  EXPECT_EQ(ask(m_phone, "POST", "/hello", body).value_or(Answer{}).status, 401);
  EXPECT_EQ(load_nonce_set(file).lost_at_unix, m_clock.now_unix());

  m_clock.advance(std::chrono::seconds(60));
  auto identity = load_sync_identity(profile(), vault()).value();
  identity.paired.at(0).paired_at_unix = m_clock.now_unix();
  ASSERT_TRUE(save_sync_identity(profile(), vault(), identity));
  EXPECT_EQ(ask(m_phone, "POST", "/hello", body).value_or(Answer{}).status, 200);
}

// An upload of several pieces, stored as it arrives, passes the same
// checks as any request: a signature over other bytes, a wrong digest and
// a replayed nonce each store nothing, and a bad signature uses no nonce.
TEST_F(SyncRequestsTest, AnUploadStoredAsItArrivesIsCheckedLikeAnyRequest) {
  m_server.reset();
  m_services.limits.upload_body_limit = 4 << 20;
  // Megabytes over TLS on a loaded machine: no idle cut-off here.
  m_services.limits.body_idle_deadline = std::chrono::seconds(20);
  ASSERT_TRUE(start().listening);
  std::string chunk(2'500'000, 'a');
  crypto::random_bytes(std::span(reinterpret_cast<std::uint8_t*>(chunk.data()), chunk.size()));
  chunk[0] = 'R';
  const Headers place = {{"X-Tavik-Session", "tavik-42"}, {"X-Tavik-File", "chunk-0001.m4a"}};
  const auto send = [&](const std::string& digest, const std::string& signed_body, const std::string& nonce) {
    const std::string path = "/file/" + digest;
    Headers headers = signed_headers(m_phone, "PUT", path, signed_body, nonce);
    headers.insert(headers.end(), place.begin(), place.end());
    PhoneConnection connection(port(), &m_phone);
    EXPECT_TRUE(connection.handshake());
    connection.send(raw_request("PUT", path, headers, chunk));
    return connection.receive().value_or(Answer{});
  };
  const std::string nonce = fresh_nonce();
  std::string other = chunk;
  other.back() ^= 1;
  const Answer forged = send(digest_of(chunk), other, nonce);
  EXPECT_EQ(forged.status, 401);
  EXPECT_FALSE(forged.signature);
  EXPECT_FALSE(staged_anything());
  EXPECT_EQ(send(digest_of(other), chunk, fresh_nonce()).status, 400);
  EXPECT_FALSE(staged_anything());
  EXPECT_EQ(send(digest_of(chunk), chunk, nonce).status, 200);
  EXPECT_TRUE(staged_anything());
  const Answer replayed = send(digest_of(chunk), chunk, nonce);
  EXPECT_EQ(replayed.status, 401);
  EXPECT_FALSE(replayed.signature);
}

// An upload costs one flush, its file's (the file, then its folder): the
// nonce record that admitted it and the record's vouch are written out
// without a flush of their own, before that one, which carries them to the
// disk.
TEST_F(SyncRequestsTest, AnUploadIsFlushedOnceAndItsNonceRecordGoesWithIt) {
  const auto upload = [&](std::string chunk) {
    PhoneConnection connection(port(), &m_phone);
    EXPECT_TRUE(connection.handshake());
    connection.send(upload_of(chunk));
    return connection.receive().value_or(Answer{}).status;
  };
  // The device's first upload writes its marker as well.
  ASSERT_EQ(upload(std::string(3000, 'a')), 200);
  const std::size_t nonces_before = load_nonce_set(nonce_file_path(profile())).seen[m_phone.device_id()].size();

  std::mutex mutex;
  std::vector<std::pair<syncsafe::FileOp, std::filesystem::path>> flushes;
  {
    syncsafe::ScopedFileFaults seen({}, {}, [&](syncsafe::FileOp op, const std::filesystem::path& path, int) {
      std::lock_guard lock(mutex);
      flushes.emplace_back(op, path);
    });
    ASSERT_EQ(upload(std::string(3000, 'b')), 200);
  }
  const auto session_folder =
      session_file_path(inbox_root(profile()), m_phone.device_id(), "tavik-42", "chunk-0001.m4a")->parent_path();
  const auto count = [&](syncsafe::FileOp op) {
    return std::ranges::count_if(flushes, [&](const auto& flush) { return flush.first == op; });
  };
  EXPECT_EQ(count(syncsafe::FileOp::Sync), 1) << "flushes of a file";
  std::vector<std::filesystem::path> written_out;
  for (const auto& [op, path] : flushes) {
    if (op == syncsafe::FileOp::WriteOut) written_out.push_back(path);
  }
  std::filesystem::path journal = nonce_file_path(profile());
  journal += ".journal";
  std::filesystem::path vouch = nonce_file_path(profile());
  vouch += ".vouch";
  EXPECT_EQ(written_out, (std::vector<std::filesystem::path>{journal, vouch}))
      << "the nonce record's line and its vouch's, written out in that order";
  ASSERT_EQ(count(syncsafe::FileOp::SyncDir), 1) << "flushes of a folder";
  EXPECT_EQ(std::ranges::find(flushes, syncsafe::FileOp::SyncDir, &decltype(flushes)::value_type::first)->second,
            session_folder);
  EXPECT_EQ(load_nonce_set(nonce_file_path(profile())).seen[m_phone.device_id()].size(), nonces_before + 1);
}

TEST_F(SyncRequestsTest, ABodyThatStallsGets408AndAConnectionCutMidUploadStoresNothing) {
  const std::string chunk(1000, 'c');
  const Headers upload = {{"X-Tavik-Session", "tavik-42"}, {"X-Tavik-File", "chunk-0001.m4a"}};
  const std::string path = "/file/" + digest_of(chunk);
  Headers headers = signed_headers(m_phone, "PUT", path, chunk, fresh_nonce());
  headers.insert(headers.end(), upload.begin(), upload.end());
  const std::string request = raw_request("PUT", path, headers, chunk);
  const std::size_t head_end = request.find("\r\n\r\n") + 4;

  for (const std::size_t cut : {head_end, head_end + 1, head_end + 500, request.size() - 1}) {
    PhoneConnection stalled(port(), &m_phone);
    ASSERT_TRUE(stalled.handshake());
    stalled.send(std::string_view(request).substr(0, cut));
    auto answer = stalled.receive();
    ASSERT_TRUE(answer) << cut;
    EXPECT_EQ(answer->status, 408) << cut;
    EXPECT_TRUE(answer->signature) << cut;
    EXPECT_FALSE(staged_anything()) << cut;
  }
  {
    PhoneConnection cut(port(), &m_phone);
    ASSERT_TRUE(cut.handshake());
    cut.send(std::string_view(request).substr(0, head_end + 700));
  }  // the phone goes away mid-body
  EXPECT_FALSE(staged_anything());
}

// The idle deadline is a gap between bytes, not a time for the whole body:
// a body that keeps trickling in for longer than the deadline is stored.
TEST_F(SyncRequestsTest, ABodyThatKeepsComingPastTheIdleDeadlineIsStored) {
  const std::string chunk(4000, 't');
  const std::string path = "/file/" + digest_of(chunk);
  Headers headers = signed_headers(m_phone, "PUT", path, chunk, fresh_nonce());
  headers.insert(headers.end(), {{"X-Tavik-Session", "tavik-42"}, {"X-Tavik-File", "chunk-0001.m4a"}});
  const std::string request = raw_request("PUT", path, headers, chunk);
  const std::size_t head_end = request.find("\r\n\r\n") + 4;
  PhoneConnection connection(port(), &m_phone);
  ASSERT_TRUE(connection.handshake());
  connection.send(std::string_view(request).substr(0, head_end));
  // Ten pieces, each well inside the 300 ms idle deadline, three times it in all.
  for (std::size_t piece = 0; piece < 10; ++piece) {
    std::this_thread::sleep_for(std::chrono::milliseconds(90));
    connection.send(std::string_view(chunk).substr(piece * 400, 400));
  }
  auto answer = connection.receive();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(staged_anything());
}

// A long upload is worked on piece by piece while the next piece arrives.
// Here the work on the first piece has ended before the rest is sent: the
// server must not wait for that work again as if it still ran.
TEST_F(SyncRequestsTest, AnUploadInManyPiecesIsStoredWhenEachPiecesWorkEndsBeforeTheNextArrives) {
  m_server.reset();
  m_services.limits.upload_body_limit = 4 << 20;
  // The phone pauses while the test waits for the server's work.
  m_services.limits.body_idle_deadline = std::chrono::seconds(20);
  struct Finished {
    std::mutex mutex;
    std::condition_variable changed;
    int jobs = 0;
  };
  auto finished = std::make_shared<Finished>();
  m_services.spawn_blocking = [finished](std::function<void()> work) {
    std::thread([finished, work = std::move(work)] {
      work();
      std::lock_guard lock(finished->mutex);
      ++finished->jobs;
      finished->changed.notify_all();
    }).detach();
  };
  ASSERT_TRUE(start().listening);
  std::string chunk(2'500'000, 'a');
  crypto::random_bytes(std::span(reinterpret_cast<std::uint8_t*>(chunk.data()), chunk.size()));
  chunk[0] = 'R';
  const std::string request = upload_of(chunk);
  const std::size_t first_piece_end = request.find("\r\n\r\n") + 4 + (1 << 20);

  PhoneConnection connection(port(), &m_phone);
  ASSERT_TRUE(connection.handshake());
  connection.send(std::string_view(request).substr(0, first_piece_end));
  {
    // The request's admission, then the work on its first piece.
    std::unique_lock lock(finished->mutex);
    ASSERT_TRUE(finished->changed.wait_for(lock, std::chrono::seconds(20), [&] { return finished->jobs >= 2; }));
  }
  connection.send(std::string_view(request).substr(first_piece_end));
  const auto answer = connection.receive();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  const auto stored = open_inbox_session_file(inbox_root(profile()), m_phone.device_id(), "tavik-42", "chunk-0001.m4a");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(std::string(stored->begin(), stored->end()) == chunk);
}

TEST_F(SyncRequestsTest, ABodyThatCannotReserveItsBudgetGets503) {
  m_server.reset();
  m_services.limits.body_budget_bytes = 1000;
  ASSERT_TRUE(start().listening);
  const std::string chunk(600, 'c');  // reserves 1200
  PhoneConnection connection(port(), &m_phone);
  ASSERT_TRUE(connection.handshake());
  connection.send(upload_of(chunk));
  auto answer = connection.receive();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 503);
  EXPECT_FALSE(staged_anything());
}

// Request work still running when the server goes would use the vault and
// the pairing state its owner frees next.
TEST_F(SyncRequestsTest, TheServersEndWaitsForTheRequestWorkAlreadyHandedOut) {
  m_server.reset();
  std::promise<void> handed;
  std::atomic<bool> first{true};
  std::atomic<bool> finished{false};
  m_services.spawn_blocking = [&](std::function<void()> work) {
    if (first.exchange(false)) handed.set_value();
    std::thread([&finished, work = std::move(work)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      work();
      finished = true;
    }).detach();
  };
  ASSERT_TRUE(start().listening);
  const std::string hello = R"({"v":5,"device_id":")" + m_phone.device_id() + R"("})";
  PhoneConnection connection(port(), &m_phone);
  ASSERT_TRUE(connection.handshake());
  connection.send(raw_request("POST", "/hello", signed_headers(m_phone, "POST", "/hello", hello, fresh_nonce()), hello));
  handed.get_future().wait();
  m_server.reset();
  EXPECT_TRUE(finished);
}

// A stop (here: the content key went) does not wait out an upload's work:
// it returns within its bound while the work is held, and the work, let go
// afterwards, stores nothing. Only the server's end waits for it.
TEST_F(SyncRequestsTest, AStopDuringAnUploadsWorkReturnsWithinItsBoundAndStoresNothing) {
  m_server.reset();
  std::atomic<bool> key_held{true};
  m_services.has_content_key = [&key_held] { return key_held.load(); };
  m_services.limits.stop_wait = std::chrono::milliseconds(300);
  std::promise<void> handed;
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<int> jobs{0};
  m_services.spawn_blocking = [&handed, &jobs, released](std::function<void()> work) {
    // A request's first job admits it; the second, once the body is in,
    // is its route work.
    const bool route_work = ++jobs == 2;
    std::thread([&handed, released, route_work, work = std::move(work)] {
      if (route_work) {
        handed.set_value();
        released.wait();
      }
      work();
    }).detach();
  };
  ASSERT_TRUE(start().listening);
  PhoneConnection connection(port(), &m_phone);
  ASSERT_TRUE(connection.handshake());
  connection.send(upload_of(std::string(3000, 'u')));
  ASSERT_EQ(handed.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

  key_held = false;
  auto stopped = std::async(std::launch::async, [this] { return m_server->reconcile(); });
  const bool bounded = stopped.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  release.set_value();
  EXPECT_TRUE(bounded);
  EXPECT_FALSE(stopped.get().listening);
  m_server.reset();
  EXPECT_FALSE(staged_anything());
  EXPECT_TRUE(logged(m_log, "sync: a request's work ended early: "));
}

// A connection that never starts its handshake is closed once the
// handshake deadline (300 ms here) has passed. The test waits for that at
// most 20 s, so a deadline never armed fails it with its reason instead of
// leaving it to hang until ctest's time limit.
TEST_F(SyncRequestsTest, AStalledHandshakeIsClosed) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval bound{.tv_sec = 20, .tv_usec = 0};
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  char byte = 0;
  const ssize_t got = ::recv(fd, &byte, 1, 0);
  const int error = errno;
  ::close(fd);
  ASSERT_FALSE(got < 0 && (error == EAGAIN || error == EWOULDBLOCK))
      << "a connection that sent nothing was still open 20 s after the 300 ms handshake deadline: the deadline was "
         "never armed, so a silent client holds a handshake slot for good";
  EXPECT_EQ(got, 0) << "the server answered a silent client instead of closing it";
  EXPECT_TRUE(logged(m_log, "sync: TLS handshake stalled; the connection is closed"));
}

// A plain TCP connection from `source` (loopback addresses all reach us).
int tcp_from(const char* source, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval timeout{.tv_sec = 20, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source, &local.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

bool closed_at_once(int fd) {
  char byte = 0;
  return ::recv(fd, &byte, 1, 0) == 0;
}

// Whether the server has closed the connection already (no waiting).
bool closed_by_now(int fd) {
  char byte = 0;
  const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// One address holds eight connections that have not proven themselves;
// eight more wait, accepted and unread, for a place of its share, and a
// seventeenth is closed at once.
TEST_F(SyncRequestsTest, OneAddressHoldsAtMostEightConnectionsAndEightWaiting) {
  m_server.reset();
  m_services.limits.handshake_deadline = std::chrono::seconds(30);
  ASSERT_TRUE(start().listening);
  std::vector<int> held;
  for (int i = 0; i < 16; ++i) held.push_back(tcp_from("127.0.0.1", port()));
  const int seventeenth = tcp_from("127.0.0.1", port());
  EXPECT_TRUE(closed_at_once(seventeenth));
  ::close(seventeenth);
  EXPECT_EQ(std::count_if(held.begin(), held.end(), closed_by_now), 0);
  EXPECT_TRUE(logged(m_log, "sync: ::ffff:127.0.0.1 already holds 8 connections; this one is dropped"));
  for (const int fd : held) ::close(fd);
}

// A paired phone's pinned certificate proves its connection from the
// handshake on: twelve from one address, before any request, take no
// share of the address's eight (a stranger's ninth must wait, and its
// handshake does not end within the deadline). A phone paired while the
// listener runs is known so from its first request on, and no longer once
// it is unpaired.
TEST_F(SyncRequestsTest, APairedPhonesCertificateProvesItsConnectionsFromTheHandshake) {
  const auto handshakes_from = [&](const TlsPhone& phone, const char* source) {
    std::vector<std::unique_ptr<PhoneConnection>> held;
    int done = 0;
    for (int i = 0; i < 12; ++i) {
      held.push_back(std::make_unique<PhoneConnection>(port(), &phone, "127.0.0.1", TLS1_3_VERSION, source));
      done += held.back()->handshake() ? 1 : 0;
    }
    return done;
  };
  EXPECT_EQ(handshakes_from(m_phone, "127.0.4.1"), 12) << "the phone paired before the listener started";
  const TlsPhone stranger;
  EXPECT_EQ(handshakes_from(stranger, "127.0.4.2"), 8) << "a stranger holds its address's share";

  const TlsPhone later;
  pair(later);
  EXPECT_EQ(handshakes_from(later, "127.0.4.3"), 8) << "not known yet: its certificate is new to the listener";
  const std::string hello = R"({"v":5,"device_id":")" + later.device_id() + R"("})";
  const auto answer = ask(later, "POST", "/hello", hello);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(handshakes_from(later, "127.0.4.4"), 12) << "known since its first request";
  m_server->close_device_connections(later.device_id());
  EXPECT_EQ(handshakes_from(later, "127.0.4.5"), 8) << "unpaired: no longer known";
}

// Sixteen connections on which the paired phone said hello, from two
// addresses: none of them makes way, so a seventeenth is closed at once;
// as soon as one ends, the next is taken.
TEST_F(SyncRequestsTest, SixteenConnectionsOfAPairedPhoneLeaveNoRoom) {
  m_server.reset();
  m_services.limits.header_deadline = std::chrono::seconds(60);
  ASSERT_TRUE(start().listening);
  const std::string hello = R"({"v":5,"device_id":")" + m_phone.device_id() + R"("})";
  std::vector<std::unique_ptr<PhoneConnection>> held;
  for (const char* source : {"127.0.0.1", "127.0.0.2"}) {
    for (int i = 0; i < 8; ++i) {
      auto connection = std::make_unique<PhoneConnection>(port(), &m_phone, "127.0.0.1", TLS1_3_VERSION, source);
      ASSERT_TRUE(connection->handshake());
      connection->send(raw_request("POST", "/hello", signed_headers(m_phone, "POST", "/hello", hello, fresh_nonce()),
                                   hello));
      const auto answer = connection->receive();
      ASSERT_TRUE(answer && answer->status == 200 && answer->keep_alive);
      held.push_back(std::move(connection));
    }
  }
  const int seventeenth = tcp_from("127.0.0.3", port());
  EXPECT_TRUE(closed_at_once(seventeenth));
  ::close(seventeenth);
  EXPECT_TRUE(logged(m_log, "sync: 16 connections are already open; this one is dropped"));
  held.erase(held.begin());
  bool shook = false;
  for (int attempt = 0; attempt < 50 && !shook; ++attempt) {
    PhoneConnection again(port(), &m_phone, "127.0.0.1", TLS1_3_VERSION, "127.0.0.3");
    shook = again.handshake();
  }
  EXPECT_TRUE(shook);
}

// Connections in their handshake make way once past the grace: of sixteen
// stalled ones, the first eight fill the handshakes' own budget and the
// next eight wait for a place (none of the eight is old enough to make
// way); once the grace has passed, the phone's newcomer takes the place of
// one of the eight.
TEST_F(SyncRequestsTest, StalledHandshakesMakeWayForANewcomer) {
  m_server.reset();
  m_services.limits.handshake_deadline = std::chrono::seconds(30);
  m_services.limits.handshake_grace = std::chrono::milliseconds(300);
  ASSERT_TRUE(start().listening);
  std::vector<int> held;
  for (const char* source : {"127.0.0.1", "127.0.0.2"}) {
    for (int i = 0; i < 8; ++i) held.push_back(tcp_from(source, port()));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  PhoneConnection phone(port(), &m_phone, "127.0.0.1", TLS1_3_VERSION, "127.0.0.3");
  EXPECT_TRUE(phone.handshake());
  EXPECT_EQ(std::count_if(held.begin(), held.end(), closed_by_now), 1);
  EXPECT_FALSE(logged(m_log, "connections are already open"));
  for (const int fd : held) ::close(fd);
}

TEST_F(SyncRequestsTest, NoRenegotiationAndNoResumedSessions) {
  PhoneConnection first(port(), &m_phone, "127.0.0.1", TLS1_2_VERSION);
  ASSERT_TRUE(first.handshake());
  SSL* ssl = first.stream().native_handle();
  SSL_SESSION* session = SSL_get1_session(ssl);
  // The server refuses to renegotiate: the handshake does not complete.
  const bool started = SSL_renegotiate(ssl) == 1;
  const bool renegotiated = started && SSL_do_handshake(ssl) == 1 && SSL_renegotiate_pending(ssl) == 0;
  EXPECT_FALSE(renegotiated);

  PhoneConnection second(port(), &m_phone, "127.0.0.1", TLS1_2_VERSION);
  ASSERT_TRUE(second.handshake(session));
  EXPECT_EQ(SSL_session_reused(second.stream().native_handle()), 0);
  SSL_SESSION_free(session);
}

// The route's own check after the body: a device unpaired while its body
// was arriving stores nothing.
TEST_F(SyncRequestsTest, ADeviceUnpairedWhileItsBodyArrivedStoresNothing) {
  const std::string chunk = "chunk";
  SyncRequestHead head{.method = "PUT",
                       .path = "/file/" + digest_of(chunk),
                       .device = m_phone.device_id(),
                       .nonce = fresh_nonce(),
                       .signature = {},
                       .pair_mac = {},
                       .pair_session = {},
                       .session = std::string("tavik-42"),
                       .file = std::string("chunk-0001.m4a")};
  head.signature = m_phone.sign("PUT", head.path, *head.nonce, chunk);
  const ClientCertificate cert(std::span<const std::uint8_t>(m_phone.cert));
  const RequestAdmission admission = admit_sync_request(m_services, head, cert);
  ASSERT_FALSE(admission.answer);
  unpair_all();
  const SyncAnswer answer = answer_sync_request(m_services, head, cert, admission, crypto::as_bytes(chunk));
  EXPECT_EQ(answer.status, 401);
  EXPECT_FALSE(staged_anything());
}

}  // namespace
}  // namespace tavik::sync::test
