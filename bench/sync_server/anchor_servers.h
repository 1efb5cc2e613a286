#pragma once
// The two anchors the sync server's upload is measured beside: TLS servers
// on loopback that answer every request 200, one thread, one connection
// after the other.
//
// - Bare: each request read whole into memory, nothing else: what the
//   link and TLS cost.
// - SealedWrite: each body, in a plain loop of 1 MiB blocks as it is read,
//   hashed with SHA-256, sealed with AES-256-GCM under a fresh key and
//   written to a temporary file, which is then flushed to disk and renamed
//   into place with its folder flushed: the server's own work without its
//   protocol, done one step after the other.
//
// Boost stays in the .cpp.

#include <cstdint>
#include <filesystem>
#include <memory>

namespace tavik::bench {

enum class AnchorKind { Bare, SealedWrite };

class AnchorServer {
 public:
  // Serves `connections` connections, one after the other. `folder`
  // receives the SealedWrite anchor's file (one name, replaced by every
  // request).
  AnchorServer(AnchorKind kind, std::filesystem::path folder, int connections);
  ~AnchorServer();
  AnchorServer(const AnchorServer&) = delete;
  AnchorServer& operator=(const AnchorServer&) = delete;

  std::uint16_t port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace tavik::bench
