#pragma once
// The media server: a small HTTP server on 127.0.0.1 that streams a
// finished session's compressed audio (meeting.opus, sealed or plain) to
// the page's media element, with byte ranges. The web view's media player
// does not play from the application's own URI scheme, so the page plays
// from this origin, which its content security policy names as the only
// media source.
//
// Every address is http://127.0.0.1:<port>/<token>/session/<id>/meeting,
// where the token is random per run, so no other local program or page can
// guess an address. Answers:
//   403  the first path segment is not the token, or the vault is locked
//   404  any other path, or a session without playable audio (the playback
//        path check: id form, meeting.opus a file inside the sessions folder)
//   200  the whole file; 206 one byte range (Content-Range "bytes a-b/size")
//   416  a range outside the file (Content-Range "bytes */size")
//   405  a method other than GET and HEAD
// A file that cannot be read answers 404, 403 or 500 by the kind of error.
//
//   auto server = TRY(MediaServer::start({.profile_dir = profile}));
//   std::string url = playback_url(server->base_url(), session_id);
//
// Thread contract: start() and the accessors from any thread; the server
// answers on its own thread ("tavik-media"); destruction stops it and
// waits for that thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tavik::library {

struct MediaServerOptions {
  std::filesystem::path profile_dir;
  // Whether the vault is open; none: open while a content key is held.
  std::function<bool()> vault_unlocked;
};

class MediaServer {
 public:
  // Binds 127.0.0.1 on a free port and starts answering. The error text
  // when the socket cannot be opened.
  static std::expected<std::unique_ptr<MediaServer>, std::string> start(MediaServerOptions options);
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // "http://127.0.0.1:<port>": what the page's security policy names.
  const std::string& origin() const { return m_origin; }
  // origin + "/" + token: the base of every playback address.
  const std::string& base_url() const { return m_base_url; }
  std::uint16_t port() const { return m_port; }

  struct Impl;

 private:
  explicit MediaServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
  std::uint16_t m_port = 0;
  std::string m_origin;
  std::string m_base_url;
};

}  // namespace tavik::library
