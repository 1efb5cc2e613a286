/*
 * Starts the loopback media server on temporary profiles and talks to it over raw sockets, so that
 * status, headers and body are seen as they were sent. http_request opens a connection, sends one
 * request and parses the answer into a Reply; the fixtures start the server and build the path
 * with its token from playback_url. One fixture serves a sealed session and follows the real vault
 * state, the other reports the vault as open and serves plain files of chosen sizes. Further tests
 * cover idle connections, inherited sockets, range parsing and the check for playable audio.
 */
#include "tavik/library/media_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "library_test_support.h"
#include "tavik/library/byte_range.h"
#include "tavik/library/playback.h"
#include "tavik/foundation/media_cache.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/testing/captured_log.h"

namespace tavik::library {
namespace {

namespace fs = std::filesystem;
using test::LibraryProfile;

// A status of 0 means that no complete head was received. A header sent twice keeps its last
// value.
struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// The caller owns the returned descriptor and has to close it. Port and address are converted to
// network byte order, which the socket calls expect.
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  return fd;
}

// One request over a fresh loopback connection, read until the server
// closes it.
Reply http_request(std::uint16_t port, std::string_view method, std::string_view target,
                   std::string_view extra_headers = {}) {
  const int fd = connect_to(port);
  // Asking for the connection to be closed is what ends the read loop below. The extra headers are
  // inserted as they are, so each one has to bring its own \r\n.
  const std::string request = std::string(method) + " " + std::string(target) +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + std::string(extra_headers) +
                              "\r\n";
  EXPECT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string raw;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    // Zero means the server closed the connection and a negative value is an error; both end the
    // reply with what has arrived so far.
    if (n <= 0) break;
    raw.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);

  Reply reply;
  const std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return reply;
  reply.body = raw.substr(end + 4);
  std::string_view head(raw.data(), end);
  // "HTTP/1.1 " is nine characters long, so the three digits of the status start at position 9.
  reply.status = std::stoi(std::string(head.substr(9, 3)));
  head.remove_prefix(std::min(head.size(), head.find("\r\n") + 2));
  while (!head.empty()) {
    // The head was cut before its final line break, so the last header has none and runs to the
    // end of the text.
    const std::size_t line_end = std::min(head.find("\r\n"), head.size());
    const std::string_view line = head.substr(0, line_end);
    const std::size_t colon = line.find(':');
    std::string name(line.substr(0, colon));
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reply.headers[name] = std::string(line.substr(colon + 2));
    head.remove_prefix(std::min(head.size(), line_end + 2));
  }
  return reply;
}

// A sealed session whose meeting.opus spans several sealed segments.
class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto session = test::plain_session(std::string(ID), 1'700'000'000);
    session.storage = testing::Storage::Sealed;
    profile.write(session);
    // The term i / 251 keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
    // is (1792 + 1) & 0xFF = 1. A range read from the wrong offset therefore shows up as different
    // bytes.
    for (std::size_t i = 0; i < 300'000; ++i) audio.push_back(static_cast<char>((i * 7 + i / 251) & 0xFF));
    ASSERT_TRUE(sealfile::write_session_file(profile.folder(ID) / "meeting.opus", audio).has_value());
    ASSERT_NE(test::read_text(profile.folder(ID) / "meeting.opus"), audio);  // stored sealed
    // No vault_unlocked function is given, so the server goes by the held content key, and
    // profile.lock() is enough to make it refuse.
    auto started = MediaServer::start({.profile_dir = profile.path(), .vault_unlocked = {}});
    ASSERT_TRUE(started.has_value()) << started.error();
    server = std::move(*started);
  }

  // The URL without its origin still begins with the token, so the result can be used directly as
  // a request target.
  std::string path_of(std::string_view id) const {
    return playback_url(server->base_url(), id).substr(server->origin().size());
  }

  static constexpr std::string_view ID = "tavik-1700000000";
  // Declared before server, so the server is destroyed first, while the folders it reads from
  // still exist.
  LibraryProfile profile;
  std::string audio;
  std::unique_ptr<MediaServer> server;
};

TEST_F(MediaServerTest, ServesTheWholeFileAndByteRangesOfASealedSession) {
  EXPECT_EQ(server->origin(), "http://127.0.0.1:" + std::to_string(server->port()));
  const std::string path = path_of(ID);

  Reply whole = http_request(server->port(), "GET", path);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.headers.at("content-type"), "audio/ogg");
  EXPECT_EQ(whole.headers.at("accept-ranges"), "bytes");
  EXPECT_EQ(whole.headers.at("cache-control"), "no-store");
  EXPECT_EQ(whole.headers.count("content-range"), 0u);
  // Compared inside EXPECT_TRUE so that a failure does not print 300,000 bytes.
  EXPECT_TRUE(whole.body == audio);

  struct Case {
    std::string range;
    std::size_t first;
    std::size_t last;
  };
  const Case cases[] = {
      {"bytes=0-99", 0, 99},                  // the first bytes
      {"bytes=70000-140000", 70000, 140000},  // the middle, across segments
      {"bytes=299990-", 299990, 299999},      // open end
      {"bytes=-10", 299990, 299999},          // suffix
      {"bytes=299000-999999", 299000, 299999},
  };
  for (const Case& c : cases) {
    // The query string must not affect which file is found, so the ranged requests carry one.
    Reply part = http_request(server->port(), "GET", path + "?t=1", "Range: " + c.range + "\r\n");
    EXPECT_EQ(part.status, 206) << c.range;
    EXPECT_EQ(part.headers["content-type"], "audio/ogg") << c.range;
    EXPECT_EQ(part.headers["content-range"], fmt::format("bytes {}-{}/300000", c.first, c.last)) << c.range;
    // Both ends of a range are inclusive, hence the + 1: bytes=0-99 is 100 bytes.
    EXPECT_TRUE(part.body == audio.substr(c.first, c.last - c.first + 1)) << c.range;
  }

  // The last byte is 299999, so a range from 300000 starts just past the end. The 416 answer names
  // the real size so that the client can ask again.
  Reply past = http_request(server->port(), "GET", path, "Range: bytes=300000-\r\n");
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(past.headers["content-range"], "bytes */300000");
  EXPECT_EQ(past.headers["content-type"], "text/plain");
  EXPECT_EQ(past.headers["accept-ranges"], "bytes");
  EXPECT_TRUE(past.body.empty());

  // A Range value with a byte outside visible ASCII counts as absent.
  Reply odd = http_request(server->port(), "GET", path, "Range: bytes=0-9\xC3\xA9\r\n");
  EXPECT_EQ(odd.status, 200);
  EXPECT_EQ(odd.body.size(), audio.size());

  // HEAD announces the full length but sends no bytes.
  Reply head = http_request(server->port(), "HEAD", path);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], "300000");
  EXPECT_TRUE(head.body.empty());
}

TEST_F(MediaServerTest, RefusesWithoutTheTokenWhileLockedAndForOtherPaths) {
  const std::string path = path_of(ID);
  // The token part alone, for building targets that carry the right token but a wrong path.
  const std::string token_path = server->base_url().substr(server->origin().size());
  struct Case {
    std::string method;
    std::string target;
    int status;
  };
  // The token is checked before the path, so the two requests without the right one get 403
  // although their session exists. With the token, an unknown session, an empty or ".." id and a
  // path with too many or too few parts give 404, and a valid path with the wrong method gives
  // 405.
  const Case cases[] = {
      {"GET", "/session/" + std::string(ID) + "/meeting", 403},                            // no token
      {"GET", "/00000000000000000000000000000000/session/tavik-1700000000/meeting", 403},  // a wrong one
      {"GET", token_path + "/session/tavik-none/meeting", 404},
      {"GET", token_path + "/session//meeting", 404},
      {"GET", token_path + "/session/../meeting", 404},
      {"GET", token_path + "/session/" + std::string(ID) + "/meeting/x", 404},
      {"GET", token_path + "/session/" + std::string(ID), 404},
      {"POST", path, 405},
  };
  for (const Case& c : cases) {
    Reply reply = http_request(server->port(), c.method, c.target);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
    EXPECT_TRUE(reply.body.empty()) << c.target;
    // Refusals too say that ranges are served and are never stored.
    EXPECT_EQ(reply.headers["content-type"], "text/plain") << c.target;
    EXPECT_EQ(reply.headers["accept-ranges"], "bytes") << c.target;
    EXPECT_EQ(reply.headers["cache-control"], "no-store") << c.target;
  }

  // A refusal while the vault is locked also drops decrypted audio held
  // in memory.
  foundation::hold_media({.session_id = std::string(ID), .bytes = {1, 2, 3}});
  // The media is held before the lock, so its absence after the refused request is a result of the
  // lock or the refusal and not of an empty cache.
  profile.lock();
  Reply locked = http_request(server->port(), "GET", path);
  EXPECT_EQ(locked.status, 403);
  EXPECT_EQ(locked.headers["accept-ranges"], "bytes");
  EXPECT_FALSE(foundation::media_cache_holds(ID));
  EXPECT_EQ(http_request(server->port(), "GET", path, "Range: bytes=0-9\r\n").status, 403);
  // The same target gives 404 while the vault is open. Locked, it gives 403, so the answer does
  // not tell whether a session exists.
  EXPECT_EQ(http_request(server->port(), "GET", token_path + "/session/tavik-none/meeting").status, 403);
  profile.unlock();
  // The same server answers again after the unlock, so the vault state is looked up anew and not
  // fixed at start.
  EXPECT_EQ(http_request(server->port(), "GET", path, "Range: bytes=0-9\r\n").status, 206);
}

// Plain sessions whose meeting.opus has a given size (sparse, so the big
// ones cost no disk).
class MediaLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = MediaServer::start({.profile_dir = profile.path(), .vault_unlocked = [] { return true; }});
    ASSERT_TRUE(started.has_value()) << started.error();
    server = std::move(*started);
  }

  // The stream is a temporary and is closed at the end of its statement, before the file is
  // resized. Growing the file leaves a hole that reads as zeros, and a size of 0 cuts off the one
  // byte written.
  std::string session_of_size(const std::string& id, std::uintmax_t size) {
    profile.write(test::plain_session(id, 1'700'000'000));
    const fs::path file = profile.folder(id) / "meeting.opus";
    std::ofstream(file, std::ios::binary).put('\0');
    fs::resize_file(file, size);
    return playback_url(server->base_url(), id).substr(server->origin().size());
  }

  LibraryProfile profile;
  std::unique_ptr<MediaServer> server;
};

TEST_F(MediaLimitsTest, RangedAnswersStopAtEightMebibytesAndWholeOnesAtTwoHundredFiftySix) {
  constexpr std::uintmax_t MIB = 1024 * 1024;
  const std::string twenty = session_of_size("tavik-20", 20 * MIB);
  // An open range over 20971520 bytes is cut to 8 MiB, so its last byte is 8 * 1048576 - 1 =
  // 8388607. The client has to continue from there with another request.
  Reply part = http_request(server->port(), "GET", twenty, "Range: bytes=0-\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.headers["content-range"], "bytes 0-8388607/20971520");
  EXPECT_EQ(part.body.size(), 8 * MIB);
  // Only 520 bytes are left from here, fewer than the limit, so the range ends with the file.
  Reply tail = http_request(server->port(), "GET", twenty, "Range: bytes=20971000-\r\n");
  EXPECT_EQ(tail.headers["content-range"], "bytes 20971000-20971519/20971520");

  // One byte over the limit for whole answers. The full request is refused with 413, but a ranged
  // request for the same file still works.
  const std::string big = session_of_size("tavik-big", 256 * MIB + 1);
  Reply whole = http_request(server->port(), "GET", big);
  EXPECT_EQ(whole.status, 413);
  EXPECT_TRUE(whole.body.empty());
  EXPECT_EQ(whole.headers["content-type"], "text/plain");
  EXPECT_EQ(whole.headers["accept-ranges"], "bytes");
  Reply first = http_request(server->port(), "GET", big, "Range: bytes=0-\r\n");
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(first.headers["content-range"], "bytes 0-8388607/268435457");

  const std::string empty = session_of_size("tavik-empty", 0);
  struct Case {
    std::string range;
    int status;
    std::string content_range;
  };
  // An empty file has no byte 0, so bytes=0- gives 416, while a suffix range is answered with the
  // whole, empty file.
  for (const Case& c : {Case{"", 200, ""}, Case{"Range: bytes=0-\r\n", 416, "bytes */0"},
                        Case{"Range: bytes=-10\r\n", 200, ""}}) {
    Reply reply = http_request(server->port(), "GET", empty, c.range);
    EXPECT_EQ(reply.status, c.status) << c.range;
    // Indexing the map gives an empty text for an absent header, which is what the cases with
    // status 200 expect.
    EXPECT_EQ(reply.headers["content-range"], c.content_range) << c.range;
    EXPECT_TRUE(reply.body.empty()) << c.range;
  }
}

// The check resolves the session's meeting.opus (links followed, kept
// inside the sessions folder); the answer is read from exactly that file.
TEST_F(MediaLimitsTest, TheAnswerIsReadFromTheFileTheCheckApproved) {
  session_of_size("tavik-real", 0);
  test::write_text(profile.folder("tavik-real") / "meeting.opus", "OggS-real");
  const std::string alias = session_of_size("tavik-alias", 0);
  // session_of_size has already created a file under this name, and a symlink cannot be made over
  // it.
  fs::remove(profile.folder("tavik-alias") / "meeting.opus");
  fs::create_symlink(profile.folder("tavik-real") / "meeting.opus", profile.folder("tavik-alias") / "meeting.opus");
  const Reply reply = http_request(server->port(), "GET", alias);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "OggS-real");
}

TEST_F(MediaLimitsTest, AFileThatCannotBeReadIsLoggedAndAnswered500) {
  const std::string path = session_of_size("tavik-torn", 0);
  // The head of a sealed stream in a folder that holds no key for it.
  test::write_text(profile.folder("tavik-torn") / "meeting.opus", std::string("TSS1") + std::string(60, '\x01'));
  // Has to exist before the request, or the warning would not be captured.
  tavik::testing::CapturedLog log(base::LogLevel::Warn);
  const Reply reply = http_request(server->port(), "GET", path);
  EXPECT_EQ(reply.status, 500);
  EXPECT_TRUE(reply.body.empty());
  // Only the start of the message is fixed; the reason after the path is left open.
  const std::string wanted = "tavik-media: " + (profile.folder("tavik-torn") / "meeting.opus").string() + ": ";
  bool logged = false;
  for (const auto& record : log.records()) {
    logged = logged || (record.target == "media_scheme" && record.message.starts_with(wanted));
  }
  EXPECT_TRUE(logged);
}

// True when the peer closed the connection within the limit.
bool closed_by_server(int fd, int limit_ms) {
  pollfd wait{fd, POLLIN, 0};
  if (::poll(&wait, 1, limit_ms) <= 0) return false;
  char byte = 0;
  return ::recv(fd, &byte, 1, 0) <= 0;
}

TEST(MediaServerConnectionsTest, IdleConnectionsNeitherStayNorCrowdOutThePlayer) {
  LibraryProfile profile;
  profile.write(test::plain_session("tavik-1", 1));
  test::write_text(profile.folder("tavik-1") / "meeting.opus", "OggS-audio");
  // With room for 4 connections, the 12 idle ones below overfill the server. The short header
  // deadline keeps the waits for closing brief.
  auto started = MediaServer::start({.profile_dir = profile.path(),
                                     .vault_unlocked = [] { return true; },
                                     .header_deadline = std::chrono::milliseconds(300),
                                     .max_connections = 4});
  ASSERT_TRUE(started.has_value()) << started.error();
  const auto& server = *started;
  const std::string path = playback_url(server->base_url(), "tavik-1").substr(server->origin().size());

  // More idle connections than the server keeps, none sending a byte: the
  // player is still answered at once.
  std::vector<int> idle;
  for (int i = 0; i < 12; ++i) idle.push_back(connect_to(server->port()));
  const Reply reply = http_request(server->port(), "GET", path);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "OggS-audio");

  // A connection that sends no request is closed after the header deadline.
  const int silent = connect_to(server->port());
  // The 20 seconds are only an upper bound for slow machines; the server is expected to close
  // after about 300 ms.
  EXPECT_TRUE(closed_by_server(silent, 20'000));
  for (const int fd : idle) EXPECT_TRUE(closed_by_server(fd, 20'000));
  ::close(silent);
  for (const int fd : idle) ::close(fd);
}

// The inodes of this process's TCP sockets whose local port is `port`.
std::set<std::string> sockets_on_port(std::uint16_t port) {
  std::set<std::string> inodes;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  // The table writes ports as four upper-case hex digits, so port 8080 is looked for as ":1F90".
  const std::string wanted = fmt::format(":{:04X}", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (local.ends_with(wanted)) inodes.insert(inode);
  }
  return inodes;
}

TEST(MediaServerConnectionsTest, TheListeningSocketAndItsConnectionsCloseOnExec) {
  LibraryProfile profile;
  auto started = MediaServer::start({.profile_dir = profile.path(), .vault_unlocked = [] { return true; }});
  ASSERT_TRUE(started.has_value()) << started.error();
  const int client = connect_to((*started)->port());
  // An unfinished request leaves the server waiting for the rest, so the accepted connection stays
  // open long enough to be inspected.
  ASSERT_EQ(::send(client, "GET", 3, 0), 3);  // the server side is accepted by now or soon

  std::size_t checked = 0;
  // Accepting happens on the server's side at a moment the test cannot see, so the scan is
  // repeated, 10 ms apart, for up to about two seconds. The count restarts with every pass so that
  // no socket is counted twice.
  for (int attempt = 0; attempt < 200 && checked < 2; ++attempt) {
    checked = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      // Descriptors can be closed by other threads during the scan; an entry that can no longer be
      // read is skipped.
      std::error_code ec;
      const std::string target = fs::read_symlink(entry.path(), ec).string();
      if (ec || !target.starts_with("socket:[")) continue;
      // "socket:[" has 8 characters and the closing bracket is one more: "socket:[12345]" is 14
      // long, and 14 - 9 leaves the 5 digits.
      const std::string inode = target.substr(8, target.size() - 9);
      if (!sockets_on_port((*started)->port()).contains(inode)) continue;
      const int fd = std::stoi(entry.path().filename().string());
      // Without this flag, a program started by the process would inherit the socket and could
      // keep the port in use.
      EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "socket fd " << fd;
      ++checked;
    }
    if (checked < 2) ::usleep(10'000);
  }
  // The listening socket and the accepted connection.
  EXPECT_GE(checked, 2u);
  ::close(client);
}

TEST(ByteRangeTest, ResolvesEachFormAgainstTheFileSize) {
  using Kind = ByteRange::Kind;
  struct Case {
    std::optional<std::string_view> header;
    std::uint64_t size;
    Kind kind;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
  };
  // A suffix counts from the end, so -3 of 10 bytes is 7 to 9, and -30 is cut to the whole file
  // but still answered as a part. One plus sign and spaces around a number are accepted, two signs
  // are not. The value 18446744073709551616 is 2^64 and does not fit in 64 bits, so that header is
  // ignored and not wrapped round to 0.
  const Case cases[] = {
      {std::nullopt, 10, Kind::Whole},
      {"bytes=0-0", 10, Kind::Partial, 0, 0},
      {"bytes=2-", 10, Kind::Partial, 2, 9},
      {"bytes=-3", 10, Kind::Partial, 7, 9},
      {"bytes=-30", 10, Kind::Partial, 0, 9},
      {"bytes=5-100", 10, Kind::Partial, 5, 9},
      {"bytes=10-", 10, Kind::Unsatisfiable},
      {"bytes=10-20", 10, Kind::Unsatisfiable},
      {"bytes=-0", 10, Kind::Unsatisfiable},
      {"bytes=0-", 0, Kind::Unsatisfiable},
      {"bytes=+1-+2", 10, Kind::Partial, 1, 2},
      {"bytes= 1 - 2 ", 10, Kind::Partial, 1, 2},
      // An empty file has no last bytes: the (empty) whole file.
      {"bytes=-10", 0, Kind::Whole},
      // Headers HTTP lets a server ignore: the whole file.
      {"bytes=5-2", 10, Kind::Whole},
      {"bytes=0-1,4-5", 10, Kind::Whole},
      {"items=0-1", 10, Kind::Whole},
      {"bytes=x-", 10, Kind::Whole},
      {"bytes=++1-2", 10, Kind::Whole},
      {"bytes=+-2", 10, Kind::Whole},
      {"bytes=18446744073709551616-", 10, Kind::Whole},
  };
  for (const Case& c : cases) {
    const ByteRange range = resolve_byte_range(c.header, c.size);
    EXPECT_EQ(range.kind, c.kind) << c.header.value_or("(none)");
    // first and last mean something only for a partial range, and the header is sure to be present
    // there.
    if (c.kind == Kind::Partial) {
      EXPECT_EQ(range.first, c.first) << *c.header;
      EXPECT_EQ(range.last, c.last) << *c.header;
    }
  }
}

TEST(PlaybackTest, OnlyAReachableMeetingFileCountsAsPlaybackAudio) {
  LibraryProfile profile;
  // The names tell what becomes of meeting.opus: a real file, nothing, a folder in its place, or a
  // link to a file outside the sessions folder.
  for (const char* id : {"has", "none", "folder", "escapes"}) profile.write(test::plain_session(id, 1));
  test::write_text(profile.folder("has") / "meeting.opus", "OggS");
  fs::create_directories(profile.folder("folder") / "meeting.opus");
  test::write_text(profile.path() / "outside.opus", "OggS");
  fs::create_symlink(profile.path() / "outside.opus", profile.folder("escapes") / "meeting.opus");

  EXPECT_TRUE(session_has_playback_audio(profile.path(), "has"));
  // "has/.." and ".has" are refused as ids, although the first is built from a session that does
  // have audio.
  for (const char* id : {"none", "folder", "escapes", "", "has/..", "a b", ".has"}) {
    EXPECT_FALSE(session_has_playback_audio(profile.path(), id)) << id;
  }
  profile.lock();
  // The file is plain and could be read without a key; the locked vault alone makes the answer
  // false.
  EXPECT_FALSE(session_has_playback_audio(profile.path(), "has"));
  profile.unlock();

  // The id goes into the URL exactly as given, with no escaping and no check, so an empty or odd
  // id has to be refused by the server.
  EXPECT_EQ(playback_url("http://127.0.0.1:1/t", ""), "http://127.0.0.1:1/t/session//meeting");
  EXPECT_EQ(playback_url("http://127.0.0.1:1/t", "a b/c"), "http://127.0.0.1:1/t/session/a b/c/meeting");
}

}  // namespace
}  // namespace tavik::library
