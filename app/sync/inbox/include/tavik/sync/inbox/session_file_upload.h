#pragma once
// A file of a staged phone session stored as its body arrives, so an audio
// chunk of a long meeting is never held whole in memory nor read twice:
// each part is hashed (the request's signature and the named digest both
// use that one digest), sealed as a TSE1 envelope to the content public
// key and written to a pending file without a name, in one pass. Nothing
// appears in the inbox before store(), which makes the checks of
// store_inbox_session_file in its order, with its results and log lines,
// and then puts the file in place whole and flushed.
//
// The stored form is told by the body's first byte that is not JSON white
// space: only a JSON object can be an EnvelopeV2 document, which is stored
// as the phone sent it, so such a body (and one of white space alone) is
// kept whole and stored by store_inbox_session_file at the end.
//
// Thread contract: one owner at a time, but flush() may run beside
// store() on another thread; take(), finish(), flush() and store() block
// (file I/O, the key store's lock once).

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/sealfile/envelope.h"
#include "tavik/sync/content_digest.h"
#include "tavik/sync/inbox/inbox_layout.h"
#include "tavik/syncsafe/pending_file.h"

namespace tavik::sync {

class SessionFileUpload {
 public:
  SessionFileUpload(std::filesystem::path root, std::string device_id, std::string session, std::string name);

  // The next part of the body, in order. The part's memory is used for
  // its ciphertext: its bytes are not kept.
  void take(std::span<std::uint8_t> part);
  // Whether the body is held whole for the store at the end; known once a
  // byte other than white space came.
  bool kept_whole() const { return m_form != Form::Sealed; }
  std::uint64_t size() const { return m_size; }

  // After the last part: the body's content digest (the same on every
  // call).
  std::string finish();
  // After finish(), from any thread: flushes what was written to disk, so
  // that the flush goes on while the request is checked. store() waits for
  // it; it is a no-op once stored or for a body kept whole.
  void flush();
  // The store, after finish(). Results as store_inbox_session_file's.
  InboxResult store(std::string_view named_digest, std::uint64_t max_body_bytes = MAX_INBOX_BODY_BYTES);

 private:
  enum class Form { Undecided, Whole, Sealed };

  void begin_sealed();
  void seal_and_write(std::span<std::uint8_t> bytes);

  std::filesystem::path m_root;
  std::string m_device_id;
  std::string m_session;
  std::string m_name;
  Form m_form = Form::Undecided;
  std::uint64_t m_size = 0;
  ContentDigester m_digester;
  std::optional<std::string> m_digest;
  // The body while it is undecided or kept whole.
  std::vector<std::uint8_t> m_whole;
  std::optional<sealfile::EnvelopeSealer> m_sealer;
  // Held by flush() and store(), which may run on two threads at once.
  std::mutex m_file_mutex;
  std::optional<syncsafe::PendingFile> m_file;
  // The first failure of sealing or writing, reported by store() at its
  // step.
  std::optional<std::string> m_seal_error;
  std::optional<std::string> m_write_error;
};

}  // namespace tavik::sync
