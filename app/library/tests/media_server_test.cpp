#include "tavik/library/media_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "library_test_support.h"
#include "tavik/library/byte_range.h"
#include "tavik/library/playback.h"
#include "tavik/sealfile/session_files.h"

namespace tavik::library {
namespace {

namespace fs = std::filesystem;
using test::LibraryProfile;

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// One request over a fresh loopback connection, read until the server
// closes it.
Reply http_request(std::uint16_t port, std::string_view method, std::string_view target,
                   std::string_view extra_headers = {}) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  const std::string request = std::string(method) + " " + std::string(target) +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + std::string(extra_headers) +
                              "\r\n";
  EXPECT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string raw;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    raw.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);

  Reply reply;
  const std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return reply;
  reply.body = raw.substr(end + 4);
  std::string_view head(raw.data(), end);
  reply.status = std::stoi(std::string(head.substr(9, 3)));
  head.remove_prefix(std::min(head.size(), head.find("\r\n") + 2));
  while (!head.empty()) {
    const std::size_t line_end = std::min(head.find("\r\n"), head.size());
    const std::string_view line = head.substr(0, line_end);
    const std::size_t colon = line.find(':');
    std::string name(line.substr(0, colon));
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
    for (std::size_t i = 0; i < 300'000; ++i) audio.push_back(static_cast<char>((i * 7 + i / 251) & 0xFF));
    ASSERT_TRUE(sealfile::write_session_file(profile.folder(ID) / "meeting.opus", audio).has_value());
    ASSERT_NE(test::read_text(profile.folder(ID) / "meeting.opus"), audio);  // stored sealed
    auto started = MediaServer::start({.profile_dir = profile.path(), .vault_unlocked = {}});
    ASSERT_TRUE(started.has_value()) << started.error();
    server = std::move(*started);
  }

  std::string path_of(std::string_view id) const {
    return playback_url(server->base_url(), id).substr(server->origin().size());
  }

  static constexpr std::string_view ID = "tavik-1700000000";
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
    Reply part = http_request(server->port(), "GET", path + "?t=1", "Range: " + c.range + "\r\n");
    EXPECT_EQ(part.status, 206) << c.range;
    EXPECT_EQ(part.headers["content-range"], fmt::format("bytes {}-{}/300000", c.first, c.last)) << c.range;
    EXPECT_TRUE(part.body == audio.substr(c.first, c.last - c.first + 1)) << c.range;
  }

  Reply past = http_request(server->port(), "GET", path, "Range: bytes=300000-\r\n");
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(past.headers["content-range"], "bytes */300000");
  EXPECT_TRUE(past.body.empty());

  Reply head = http_request(server->port(), "HEAD", path);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], "300000");
  EXPECT_TRUE(head.body.empty());
}

TEST_F(MediaServerTest, RefusesWithoutTheTokenWhileLockedAndForOtherPaths) {
  const std::string path = path_of(ID);
  const std::string token_path = server->base_url().substr(server->origin().size());
  struct Case {
    std::string method;
    std::string target;
    int status;
  };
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
    const Reply reply = http_request(server->port(), c.method, c.target);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
    EXPECT_TRUE(reply.body.empty()) << c.target;
  }

  profile.lock();
  EXPECT_EQ(http_request(server->port(), "GET", path).status, 403);
  EXPECT_EQ(http_request(server->port(), "GET", path, "Range: bytes=0-9\r\n").status, 403);
  profile.unlock();
  EXPECT_EQ(http_request(server->port(), "GET", path, "Range: bytes=0-9\r\n").status, 206);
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
      // Headers HTTP lets a server ignore: the whole file.
      {"bytes=5-2", 10, Kind::Whole},
      {"bytes=0-1,4-5", 10, Kind::Whole},
      {"items=0-1", 10, Kind::Whole},
      {"bytes=x-", 10, Kind::Whole},
      {"bytes=+1-2", 10, Kind::Whole},
  };
  for (const Case& c : cases) {
    const ByteRange range = resolve_byte_range(c.header, c.size);
    EXPECT_EQ(range.kind, c.kind) << c.header.value_or("(none)");
    if (c.kind == Kind::Partial) {
      EXPECT_EQ(range.first, c.first) << *c.header;
      EXPECT_EQ(range.last, c.last) << *c.header;
    }
  }
}

TEST(PlaybackTest, OnlyAReachableMeetingFileCountsAsPlaybackAudio) {
  LibraryProfile profile;
  for (const char* id : {"has", "none", "folder", "escapes"}) profile.write(test::plain_session(id, 1));
  test::write_text(profile.folder("has") / "meeting.opus", "OggS");
  fs::create_directories(profile.folder("folder") / "meeting.opus");
  test::write_text(profile.path() / "outside.opus", "OggS");
  fs::create_symlink(profile.path() / "outside.opus", profile.folder("escapes") / "meeting.opus");

  EXPECT_TRUE(session_has_playback_audio(profile.path(), "has"));
  for (const char* id : {"none", "folder", "escapes", "", "has/..", "a b", ".has"}) {
    EXPECT_FALSE(session_has_playback_audio(profile.path(), id)) << id;
  }
  profile.lock();
  EXPECT_FALSE(session_has_playback_audio(profile.path(), "has"));
  profile.unlock();

  EXPECT_EQ(playback_url("http://127.0.0.1:1/t", ""), "http://127.0.0.1:1/t/session//meeting");
  EXPECT_EQ(playback_url("http://127.0.0.1:1/t", "a b/c"), "http://127.0.0.1:1/t/session/a b/c/meeting");
}

}  // namespace
}  // namespace tavik::library
