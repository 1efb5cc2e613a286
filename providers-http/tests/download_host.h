#pragma once
// A download host on loopback TLS serving one generated model file, and the
// folder it lands in, for the tests of a single file's download.
//
//   Host host;
//   host.peer.queue("/m/model.bin", body(host.file));
//   auto result = host.download();
//
// Thread contract: the test's thread; the peer serves on its own.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>

#include "provider_peer.h"
#include "tavik/crypto/hash.h"
#include "tavik/providers_http/model_download.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::providers_http {

inline std::string random_bytes(std::size_t size, unsigned seed = 7) {
  std::mt19937 engine(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(engine() & 0xFF);
  return bytes;
}

inline std::string hex_sha256(std::string_view bytes) {
  const auto digest = crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t byte : digest) {
    hex += DIGITS[byte >> 4];
    hex += DIGITS[byte & 0xF];
  }
  return hex;
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline tavik::testing::PeerReply body(std::string bytes, unsigned status = 200) {
  tavik::testing::PeerReply reply;
  reply.status = status;
  reply.body = std::move(bytes);
  return reply;
}

struct Host {
  tavik::testing::ProviderPeer peer{tavik::testing::PeerTransport::Tls};
  tavik::testing::TempDir dir;
  std::string file = random_bytes(300'000);
  std::string digest = hex_sha256(file);
  DownloadTransport transport{.ca_file = peer.ca_file(), .backoff = std::chrono::milliseconds(1)};

  std::string url() const { return peer.origin() + "/m/model.bin"; }
  std::filesystem::path part() const { return dir / "model.bin.part"; }
  std::filesystem::path final_path() const { return dir / "model.bin"; }
  auto download(const DownloadOptions& options = {}) {
    return download_model_file(url(), part(), final_path(), file.size(), digest, options, transport);
  }
};

}  // namespace tavik::providers_http
