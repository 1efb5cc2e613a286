#pragma once
// A download host for the model tests: a loopback TLS peer serving model
// files the test generated, and a catalogue whose rows pin exactly those
// files (sizes and digests computed here) and download from that peer.
//
//   ModelHost host;
//   host.serve_nemotron(generated_folder);     // the streaming recogniser's files
//   host.serve_whisper("tiny", generated_file);
//   install_nemotron_model(host.catalogue(), models / "nemotron", options, host.transport());
//
// Thread contract: build and script on the test's thread; the peer serves
// on its own thread.

#include <filesystem>
#include <memory>
#include <string>

#include "provider_peer.h"
#include "tavik/providers_http/model_catalogue.h"
#include "tavik/providers_http/model_download.h"

namespace tavik::providers_http_testing {

class ModelHost {
 public:
  ModelHost();

  // The streaming recogniser's row becomes the files of `folder` (sorted by
  // name, every regular file in it), pinned to their digests unless
  // `pinned` is false. Each is served under the name the row publishes it
  // under; a file of the folder named so is stored under the engine's name.
  void serve_nemotron(const std::filesystem::path& folder, bool pinned = true);
  // The Whisper row "ggml-<size>.bin" becomes this file.
  void serve_whisper(const std::string& size, const std::filesystem::path& file);
  // The built-in language model's row becomes one file of these bytes.
  void serve_llm(const std::string& name, std::string bytes);

  const providers_http::ModelCatalogue& catalogue() const { return m_catalogue; }
  providers_http::DownloadTransport transport() const;
  testing::ProviderPeer& peer() { return m_peer; }

 private:
  testing::ProviderPeer m_peer{testing::PeerTransport::Tls};
  providers_http::ModelCatalogue m_catalogue;
};

// The lower-case hex SHA-256 of bytes.
std::string sha256_hex(std::string_view bytes);
std::string read_bytes(const std::filesystem::path& path);

}  // namespace tavik::providers_http_testing
