// An upload into a sync server whose process is killed: the test binary
// runs a server in a second copy of itself on this test's profile, sends a
// phone's upload, and kills that copy at several points of it. The inbox
// then holds the file whole or not at all, and nothing half-written
// beside it, and a server started again on the profile takes the same
// upload, but never the same request again once it was answered.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sync_server_fixture.h"
#include "tavik/sync/identity/replay_guard.h"
#include "tavik/sync/inbox/inbox_files.h"
#include "tavik/sync/inbox/inbox_layout.h"
#include "tavik/vault/unlock.h"

namespace tavik::sync::test {
namespace {

constexpr const char* SERVE_PROFILE = "TAVIK_SYNC_TEST_SERVE_PROFILE";
constexpr const char* SERVE_CONTENT_KEY = "TAVIK_SYNC_TEST_SERVE_CONTENT_KEY";
constexpr std::string_view KILLED_SESSION = "tavik-42";
constexpr std::string_view FILE_NAME = "chunks/0001/mic.wav";

// The second copy: the sync server of the named profile, the port written
// to "port" in it, serving until it is killed (a minute at most).
TEST(SyncServerKilledServe, ServesTheNamedProfileUntilKilled) {
  const char* profile = std::getenv(SERVE_PROFILE);
  const char* content_key = std::getenv(SERVE_CONTENT_KEY);
  if (profile == nullptr || content_key == nullptr) GTEST_SKIP() << "the served copy of the killed-server test";
  platform::ScopedHostNameForTests host{std::string(HOST)};
  vault::VaultState vault_state;
  ASSERT_TRUE(vault::unlock_vault(profile, vault_state, PASSPHRASE));
  const auto key = base::base64_decode(content_key).value();
  sealfile::PublicKey public_key{};
  ASSERT_EQ(key.size(), public_key.size());
  std::copy(key.begin(), key.end(), public_key.begin());
  sealfile::set_content_public_key(public_key);
  PairingState pairing;
  SyncServerServices services;
  services.profile = profile;
  services.vault = &vault_state;
  services.pairing = &pairing;
  services.port = 0;
  services.has_content_key = [] { return true; };
  services.routes.sessions_folder = services.profile / "sessions";
  services.emit = [](std::string_view, std::string) -> std::expected<void, std::string> { return {}; };
  SyncServerHandle server(services);
  ASSERT_TRUE(server.reconcile().listening);
  write_file(services.profile / "port.next", std::to_string(*server.listening_port()));
  std::filesystem::rename(services.profile / "port.next", services.profile / "port");
  std::this_thread::sleep_for(std::chrono::minutes(1));
}

class SyncServerKilledTest : public SyncServerFixture {
 protected:
  SyncServerKilledTest() {
    const sealfile::ContentKeyPair keys = sealfile::generate_content_key_pair();
    sealfile::add_content_key(keys.private_key);
    sealfile::set_content_public_key(keys.public_key);
    m_public_key = base::base64_encode(keys.public_key);
    pair(m_phone);
    m_body.resize(3 * 1024 * 1024);
    crypto::random_bytes(std::span(reinterpret_cast<std::uint8_t*>(m_body.data()), m_body.size()));
  }
  ~SyncServerKilledTest() override { kill_server(); }

  // Starts the served copy and returns its port (0 when it did not come up).
  std::uint16_t start_server() {
    std::filesystem::remove(profile() / "port");
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string filter = "--gtest_filter=SyncServerKilledServe.*";
    const std::string profile_env = std::string(SERVE_PROFILE) + "=" + profile().string();
    const std::string key_env = std::string(SERVE_CONTENT_KEY) + "=" + m_public_key;
    std::vector<char*> argv{const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
    envp.push_back(const_cast<char*>(profile_env.c_str()));
    envp.push_back(const_cast<char*>(key_env.c_str()));
    envp.push_back(nullptr);
    m_child = ::fork();
    if (m_child == 0) {
      ::execve(self.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    for (int i = 0; i < 600 && !std::filesystem::exists(profile() / "port"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!std::filesystem::exists(profile() / "port")) return 0;
    return static_cast<std::uint16_t>(std::stoi(read_file(profile() / "port")));
  }

  void kill_server() {
    if (m_child <= 0) return;
    ::kill(m_child, SIGKILL);
    ::waitpid(m_child, nullptr, 0);
    m_child = -1;
  }

  std::string upload_head() const {
    const std::string path = "/file/" + digest_of(m_body);
    Headers headers = signed_headers(m_phone, "PUT", path, m_body, fresh_nonce());
    headers.insert(headers.end(), {{"X-Tavik-Session", std::string(KILLED_SESSION)}, {"X-Tavik-File", std::string(FILE_NAME)}});
    std::string request = raw_request("PUT", path, headers, m_body);
    return request.substr(0, request.size() - m_body.size());
  }

  // The files in the inbox other than the upload's own and the device's
  // marker: what a killed upload left half-written.
  std::vector<std::string> strays() const {
    std::vector<std::string> found;
    const auto root = inbox_root(profile());
    if (!std::filesystem::exists(root)) return found;
    const auto target = session_file_path(root, m_phone.device_id(), KILLED_SESSION, FILE_NAME);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file() || entry.path() == target || entry.path().filename() == "device") continue;
      found.push_back(entry.path().lexically_relative(root).string());
    }
    return found;
  }

  // "none" when the inbox lacks the file, "whole" when it opens to the
  // body, "torn" otherwise.
  std::string stored() {
    const auto root = inbox_root(profile());
    const auto path = session_file_path(root, m_phone.device_id(), KILLED_SESSION, FILE_NAME);
    if (!path || !std::filesystem::exists(*path)) return "none";
    const auto opened = open_inbox_session_file(root, m_phone.device_id(), KILLED_SESSION, FILE_NAME);
    return opened && std::string(opened->begin(), opened->end()) == m_body ? "whole" : "torn";
  }

  // A signed upload of a small file under a fresh nonce, as bytes on the
  // wire.
  std::string small_upload() const {
    const std::string body(1024, 'x');
    const std::string path = "/file/" + digest_of(body);
    Headers headers = signed_headers(m_phone, "PUT", path, body, fresh_nonce());
    headers.insert(headers.end(), {{"X-Tavik-Session", std::string(KILLED_SESSION)}, {"X-Tavik-File", "small.bin"}});
    return raw_request("PUT", path, headers, body);
  }

  // The status the served copy answers the bytes with over the phone's
  // certificate (0 when none came).
  static int answered(std::uint16_t port, const TlsPhone& phone, const std::string& bytes) {
    PhoneConnection connection(port, &phone);
    EXPECT_TRUE(connection.handshake());
    connection.send(bytes);
    return connection.receive().value_or(Answer{}).status;
  }

  // How many of the requests, played again, are answered other than 401.
  int replays_through(std::uint16_t port, const std::vector<std::string>& sent) const {
    int through = 0;
    for (const std::string& bytes : sent) through += answered(port, m_phone, bytes) == 401 ? 0 : 1;
    return through;
  }

  using Headers = std::vector<std::pair<std::string, std::string>>;
  TlsPhone m_phone;
  std::string m_public_key;
  std::string m_body;
  pid_t m_child = -1;
};

TEST_F(SyncServerKilledTest, AKilledServerLeavesTheFileWholeOrAbsentAndTakesTheUploadAgain) {
  // Killed with a quarter, half and all of the body sent (the last while
  // the body is checked, sealed and written, or just after).
  for (const std::size_t sent : {m_body.size() / 4, m_body.size() / 2, m_body.size()}) {
    const std::uint16_t port = start_server();
    ASSERT_NE(port, 0);
    {
      PhoneConnection connection(port, &m_phone);
      ASSERT_TRUE(connection.handshake());
      connection.send(upload_head());
      connection.send(std::string_view(m_body).substr(0, sent));
      kill_server();
    }
    const std::string after = stored();
    EXPECT_TRUE(after == "none" || after == "whole") << after << " after " << sent << " bytes";
    // The body is written to a file without a name until it is put in place.
    EXPECT_EQ(strays(), std::vector<std::string>{}) << sent;
    if (sent < m_body.size()) {
      EXPECT_EQ(after, "none") << sent;
    }
  }

  // Started again on the same profile, the server takes the whole upload.
  const std::uint16_t port = start_server();
  ASSERT_NE(port, 0);
  PhoneConnection connection(port, &m_phone);
  ASSERT_TRUE(connection.handshake());
  connection.send(upload_head() + m_body);
  const auto answer = connection.receive();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(stored(), "whole");
}

// The nonce of an upload that was answered stays used when the server is
// killed at once afterwards (no clean stop, nothing flushed for it but the
// upload's own file): started again on the profile, the server refuses the
// same request byte for byte, and takes the upload under a fresh nonce.
TEST_F(SyncServerKilledTest, AnAnsweredUploadsNonceIsRefusedAfterTheServerWasKilled) {
  const std::string request = upload_head() + m_body;
  const auto answered = [&](std::uint16_t port, const std::string& bytes) {
    PhoneConnection connection(port, &m_phone);
    EXPECT_TRUE(connection.handshake());
    connection.send(bytes);
    return connection.receive().value_or(Answer{}).status;
  };
  std::uint16_t port = start_server();
  ASSERT_NE(port, 0);
  ASSERT_EQ(answered(port, request), 200);
  kill_server();
  ASSERT_EQ(stored(), "whole");

  port = start_server();
  ASSERT_NE(port, 0);
  EXPECT_EQ(answered(port, request), 401);
  EXPECT_EQ(answered(port, upload_head() + m_body), 200);
  EXPECT_EQ(stored(), "whole");
}

// Killed after runs of requests of several lengths: every request answered
// before the kill is refused when played again, and the phone's next
// request is served.
TEST_F(SyncServerKilledTest, EveryAnsweredRequestStaysRefusedAfterAKill) {
  for (const int run : {1, 63, 66}) {
    std::uint16_t port = start_server();
    ASSERT_NE(port, 0);
    std::vector<std::string> sent;
    for (int i = 0; i < run; ++i) {
      sent.push_back(small_upload());
      ASSERT_EQ(answered(port, m_phone, sent.back()), 200) << "request " << i << " of a run of " << run;
    }
    kill_server();
    port = start_server();
    ASSERT_NE(port, 0);
    const int replayed = replays_through(port, sent);
    RecordProperty("replays_through_after_" + std::to_string(run), replayed);
    EXPECT_EQ(replayed, 0) << "requests of a run of " << run << " played again after the kill";
    EXPECT_EQ(answered(port, m_phone, small_upload()), 200) << "the phone after a kill past a run of " << run;
    kill_server();
  }
}

// The record put back after a kill: the served copy answers the run's
// first upload, the nonce file and its journal are copied, it answers 1, 2
// or 63 more and is killed; the copies are put back before the next start.
// Every request answered before the kill is refused when played again,
// byte for byte over the phone's certificate, and the loss is found.
TEST_F(SyncServerKilledTest, EveryAnsweredRequestIsRefusedAfterAKillWithTheRecordPutBack) {
  const std::filesystem::path file = nonce_file_path(profile());
  std::filesystem::path journal = file;
  journal += ".journal";
  for (const int run : {1, 2, 63}) {
    SCOPED_TRACE(run);
    std::uint16_t port = start_server();
    ASSERT_NE(port, 0);
    std::vector<std::string> sent{small_upload()};
    ASSERT_EQ(answered(port, m_phone, sent.back()), 200) << "the run's first request";
    const std::string file_copy = read_file(file);
    const std::string journal_copy = read_file(journal);
    for (int i = 0; i < run; ++i) {
      sent.push_back(small_upload());
      ASSERT_EQ(answered(port, m_phone, sent.back()), 200) << "request " << i << " of a run of " << run;
    }
    kill_server();
    write_file(file, file_copy);
    write_file(journal, journal_copy);
    port = start_server();
    ASSERT_NE(port, 0);
    const int replayed = replays_through(port, sent);
    RecordProperty("replays_through_after_" + std::to_string(run), replayed);
    EXPECT_EQ(replayed, 0) << "requests of a run of " << run << " played again after the kill";
    kill_server();
    const NonceSet record = load_nonce_set(file);
    EXPECT_TRUE(record.lost_at_unix) << "the record put back was not found older";
    // The phone pairs again for the next run, a second after the loss, and
    // that run starts once the second is past (times are whole seconds).
    auto identity = load_sync_identity(profile(), vault()).value();
    identity.paired.at(0).paired_at_unix = *record.lost_at_unix + 1;
    ASSERT_TRUE(save_sync_identity(profile(), vault(), identity));
    invalidate_identity_cache();
    while (std::time(nullptr) <= *record.lost_at_unix + 1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The record, its journal and its vouch put back together after a kill
// that followed a pause of the phone: the served copy seals what its
// record reached during the pause, off the requests' path, so every
// request answered before the kill is refused when played again.
TEST_F(SyncServerKilledTest, EveryAnsweredRequestIsRefusedAfterAPauseAndAKillWithTheRecordAndItsVouchPutBack) {
  const std::filesystem::path file = nonce_file_path(profile());
  const std::vector<std::filesystem::path> paths{file, file.string() + ".journal", file.string() + ".vouch"};
  std::uint16_t port = start_server();
  ASSERT_NE(port, 0);
  std::vector<std::string> sent{small_upload()};
  ASSERT_EQ(answered(port, m_phone, sent.back()), 200);
  std::vector<std::string> copies;
  for (const auto& path : paths) copies.push_back(read_file(path));
  for (int i = 0; i < 3; ++i) {
    sent.push_back(small_upload());
    ASSERT_EQ(answered(port, m_phone, sent.back()), 200) << "request " << i;
  }
  // The phone pauses; the sealed identity learns the record's generation
  // (each look opens the identity only when its file changed).
  const std::uint64_t reached = load_nonce_set(file).generation;
  std::string seen;
  bool sealed = false;
  for (int i = 0; i < 300 && !sealed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string now = read_file(identity_path(profile()));
    if (now == seen) continue;
    seen = now;
    invalidate_identity_cache();
    const auto identity = load_sync_identity(profile(), vault());
    ASSERT_TRUE(identity);
    sealed = identity->replay_guard && identity->replay_guard->nonce_generation >= reached;
  }
  ASSERT_TRUE(sealed) << "the identity did not learn generation " << reached << " during the pause";
  kill_server();
  for (std::size_t i = 0; i < paths.size(); ++i) write_file(paths[i], copies[i]);
  port = start_server();
  ASSERT_NE(port, 0);
  EXPECT_EQ(replays_through(port, sent), 0) << "requests answered before the kill played again";
}

}  // namespace
}  // namespace tavik::sync::test
