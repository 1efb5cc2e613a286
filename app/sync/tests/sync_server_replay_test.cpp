// Replays against the running sync server over real TLS when the replay
// guard's nonce file is lost: the phone's own requests, recorded off the
// wire, played again byte for byte over its certificate.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include "sync_server_fixture.h"
#include "tavik/sync/identity/replay_guard.h"
#include "tavik/syncsafe/fault_injection.h"

namespace tavik::sync::test {
namespace {

// The nonce file deleted, or put back from an earlier copy, from a healthy
// record or from the fresh one a damaged file left: a request of the
// phone, recorded off the wire and played again byte for byte over the
// phone's own certificate, is refused; so is everything of the phone until
// it is paired again, and the page is told once.
enum class NonceFileFate { DeletedWhenHealthy, DeletedAfterADamagedOne, RestoredFromACopy };

class NonceFileLost : public SyncServerFixture, public ::testing::WithParamInterface<NonceFileFate> {
 protected:
  NonceFileLost() {
    pair(m_phone);
    m_services.routes.build_hello_reply = [](const HelloReplyRequest&) -> std::expected<HelloReply, HelloReplyFailure> {
      return HelloReply{.body = "{}", .wants = {}, .applied = {}};
    };
    EXPECT_TRUE(start().listening);
  }

  // A signed hello of the phone as bytes on the wire.
  std::string hello_bytes() const {
    const std::string body = R"({"v":5,"device_id":")" + m_phone.device_id() + R"(","sessions":[]})";
    return raw_request("POST", "/hello", signed_headers(m_phone, "POST", "/hello", body, fresh_nonce()), body);
  }
  int send(const std::string& bytes) {
    PhoneConnection connection(port(), &m_phone);
    if (!connection.handshake()) return 0;
    connection.send(bytes);
    return connection.receive().value_or(Answer{}).status;
  }
  void pair_again() {
    auto identity = load_sync_identity(profile(), vault()).value();
    identity.paired.at(0).paired_at_unix = m_clock.now_unix();
    ASSERT_TRUE(save_sync_identity(profile(), vault(), identity));
  }
  std::size_t changes() {
    return std::ranges::count(events(), std::string("sync:changed"), &std::pair<std::string, std::string>::first);
  }

  TlsPhone m_phone;
};

TEST_P(NonceFileLost, AReplayedRequestIsRefusedUntilThePhoneIsPairedAgain) {
  const std::filesystem::path file = nonce_file_path(profile());
  ASSERT_EQ(send(hello_bytes()), 200);
  if (GetParam() == NonceFileFate::DeletedAfterADamagedOne) {
    test::write_file(file, "{\"seen\":{\"");
    ASSERT_EQ(send(hello_bytes()), 401);
    m_clock.advance(std::chrono::seconds(60));
    pair_again();
  }
  std::filesystem::path journal = file;
  journal += ".journal";
  const std::string copy = test::read_file(file);
  const std::string journal_copy = test::read_file(journal);
  const std::string recorded = hello_bytes();
  ASSERT_EQ(send(recorded), 200);
  ASSERT_EQ(send(recorded), 401) << "a replay before the loss";
  clear_events();

  if (GetParam() == NonceFileFate::RestoredFromACopy) {
    test::write_file(file, copy);
    test::write_file(journal, journal_copy);
  } else {
    std::filesystem::remove(file);
  }
  m_clock.advance(std::chrono::seconds(60));
  EXPECT_EQ(send(recorded), 401) << "replayed after the loss";
  EXPECT_EQ(send(hello_bytes()), 401) << "served without pairing again";
  EXPECT_EQ(changes(), 1U) << "the page is told once";
  EXPECT_EQ(load_nonce_set(file).lost_at_unix, m_clock.now_unix());
  EXPECT_TRUE(logged(m_log, "sync: nonce file sync.desk-test.nonces.json lost nonces ("));

  m_clock.advance(std::chrono::seconds(60));
  pair_again();
  const std::string after = hello_bytes();
  EXPECT_EQ(send(after), 200);
  EXPECT_EQ(send(after), 401) << "a replay after pairing again";
}

INSTANTIATE_TEST_SUITE_P(SyncServerReplay, NonceFileLost,
                         ::testing::Values(NonceFileFate::DeletedWhenHealthy, NonceFileFate::DeletedAfterADamagedOne,
                                           NonceFileFate::RestoredFromACopy),
                         [](const auto& info) {
                           switch (info.param) {
                             case NonceFileFate::DeletedWhenHealthy: return std::string("DeletedWhenHealthy");
                             case NonceFileFate::DeletedAfterADamagedOne: return std::string("DeletedAfterADamagedOne");
                             case NonceFileFate::RestoredFromACopy: break;
                           }
                           return std::string("RestoredFromACopy");
                         });

// The server stopped and started again over the same profile, with the
// record put back from a copy taken before the stop: a request accepted
// after the copy, recorded off the wire and played again byte for byte,
// is refused, and the phone must pair again, as for a deleted file. The
// copy is taken after the run's first request, when the identity was last
// told of the record. Killed instead (no clean stop), the honest phone's
// next request is served.
class RecordPutBack : public NonceFileLost {
 protected:
  // The program's end and a new start: the clean stop runs unless killed.
  void restart(bool killed) {
    if (killed) reset_replay_guard_for_tests();
    m_server.reset();
    reset_replay_guard_for_tests();
    invalidate_identity_cache();
  }
  std::filesystem::path journal() const {
    std::filesystem::path path = nonce_file_path(profile());
    return path += ".journal";
  }
};

TEST_F(RecordPutBack, AfterACleanStopARequestServedBeforeItIsRefused) {
  const std::filesystem::path file = nonce_file_path(profile());
  ASSERT_EQ(send(hello_bytes()), 200);
  const std::string file_copy = test::read_file(file);
  const std::string journal_copy = test::read_file(journal());
  const std::string recorded = hello_bytes();
  ASSERT_EQ(send(recorded), 200);
  ASSERT_EQ(send(hello_bytes()), 200);
  restart(false);
  test::write_file(file, file_copy);
  test::write_file(journal(), journal_copy);
  ASSERT_TRUE(start().listening);
  clear_events();

  m_clock.advance(std::chrono::seconds(60));
  EXPECT_EQ(send(recorded), 401) << "replayed after the restore";
  EXPECT_EQ(send(hello_bytes()), 401) << "served without pairing again";
  EXPECT_EQ(changes(), 1U) << "the page is told once";
  EXPECT_TRUE(logged(m_log, "sync: nonce file sync.desk-test.nonces.json lost nonces (it is generation 1, older than "
                            "generation 3"));
  m_clock.advance(std::chrono::seconds(60));
  pair_again();
  EXPECT_EQ(send(hello_bytes()), 200);
}

TEST_F(RecordPutBack, AfterAKillTheHonestPhoneIsServed) {
  const std::string recorded = hello_bytes();
  ASSERT_EQ(send(recorded), 200);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(send(hello_bytes()), 200);
  restart(true);
  ASSERT_TRUE(start().listening);
  EXPECT_EQ(send(hello_bytes()), 200) << "the honest phone was refused";
  EXPECT_EQ(send(recorded), 401) << "replayed after the kill";
  EXPECT_FALSE(logged(m_log, "lost nonces"));
}

// The listener reads the replay guard's record when it starts: its first
// request reads neither file of the record (here a read of them fails),
// and is answered.
TEST_F(SyncServerFixture, TheFirstRequestFindsTheRecordReadWhenTheListenerStarted) {
  TlsPhone phone;
  pair(phone);
  m_services.routes.build_hello_reply = [](const HelloReplyRequest&) -> std::expected<HelloReply, HelloReplyFailure> {
    return HelloReply{.body = "{}", .wants = {}, .applied = {}};
  };
  NonceSet record;
  for (int i = 0; i < 100; ++i) record.seen[phone.device_id()].insert("earlier-" + std::to_string(i));
  record.generation = 100;
  ASSERT_TRUE(save_nonce_set(record, nonce_file_path(profile())));
  ASSERT_TRUE(start().listening);
  const std::string record_name = nonce_file_path(profile()).filename().string();
  std::atomic<int> reads{0};
  syncsafe::ScopedFileFaults faults(
      [&](syncsafe::FileOp op, const std::filesystem::path& path) {
        if (op != syncsafe::FileOp::Read || !path.filename().string().starts_with(record_name)) return 0;
        ++reads;
        return EIO;
      },
      [](std::uint64_t) {});
  const std::string body = R"({"v":5,"device_id":")" + phone.device_id() + R"(","sessions":[]})";
  const auto answer = ask(phone, "POST", "/hello", body);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(reads.load(), 0) << "the first request read the record";
}

}  // namespace
}  // namespace tavik::sync::test
