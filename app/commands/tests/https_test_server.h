#pragma once
// A small HTTPS server for tests, on 127.0.0.1 with real TLS: a fresh
// self-signed certificate for 127.0.0.1 (its PEM file is what clients
// trust), one thread that answers one connection at a time, and the answer
// of each request chosen by the test from the request's path.
//
// Thread contract: construct and destroy on the test's thread; the route
// runs on the server's thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavik::commands::testing {

struct HttpsAnswer {
  int status = 200;
  std::string body;
  std::map<std::string, std::string> headers;
  // Waits this long before answering (cut short when the server stops).
  std::chrono::milliseconds delay{0};
};

class HttpsTestServer {
 public:
  using Route = std::function<HttpsAnswer(const std::string& path)>;

  // Starts listening; the certificate is written into `folder`.
  HttpsTestServer(const std::filesystem::path& folder, Route route);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  std::uint16_t port() const { return m_port; }
  // "https://127.0.0.1:<port>"
  std::string origin() const;
  const std::filesystem::path& certificate() const { return m_certificate; }
  // The request lines and user agents seen so far ("GET /a tavik/1.3.7").
  std::vector<std::string> requests() const;

 private:
  struct Tls;
  void serve();
  void answer(int client);

  Route m_route;
  std::filesystem::path m_certificate;
  std::unique_ptr<Tls> m_tls;
  int m_listener = -1;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_mutex;
  std::vector<std::string> m_requests;
  std::thread m_thread;
};

}  // namespace tavik::commands::testing
