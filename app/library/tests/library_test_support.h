#pragma once
// What the library's tests share: a temporary profile whose sessions folder
// is a registered sessions root with the content key held (so sealed
// sessions open), its AppState, and small file helpers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "tavik/foundation/app_state.h"
#include "tavik/library/library_rows.h"
#include "tavik/library/testing/generated_library.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/testing/sealed_profile.h"

namespace tavik::library::test {

namespace fs = std::filesystem;

inline void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The profile of one test; the listing cache starts empty.
class LibraryProfile {
 public:
  LibraryProfile() : m_state(foundation::new_app_state(m_sealed.path())) { notify_library_changed(); }
  ~LibraryProfile() { notify_library_changed(); }

  const fs::path& path() const { return m_sealed.path(); }
  fs::path sessions() const { return m_sealed.sessions(); }
  fs::path folder(std::string_view id) const { return sessions() / id; }
  foundation::AppState& state() const { return *m_state; }
  const sealfile::ContentKeyPair& content_key() const { return m_sealed.content_key(); }

  // The vault's lock and unlock: the content key goes and comes back.
  void lock() const { sealfile::clear_content_keys(); }
  void unlock() const { sealfile::add_content_key(m_sealed.content_key().private_key); }

  void write(const testing::FixtureSession& session) const { testing::write_fixture_session(sessions(), session); }

 private:
  sealfile::testing::SealedProfile m_sealed;
  std::shared_ptr<foundation::AppState> m_state;
};

// A plain session with a title and one chunk.
inline testing::FixtureSession plain_session(std::string id, std::int64_t created_at) {
  testing::FixtureSession session;
  session.session_id = std::move(id);
  session.created_at_unix_seconds = created_at;
  session.chunk_seconds = {60};
  return session;
}

}  // namespace tavik::library::test
