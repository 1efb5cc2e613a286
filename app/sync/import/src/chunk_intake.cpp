#include "tavik/sync/import/chunk_intake.h"

#include <algorithm>

#include "tavik/audio_import/audio_import.h"
#include "tavik/base/ascii_case.h"
#include "tavik/sync/content_digest.h"
#include "tavik/sync/inbox/inbox_files.h"

namespace tavik::sync {

namespace {

// The text after the last dot of the name's last component.
std::optional<std::string> format_hint(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = file.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return std::string(file.substr(dot + 1));
}

bool names_audio_the_phone_records(const std::optional<std::string>& hint) {
  if (!hint) return false;
  return base::equals_ignoring_ascii_case(*hint, "wav") || base::equals_ignoring_ascii_case(*hint, "m4a");
}

}  // namespace

StagedChunkIntake::StagedChunkIntake(std::filesystem::path inbox_root, std::string device_id, std::string session,
                                     std::vector<std::string> chunk_names, IdentityX25519Secret opening)
    : m_root(std::move(inbox_root)),
      m_device_id(std::move(device_id)),
      m_session(std::move(session)),
      m_names(std::move(chunk_names)),
      m_opening(std::move(opening)) {}

std::optional<StagedChunk> StagedChunkIntake::next() {
  if (m_failure || m_next >= m_names.size()) return std::nullopt;
  const std::string& name = m_names[m_next++];
  // SecretBytes wipe themselves when released, on every path out.
  const std::optional<crypto::SecretBytes> stored = open_inbox_session_file(m_root, m_device_id, m_session, name);
  if (!stored) {
    m_failure = ImportError::Missing;
    return std::nullopt;
  }
  auto plaintext = open_phone_sealed_file(*stored, m_opening);
  if (!plaintext) {
    m_failure = plaintext.error();
    return std::nullopt;
  }
  // The digest of the bytes as the phone uploaded them, its own sealing
  // included: the phone names its audio by that digest in every hello.
  m_digests.push_back(content_digest(*stored));
  const std::optional<std::string> hint = format_hint(name);
  auto audio = audio_import::decode_audio_bytes(std::vector<std::uint8_t>(plaintext->begin(), plaintext->end()), hint);
  if (!audio) {
    m_failure = names_audio_the_phone_records(hint) ? ImportError::Undecodable : ImportError::Unsupported;
    return std::nullopt;
  }
  return StagedChunk{name, std::move(*audio)};
}

}  // namespace tavik::sync
