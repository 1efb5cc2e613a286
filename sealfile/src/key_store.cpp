/*
 * Keeps the process's content keys in memory and uses them to open, create and cache the session
 * key of each folder, and to open envelopes. Its functions share one KeyState, whose `mutex` is
 * not recursive: code holding it must not call a function that takes it again. Opening a folder
 * goes from the cache to key.json and then to the held key that file was wrapped for. Creating one
 * picks a key, wraps it to the content public key, writes the file and updates the cache last.
 * Dropping the content keys also drops cached session keys, except those of pinned folders.
 */
#include "tavik/sealfile/key_store.h"

#include <algorithm>

#include "key_store_state.h"
#include "tavik/crypto/random.h"
#include "tavik/crypto/x25519.h"
#include "tavik/sealfile/envelope.h"
#include "tavik/sealfile/key_file.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/syncsafe/session_locator.h"

namespace tavik::sealfile {

using detail::folder_identity;
using detail::key_state;
using detail::KeyState;

namespace detail {
KeyState& key_state() {
  // Built on the first call, which the language makes thread-safe, so no caller depends on
  // initialisation order between source files.
  static KeyState state;
  return state;
}
}  // namespace detail

namespace {

// Under the lock: the held key whose public key is `public_key`.
const crypto::Key32* held_key_for(const KeyState& state, const PublicKey& public_key) {
  // The returned pointer points into `content_keys`, so it is valid only until the lock is
  // released or the vector changes.
  for (const crypto::Key32& key : state.content_keys) {
    if (crypto::x25519_public_key(key) == public_key) return &key;
  }
  return nullptr;
}

// Under the lock: appends unless a key with the same public key is held.
bool add_locked(KeyState& state, const crypto::Key32& private_key) {
  if (held_key_for(state, crypto::x25519_public_key(private_key)) != nullptr) return false;
  state.content_keys.push_back(private_key);
  // Cached derivations hold one entry per content key, so a list made before this key arrived
  // would lack its entry. Session keys stay cached, since adding a key does not invalidate them.
  state.derived_keys.clear();
  return true;
}

// Under the lock: forgets the cached keys of folders that are not pinned.
void forget_unpinned_locked(KeyState& state) {
  // Both maps are keyed by folder_identity, which is what lets an entry of one be looked up in the
  // other.
  std::erase_if(state.session_keys, [&](const auto& entry) { return !state.pins.contains(entry.first); });
}

bool is_existing_file(const std::filesystem::path& path) {
  // With the error_code overload a failed query does not throw; it counts as no file.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Serialises the creation of one folder's key.json.
class CreationLock {
 public:
  // Waits until no other thread is creating this identity, then claims it. `creating_mutex` is
  // released when the constructor ends; the entry in `creating` is what keeps others out. A thread
  // that already holds the claim would wait for itself forever.
  explicit CreationLock(std::string identity) : m_identity(std::move(identity)) {
    KeyState& state = key_state();
    std::unique_lock lock(state.creating_mutex);
    state.creating_done.wait(lock, [&] { return !state.creating.contains(m_identity); });
    state.creating.insert(m_identity);
  }
  ~CreationLock() {
    KeyState& state = key_state();
    {
      std::lock_guard lock(state.creating_mutex);
      state.creating.erase(m_identity);
    }
    // Waiters for different folders share this condition variable, so all are woken and each
    // checks its own identity again. Waking just one could pick a thread whose folder is still
    // busy.
    state.creating_done.notify_all();
  }
  // A copy would erase the identity in its own destructor and let a second creator in while the
  // first is still at work.
  CreationLock(const CreationLock&) = delete;
  CreationLock& operator=(const CreationLock&) = delete;

 private:
  std::string m_identity;
};

}  // namespace

// Leaves a cached content public key as it is: current_content_public_key searches the new folder
// only once that cache is empty.
void set_key_folder(const std::filesystem::path& key_folder, std::optional<std::string> active_marker_name) {
  KeyState& state = key_state();
  std::lock_guard lock(state.mutex);
  state.key_folder = key_folder;
  state.active_marker_name = std::move(active_marker_name);
}

bool add_content_key(const crypto::Key32& private_key) {
  KeyState& state = key_state();
  std::lock_guard lock(state.mutex);
  return add_locked(state, private_key);
}

void replace_content_keys(std::span<const crypto::Key32> private_keys) {
  KeyState& state = key_state();
  std::lock_guard lock(state.mutex);
  state.content_keys.clear();  // each Key32 wipes itself
  state.derived_keys.clear();
  // Adding through add_locked drops duplicates, so the spans {A, A, B} and {A, B} both leave two
  // keys.
  for (const crypto::Key32& key : private_keys) add_locked(state, key);
  forget_unpinned_locked(state);
}

bool has_content_key() {
  KeyState& state = key_state();
  std::lock_guard lock(state.mutex);
  return !state.content_keys.empty();
}

std::vector<PublicKey> content_public_keys() {
  KeyState& state = key_state();
  std::lock_guard lock(state.mutex);
  std::vector<PublicKey> out;
  for (const crypto::Key32& key : state.content_keys) out.push_back(crypto::x25519_public_key(key));
  return out;
}

void clear_content_keys() {
  KeyState& state = key_state();
  std::lock_guard lock(state.mutex);
  state.content_keys.clear();
  state.derived_keys.clear();
  forget_unpinned_locked(state);
}

// Returns the cached key, or searches the key folder and caches what it finds. A search that finds
// nothing is not remembered, so the next call reads the disk again.
std::optional<PublicKey> current_content_public_key() {
  KeyState& state = key_state();
  std::optional<std::filesystem::path> folder;
  std::optional<std::string> marker;
  {
    std::lock_guard lock(state.mutex);
    if (state.content_public_key) return state.content_public_key;
    // Copies are taken so that the search below reads the disk without holding the lock.
    folder = state.key_folder;
    marker = state.active_marker_name;
  }
  if (!folder) return std::nullopt;
  const std::optional<PublicKey> found = find_content_public_key(*folder, marker);
  if (!found) return std::nullopt;
  std::lock_guard lock(state.mutex);
  if (!state.content_public_key) state.content_public_key = found;  // a value stored meanwhile wins
  return state.content_public_key;
}

void set_content_public_key(const PublicKey& public_key) {
  KeyState& state = key_state();
  std::lock_guard lock(state.mutex);
  state.content_public_key = public_key;
}

void clear_content_public_key() {
  KeyState& state = key_state();
  std::lock_guard lock(state.mutex);
  state.content_public_key.reset();
}

// Errors come in the order of the steps: a missing or malformed key.json is reported before a
// store without keys, because the file is read first. Once a key is cached, key.json is not read
// at all.
SealResult<crypto::Key32> session_key_for_folder(const std::filesystem::path& folder) {
  KeyState& state = key_state();
  const std::string identity = folder_identity(folder);
  {
    std::lock_guard lock(state.mutex);
    if (auto cached = state.session_keys.find(identity); cached != state.session_keys.end()) return cached->second;
  }
  auto bytes = syncsafe::syncsafe_read(folder / KEY_FILE_NAME);
  if (!bytes) {
    if (bytes.error().is(std::errc::no_such_file_or_directory)) {
      return std::unexpected(SealError::format("no " + std::string(KEY_FILE_NAME) + " in " + folder.string()));
    }
    return std::unexpected(SealError::io(std::move(bytes).error()));
  }
  auto content_public = key_file_content_public_key(*bytes);
  if (!content_public) return std::unexpected(std::move(content_public).error());

  // The key agreement runs outside the store's lock, on copies of the held
  // keys (wiped when they go): the first search after an unlock opens
  // thousands of folders on several threads at once.
  std::vector<crypto::Key32> held;
  {
    std::lock_guard lock(state.mutex);
    // Another thread may have opened the same folder during the file read, which saves the key
    // agreement here.
    if (auto cached = state.session_keys.find(identity); cached != state.session_keys.end()) return cached->second;
    held = state.content_keys;
  }
  if (held.empty()) return std::unexpected(SealError::locked());
  // key.json names the public key it was wrapped for, so one matching held key is picked rather
  // than trying an unwrap with each.
  const auto private_key = std::find_if(held.begin(), held.end(), [&](const crypto::Key32& key) {
    return crypto::x25519_public_key(key) == *content_public;
  });
  if (private_key == held.end()) return std::unexpected(SealError::other_content_key());
  auto session_key = unwrap_session_key(*private_key, *bytes);
  if (!session_key) return std::unexpected(std::move(session_key).error());
  std::lock_guard lock(state.mutex);
  if (auto cached = state.session_keys.find(identity); cached != state.session_keys.end()) return cached->second;
  // Kept only while the key that opened it is still held: a lock in
  // between forgot every session key, and this one must not come back.
  if (std::find(state.content_keys.begin(), state.content_keys.end(), *private_key) != state.content_keys.end()) {
    // If the content key has gone meanwhile, the caller still gets the session key below, but the
    // next call has to open the folder anew.
    state.session_keys.insert_or_assign(identity, *session_key);
  }
  return session_key;
}

// Returns the folder's session key and writes key.json first if there is none. The file goes to
// disk before the cache is updated, so a failed write returns an error and caches nothing new.
SealResult<crypto::Key32> ensure_session_key(const std::filesystem::path& folder) {
  KeyState& state = key_state();
  const std::filesystem::path key_path = folder / KEY_FILE_NAME;
  const std::string identity = folder_identity(folder);
  // Called for its side effect of filling `content_public_key`, which is read further down under
  // the lock. It takes `mutex` itself, so it cannot move into that block.
  if (!is_existing_file(key_path)) (void)current_content_public_key();

  // Creation is serialised per folder; the store's own lock is only held
  // to read and update its state, never across the retried disk write, so
  // a slow write into one folder does not stall every other session.
  CreationLock creating(identity);
  std::optional<crypto::Key32> cached;
  std::optional<PublicKey> content_public;
  std::optional<crypto::Key32> chosen;
  {
    std::lock_guard lock(state.mutex);
    if (auto it = state.session_keys.find(identity); it != state.session_keys.end()) cached = it->second;
    content_public = state.content_public_key;
  }
  // Checked again now that the claim is held: of two threads starting together, the second waits,
  // then finds the first one's file here and uses its key instead of writing another.
  if (is_existing_file(key_path)) {
    if (cached) return *cached;
    return session_key_for_folder(folder);
  }
  if (!content_public) return std::unexpected(SealError::no_content_key());
  {
    std::lock_guard lock(state.mutex);
    // A cached key whose key.json is gone is wrapped again, so the folder keeps the key already in
    // use. Otherwise the key is derived from the folder name if the private key is held. With only
    // the public key known it has to be random.
    if (cached) {
      chosen = *cached;
    } else if (const crypto::Key32* current = held_key_for(state, *content_public)) {
      auto name = session_folder_name(folder);
      if (!name) return std::unexpected(std::move(name).error());
      chosen = derive_session_key(*current, *name);
    } else {
      chosen = random_session_key();
    }
  }
  const std::string text = wrap_session_key(*content_public, *chosen);
  // The folder may not exist yet, and the write below needs it.
  if (auto created = syncsafe::syncsafe_create_dir_all(folder); !created) {
    return std::unexpected(SealError::io(std::move(created).error()));
  }
  if (auto written = syncsafe::syncsafe_write_durable(key_path, text); !written) {
    return std::unexpected(SealError::io(std::move(written).error()));
  }
  std::lock_guard lock(state.mutex);
  // Without content keys the result is cached only for a pinned folder; otherwise a locked store
  // would retain a session key. The caller receives it either way.
  if (!state.content_keys.empty() || state.pins.contains(identity)) {
    state.session_keys.insert_or_assign(identity, *chosen);
  }
  return *chosen;
}

namespace {

// The candidates of session_key_candidates, with the conflict copies of
// key.json read from the listed names.
std::vector<crypto::Key32> candidates_from(const std::filesystem::path& folder,
                                           std::span<const std::string> file_names) {
  std::optional<crypto::Key32> primary;
  // Must run before the lock below, which it takes itself. A failure is not an error here: there
  // is then no primary key to leave out.
  if (auto key = session_key_for_folder(folder)) primary = *key;
  auto name = session_folder_name(folder);
  if (!name) return {};

  std::vector<std::string> copies;
  for (const std::string& file_name : file_names) {
    if (!syncsafe::syncsafe_is_conflict_copy(file_name, KEY_FILE_NAME)) continue;
    // A copy that cannot be read is skipped, and the remaining ones still count.
    if (auto bytes = syncsafe::syncsafe_read(folder / file_name)) copies.push_back(std::move(*bytes));
  }

  std::vector<crypto::Key32> out;
  auto add = [&](const crypto::Key32& key) {
    // The primary key is left out, so the result lists alternatives to what session_key_for_folder
    // returns, each of them once.
    if (primary && key == *primary) return;
    if (std::any_of(out.begin(), out.end(), [&](const crypto::Key32& k) { return k == key; })) return;
    out.push_back(key);
  };
  KeyState& state = key_state();
  std::lock_guard lock(state.mutex);
  // Derivations are kept while the held keys stay the same: a pass over
  // the library asks for every folder's candidates at every unlock.
  auto [derived, fresh] = state.derived_keys.try_emplace(*name);
  // `fresh` is true only when the name had no entry. With no keys held an empty list is stored,
  // and add_locked discards it when a key arrives.
  if (fresh) {
    for (const crypto::Key32& content_key : state.content_keys) {
      derived->second.push_back(derive_session_key(content_key, *name));
    }
  }
  for (const crypto::Key32& key : derived->second) add(key);
  for (const std::string& copy : copies) {
    // Each copy is tried with every held key, so 2 copies and 3 keys make 6 attempts. Failed ones
    // are ignored, as a copy may be wrapped for another key.
    for (const crypto::Key32& content_key : state.content_keys) {
      if (auto key = unwrap_session_key(content_key, copy)) add(*key);
    }
  }
  return out;
}

}  // namespace

std::vector<crypto::Key32> session_key_candidates(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // A listing error ends the loop without being reported. Names gathered so far are used, and
  // derived candidates need no listing.
  for (std::filesystem::directory_iterator it(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  return candidates_from(folder, names);
}

// Spares a caller that has already listed the folder a second listing. The names are joined to
// `folder`, so they must be relative to it.
std::vector<crypto::Key32> session_key_candidates(const std::filesystem::path& folder,
                                                  std::span<const std::string> listed_file_names) {
  return candidates_from(folder, listed_file_names);
}

SealResult<crypto::SecretBytes> open_sealed_envelope(std::span<const std::uint8_t> context,
                                                     std::span<const std::uint8_t> envelope) {
  KeyState& state = key_state();
  std::lock_guard lock(state.mutex);
  if (state.content_keys.empty()) return std::unexpected(SealError::locked());
  for (const crypto::Key32& key : state.content_keys) {
    auto opened = open_envelope(key, context, envelope);
    // Only "other content key" moves on to the next key. Success or a different error is final, so
    // a damaged envelope keeps its own error instead of ending as a key mismatch.
    if (opened || !opened.error().is(SealError::Kind::OtherContentKey)) return opened;
  }
  return std::unexpected(SealError::other_content_key());
}

SealResult<std::vector<std::uint8_t>> seal_envelope_to_content_key(std::span<const std::uint8_t> context,
                                                                   std::span<const std::uint8_t> plaintext) {
  // Sealing needs just the public key, so it works while no private key is held.
  const std::optional<PublicKey> recipient = current_content_public_key();
  if (!recipient) return std::unexpected(SealError::no_content_key());
  return seal_envelope(*recipient, context, plaintext);
}

// Clearing the source's flag hands over the one count this pin stands for, so it is not released
// twice.
SessionKeyPin::SessionKeyPin(SessionKeyPin&& other) noexcept
    : m_folder(std::move(other.m_folder)), m_active(std::exchange(other.m_active, false)) {}

SessionKeyPin& SessionKeyPin::operator=(SessionKeyPin&& other) noexcept {
  if (this != &other) {
    // The pin held so far gives up its count before its folder is overwritten; afterwards that
    // folder could no longer be found.
    release();
    m_folder = std::move(other.m_folder);
    m_active = std::exchange(other.m_active, false);
  }
  return *this;
}

SessionKeyPin::~SessionKeyPin() { release(); }

void SessionKeyPin::release() {
  if (!m_active) return;
  // Cleared first, so a second call, such as the destructor after an explicit release, does
  // nothing.
  m_active = false;
  KeyState& state = key_state();
  const std::string identity = folder_identity(m_folder);
  std::lock_guard lock(state.mutex);
  const auto it = state.pins.find(identity);
  if (it == state.pins.end()) return;
  // With two pins on a folder the first release goes from 2 to 1 and stops here; the second
  // reaches 0 and removes the entry.
  if (--it->second > 0) return;
  state.pins.erase(it);
  // While content keys are held the session key may stay cached. Without them only the pin was
  // keeping it, so it goes with the last one.
  if (state.content_keys.empty()) state.session_keys.erase(identity);
}

SessionKeyPin pin_session_key(const std::filesystem::path& folder) {
  KeyState& state = key_state();
  std::lock_guard lock(state.mutex);
  // A new entry starts at 0 and becomes 1. Paths such as "a//b/" and "a/b" have the same identity
  // and share one count. Pinning does not load a key.
  ++state.pins[folder_identity(folder)];
  return SessionKeyPin(folder);
}

bool session_key_pinned(const std::filesystem::path& folder) {
  KeyState& state = key_state();
  std::lock_guard lock(state.mutex);
  return state.pins.contains(folder_identity(folder));
}

void forget_cached_session_key(const std::filesystem::path& folder) {
  KeyState& state = key_state();
  std::lock_guard lock(state.mutex);
  state.session_keys.erase(folder_identity(folder));
}

ContentKeyPair generate_content_key_pair() {
  ContentKeyPair pair{.private_key = crypto::random_secret<32>(), .public_key = {}};
  // Filled in afterwards because it is computed from the private key stored in the pair.
  pair.public_key = crypto::x25519_public_key(pair.private_key);
  return pair;
}

crypto::Key32 random_session_key() { return crypto::random_secret<32>(); }

void reset_key_store_for_tests() {
  KeyState& state = key_state();
  std::lock_guard lock(state.mutex);
  state.content_keys.clear();
  state.derived_keys.clear();
  state.key_folder.reset();
  state.active_marker_name.reset();
  state.session_keys.clear();
  // A pin that outlives this reset finds no entry on release and returns without effect.
  state.pins.clear();
  state.content_public_key.reset();
}

}  // namespace tavik::sealfile
