/*
 * Points a model catalogue at a loopback TLS peer and replaces its rows with the sizes and digests
 * of files the test supplies. The constructor rewrites the base addresses; a serve call then edits
 * one row and registers the matching reply, both from the same bytes. The path prefixes appear in
 * the constructor and again in the serve methods, and the two have to agree, or a download asks
 * for a path that has no reply.
 */
#include "tavik/providers_http_testing/model_host.h"

#include <algorithm>
#include <fstream>
#include <span>

#include "tavik/crypto/hash.h"

namespace tavik::providers_http_testing {

using providers_http::ModelRow;

std::string sha256_hex(std::string_view bytes) {
  const auto digest = crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  std::string hex;
  // High half first, and leading zeros are kept: 0x0a becomes "0a", so 32 bytes give 64 digits.
  for (const std::uint8_t byte : digest) { static constexpr char D[] = "0123456789abcdef"; hex += D[byte >> 4]; hex += D[byte & 0xF]; }
  return hex;
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

ModelHost::ModelHost() {
  m_catalogue = providers_http::shipped_model_catalogue();
  m_catalogue.whisper_base = m_peer.origin() + "/whisper/resolve/main";
  m_catalogue.nemotron_release_base = m_peer.origin() + "/releases/download/asr-nemotron-streaming-en-0.6b-560ms-int8-1";
  m_catalogue.llm_release_base = m_peer.origin() + "/releases/download/llm-gemma-4-e4b-q4-1";
  m_catalogue.ca_file = m_peer.ca_file();
}

void ModelHost::serve_nemotron(const std::filesystem::path& folder, bool pinned) {
  // Writing through the cast is defined because m_catalogue itself is not const. The row has to
  // exist.
  ModelRow& row = const_cast<ModelRow&>(*providers_http::find_asr_row(m_catalogue, providers_http::NEMOTRON_MODEL_ID));
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting gives the row the same file order on each run.
  std::ranges::sort(files);
  row.files.clear();
  row.bytes = 0;
  for (const auto& path : files) {
    std::string bytes = read_bytes(path);
    // A file named as the host publishes it is stored under the name the
    // engine loads; each is served under its published name.
    std::string name = path.filename().string();
    for (const auto& [stored, published] : row.published_names) {
      if (published == name) name = stored;
    }
    // Digest and size have to be taken here, before the bytes are moved into the reply.
    row.files.push_back({name, pinned ? sha256_hex(bytes) : std::string(), bytes.size()});
    row.bytes += bytes.size();
    testing::PeerReply reply;
    reply.body = std::move(bytes);
    m_peer.answer("/releases/download/asr-nemotron-streaming-en-0.6b-560ms-int8-1/" + row.published_name(name),
                  std::move(reply));
  }
}

void ModelHost::serve_whisper(const std::string& size, const std::filesystem::path& file) {
  // The size has to name a row of the catalogue, as the result is dereferenced directly.
  ModelRow& row = const_cast<ModelRow&>(*providers_http::whisper_row_for_size(m_catalogue, size));
  std::string bytes = read_bytes(file);
  row.files = {{row.id, sha256_hex(bytes), bytes.size()}};
  testing::PeerReply reply;
  reply.body = std::move(bytes);
  m_peer.answer("/whisper/resolve/main/" + row.id, std::move(reply));
}

void ModelHost::serve_llm(const std::string& name, std::string bytes) {
  ModelRow& row = m_catalogue.llm;
  row.files = {{name, sha256_hex(bytes), bytes.size()}};
  row.bytes = bytes.size();
  testing::PeerReply reply;
  reply.body = std::move(bytes);
  m_peer.answer("/releases/download/llm-gemma-4-e4b-q4-1/" + name, std::move(reply));
}

providers_http::DownloadTransport ModelHost::transport() const {
  // A backoff of 1 ms keeps tests that provoke retries fast.
  return providers_http::DownloadTransport{.ca_file = m_peer.ca_file(), .backoff = std::chrono::milliseconds(1)};
}

}  // namespace tavik::providers_http_testing
