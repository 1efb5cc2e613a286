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
//   200  the whole file, up to 256 MiB; 413 for a larger one
//   206  one byte range, at most 8 MiB of it (Content-Range "bytes a-b/size")
//   416  a range outside the file (Content-Range "bytes */size")
//   405  a method other than GET and HEAD
// A file that cannot be read answers 404, 403 or 500 by the kind of error,
// with a WARN line "tavik-media: <file>: <error>" (target media_scheme).
// Every answer carries Accept-Ranges "bytes" and Cache-Control "no-store".
//
// Local programs can reach the port, so no client can hold the server:
// a connection must send its request's header within a short deadline, and
// when the connections reach their limit the one that has waited longest
// without a request is closed for the newcomer. The listening socket and
// every connection are closed on exec, so no child process holds them.
//
//   auto server = TRY(MediaServer::start({.profile_dir = profile}));
//   std::string url = playback_url(server->base_url(), session_id);
//
// Thread contract: start() and the accessors from any thread; the server
// answers on its own thread ("tavik-media"); destruction stops it and
// waits for that thread.

#include <chrono>
#include <cstddef>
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
  // How long a connection may take to send a request's header.
  std::chrono::milliseconds header_deadline = std::chrono::seconds(10);
  // Connections held at once; past it, idle ones make room.
  std::size_t max_connections = 128;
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
