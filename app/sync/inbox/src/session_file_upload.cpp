/*
 * Receives one session file in parts and stores it once its digest is known. The first byte that
 * is not white space picks the form: a body starting with "{" is collected in memory, another is
 * sealed part by part into a pending file without a name. Calls go take for each part, then
 * finish, then store. Errors met while the body arrives are kept, not returned, and store reports
 * them after its checks of name, size and digest.
 */
#include "tavik/sync/inbox/session_file_upload.h"

#include <algorithm>
#include <shared_mutex>

#include "session_file_steps.h"
#include "staged_folder_lock.h"
#include "tavik/base/try.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sync/inbox/inbox_files.h"

namespace tavik::sync {

namespace {

bool is_json_white_space(std::uint8_t byte) { return byte == ' ' || byte == '\n' || byte == '\t' || byte == '\r'; }

}  // namespace

SessionFileUpload::SessionFileUpload(std::filesystem::path root, std::string device_id, std::string session,
                                     std::string name)
    : m_root(std::move(root)), m_device_id(std::move(device_id)), m_session(std::move(session)), m_name(std::move(name)) {}

void SessionFileUpload::take(std::span<std::uint8_t> part) {
  m_size += part.size();
  // The digest must take the part before it is sealed, because seal_and_write overwrites the
  // caller's buffer.
  m_digester.update(part);
  if (m_form == Form::Sealed) {
    seal_and_write(part);
    return;
  }
  if (m_form == Form::Undecided) {
    const auto first = std::find_if_not(part.begin(), part.end(), is_json_white_space);
    // A part of white space alone leaves the form undecided and is collected below. If "  " is
    // followed by "{", both parts end up in m_whole; if "x" follows, the two spaces are sealed
    // ahead of it.
    if (first != part.end()) m_form = *first == '{' ? Form::Whole : Form::Sealed;
  }
  if (m_form != Form::Sealed) {
    m_whole.insert(m_whole.end(), part.begin(), part.end());
    return;
  }
  begin_sealed();
  // The white space that came before the first other byte.
  std::vector<std::uint8_t> before = std::move(m_whole);
  m_whole = {};
  seal_and_write(before);
  seal_and_write(part);
}

void SessionFileUpload::begin_sealed() {
  const std::optional<sealfile::PublicKey> recipient = sealfile::current_content_public_key();
  if (!recipient) {
    // Without a key no pending file is made, so later parts are just counted and hashed.
    m_seal_error = sealfile::SealError::no_content_key().to_string();
    return;
  }
  const std::string context = session_file_context(m_device_id, m_session, m_name);
  m_sealer.emplace(*recipient, crypto::as_bytes(context));
  // A file that can never be stored is only hashed; store() says why.
  if (!session_file_steps::target(m_root, m_device_id, m_session, m_name)) return;
  // The pending file has no name, so any folder on the inbox's file system
  // holds it; nothing is made in the inbox before the checks.
  std::error_code ignored;
  const bool root_made = std::filesystem::is_directory(m_root, ignored);
  // While the root does not exist yet, its parent holds the pending file; store makes the folders
  // later.
  auto file = syncsafe::PendingFile::create(root_made ? m_root : m_root.parent_path());
  if (!file) {
    m_write_error = file.error().to_string();
    return;
  }
  m_file.emplace(std::move(*file));
  // The header has to be the first bytes of the file. On a failed write here or later, m_file is
  // emptied, which turns further writes into no-ops and keeps the first error.
  if (auto written = m_file->write(m_sealer->header()); !written) {
    m_write_error = written.error().to_string();
    m_file.reset();
  }
}

void SessionFileUpload::seal_and_write(std::span<std::uint8_t> bytes) {
  if (!m_file || bytes.empty()) return;
  // Sealed in place: input and output are the same span, so no second buffer is needed and the
  // caller's plain bytes are gone afterwards.
  m_sealer->seal(bytes, bytes);
  if (auto written = m_file->write(bytes); !written) {
    m_write_error = written.error().to_string();
    m_file.reset();
  }
}

// Gives the digest of the body as it arrived, not of the sealed bytes. Further calls return the
// kept digest, so the closing tag is written just once.
std::string SessionFileUpload::finish() {
  if (m_digest) return *m_digest;
  m_digest = m_digester.finish();
  if (m_file) {
    const auto tag = m_sealer->finish();
    if (auto written = m_file->write(tag); !written) {
      m_write_error = written.error().to_string();
      m_file.reset();
    }
  }
  return *m_digest;
}

void SessionFileUpload::flush() {
  // Keeps a flush from running while store commits and empties the pending file.
  std::lock_guard lock(m_file_mutex);
  if (m_file && !m_write_error) {
    if (auto flushed = m_file->flush(); !flushed) {
      m_write_error = flushed.error().to_string();
      m_file.reset();
    }
  }
}

InboxResult SessionFileUpload::store(std::string_view named_digest, std::uint64_t max_body_bytes) {
  std::lock_guard lock(m_file_mutex);
  // The tag must be in the file before the commit. finish takes no lock itself, so it can be
  // called with the mutex held.
  if (!m_digest) (void)finish();
  // A body that was empty or all white space is still undecided and takes this way too.
  if (m_form != Form::Sealed) {
    return store_inbox_session_file(m_root, m_device_id, m_session, m_name, named_digest, m_whole, max_body_bytes);
  }
  // The target is worked out afresh, since a link may have appeared on the way after the first
  // part came.
  const auto path = TRY(session_file_steps::target(m_root, m_device_id, m_session, m_name));
  TRY(session_file_steps::check_received(m_size, [this] { return *m_digest; }, named_digest, max_body_bytes));
  if (m_seal_error) return std::unexpected(session_file_steps::seal_failed(m_session, m_name, *m_seal_error));
  // No staged folder is removed from its making until the file is in it.
  std::shared_lock staged(staged_folder_lock());
  TRY(session_file_steps::prepare_folders(m_root, m_device_id, path));
  if (m_write_error) return std::unexpected(session_file_steps::write_failed(m_session, m_name, *m_write_error));
  // The name was refused while the body arrived (a link on the way then).
  if (!m_file) return std::unexpected(session_file_steps::write_failed(m_session, m_name, "nothing was written"));
  // The commit gives the pending file its name, so until here nothing shows at the target path.
  auto committed = m_file->commit(path);
  m_file.reset();
  if (!committed) return std::unexpected(session_file_steps::write_failed(m_session, m_name, committed.error().to_string()));
  return {};
}

}  // namespace tavik::sync
