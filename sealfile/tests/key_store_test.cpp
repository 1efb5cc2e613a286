/*
 * Exercises the process-wide key store: which content keys are held, which session keys are cached
 * per folder, and what pins and locking do to that cache. Tests build session folders with a
 * key.json under a temporary profile, then go through session_key_for_folder, ensure_session_key
 * and session_key_candidates. Many of them delete key.json after a first read, so that a later
 * success can only come from the cache. In these tests "locked" means that no content key is held.
 * The last fixture covers how the content public key is found on disk when none has been set.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support.h"
#include "tavik/base/base64.h"
#include "tavik/crypto/random.h"
#include "tavik/sealfile/content_key_folder.h"
#include "tavik/sealfile/envelope.h"
#include "tavik/sealfile/key_file.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/stream_memory.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::sealfile {
namespace {

// The store is shared by the whole process, not owned by the fixture. It is reset before and after
// each test, so held keys, cached session keys and the public key cannot leak from one test into
// the next.
class KeyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_key_store_for_tests();
    std::filesystem::create_directories(m_sessions);
  }
  void TearDown() override { reset_key_store_for_tests(); }

  // Builds the path only. Tests that want an absent folder, or want ensure_session_key to create
  // it, rely on nothing being made here.
  std::filesystem::path folder(const std::string& name) { return m_sessions / name; }

  // A session folder with a key.json wrapping `session` to `content`.
  std::filesystem::path folder_with_key(const std::string& name, const PublicKey& content,
                                        const crypto::Key32& session) {
    const auto path = folder(name);
    std::filesystem::create_directories(path);
    const std::string text = wrap_session_key(content, session);
    test::write_file(path / "key.json", test::bytes_of(text));
    return path;
  }

  std::string key_json(const std::filesystem::path& f) {
    const auto bytes = test::read_file(f / "key.json");
    return std::string(bytes.begin(), bytes.end());
  }

  tavik::testing::TempDir m_profile;
  // Computed from m_profile, so it must be declared after it.
  std::filesystem::path m_sessions = m_profile / "sessions";
  ContentKeyPair m_content = generate_content_key_pair();
};

// The return value tells whether the key was new; a repeat returns false and leaves the list
// unchanged.
TEST_F(KeyStoreTest, AddingTheSameContentKeyTwiceKeepsOne) {
  EXPECT_FALSE(has_content_key());
  EXPECT_TRUE(add_content_key(m_content.private_key));
  EXPECT_FALSE(add_content_key(m_content.private_key));
  EXPECT_TRUE(has_content_key());
  EXPECT_EQ(content_public_keys(), std::vector<PublicKey>{m_content.public_key});
}

TEST_F(KeyStoreTest, FolderWithoutKeyFileIsAFormatErrorEvenWhileLocked) {
  // Nothing is held and the folder does not exist. The absent key file is reported rather than
  // Locked, so a caller can tell "not sealed here" from "unlock first".
  auto result = session_key_for_folder(folder("A"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "not a sealed file: no key.json in " + folder("A").string());
}

TEST_F(KeyStoreTest, LockedStoreRefusesUncachedFoldersButKeepsCachedOnes) {
  const crypto::Key32 session = random_session_key();
  const auto a = folder_with_key("A", m_content.public_key, session);
  // The key file is there, but without a content key it cannot be unwrapped, and nothing is cached
  // yet.
  EXPECT_EQ(session_key_for_folder(a).error().kind(), SealError::Kind::Locked);

  add_content_key(m_content.private_key);
  auto unlocked = session_key_for_folder(a);
  ASSERT_TRUE(unlocked.has_value());
  EXPECT_TRUE(*unlocked == session);

  // Cached keys survive for readers until the lock forgets them.
  std::filesystem::remove(a / "key.json");
  EXPECT_TRUE(*session_key_for_folder(a) == session);
  // The file is gone, so this succeeds only if "A/./" finds the entry cached for "A": the cache
  // looks folders up by a normalised path.
  EXPECT_TRUE(*session_key_for_folder(m_sessions / "A/./") == session);
  clear_content_keys();
  // Format rather than Locked, since the lookup falls through to the deleted key file. It proves
  // that the cached entry is gone.
  EXPECT_EQ(session_key_for_folder(a).error().kind(), SealError::Kind::Format);
}

// Many threads open many folders at once (the first search after an
// unlock): each gets its folder's own key, and a lock while they open
// leaves no session key cached behind it.
TEST_F(KeyStoreTest, ThreadsOpeningFoldersAtOnceGetEachFoldersKeyAndALockKeepsNone) {
  constexpr std::size_t FOLDERS = 40;
  std::vector<crypto::Key32> keys;
  std::vector<std::filesystem::path> folders;
  for (std::size_t i = 0; i < FOLDERS; ++i) {
    keys.push_back(random_session_key());
    folders.push_back(folder_with_key("F" + std::to_string(i), m_content.public_key, keys.back()));
  }
  add_content_key(m_content.private_key);
  // Threads only count mismatches, and the one assertion runs on the main thread after they have
  // finished.
  std::atomic<std::size_t> wrong{0};
  {
    // The inner block ends the vector's life, and a jthread joins in its destructor, so all four
    // threads are done before the counter is read.
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (std::size_t n = 0; n < FOLDERS; ++n) {
          // Each thread visits all 40 folders from a different start: 0, 7, 14 and 21. Thread 3
          // begins at 21 and wraps from 39 to 0. Threads therefore open different folders at one
          // moment and meet the same ones later.
          const std::size_t i = (n + t * 7) % FOLDERS;
          auto key = session_key_for_folder(folders[i]);
          if (!key || !(*key == keys[i])) wrong.fetch_add(1);
        }
      });
    }
  }
  EXPECT_EQ(wrong.load(), 0u);

  // Empties the cache filled by the first part, so the opener below has to unwrap each folder
  // again instead of reading cached keys.
  clear_content_keys();
  add_content_key(m_content.private_key);
  {
    std::jthread opener([&] {
      // Results are dropped on purpose: depending on when the lock falls, a folder may open or be
      // refused, and both are correct.
      for (const auto& f : folders) (void)session_key_for_folder(f);
    });
    // Runs while the opener may be between unwrapping a key and caching it. A key unwrapped before
    // the lock must not be stored after it. The opener is joined at the end of this block.
    clear_content_keys();
  }
  // Whatever the opener found before or after the lock, nothing of it
  // outlives the lock: with the key files gone, no folder opens.
  for (const auto& f : folders) std::filesystem::remove(f / "key.json");
  for (const auto& f : folders) EXPECT_FALSE(session_key_for_folder(f).has_value());
}

TEST_F(KeyStoreTest, KeyFileOfAnotherContentKey) {
  const ContentKeyPair other = generate_content_key_pair();
  const auto a = folder_with_key("A", other.public_key, random_session_key());
  add_content_key(m_content.private_key);
  EXPECT_EQ(session_key_for_folder(a).error().kind(), SealError::Kind::OtherContentKey);
}

TEST_F(KeyStoreTest, EnsureWhileUnlockedWritesTheDerivedKeyOnce) {
  // The two calls set separate state: the private key lets the store derive and unwrap, while the
  // public key is what new key files are wrapped to.
  add_content_key(m_content.private_key);
  set_content_public_key(m_content.public_key);
  const auto a = folder("2024-05-01 Standup");
  auto key = ensure_session_key(a);
  ASSERT_TRUE(key.has_value()) << key.error().to_string();
  // With the content key at hand the session key is derived from it and the folder's name, so it
  // can be computed again if key.json is lost.
  EXPECT_TRUE(*key == derive_session_key(m_content.private_key, "2024-05-01 Standup"));
  const std::string written = key_json(a);
  EXPECT_TRUE(*unwrap_session_key(m_content.private_key, written) == *key);

  auto again = ensure_session_key(a);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(*again == *key);
  // Each wrap has a fresh ephemeral key, so identical text proves that the second call did not
  // write the file again.
  EXPECT_EQ(key_json(a), written);
}

TEST_F(KeyStoreTest, EnsureWhileLockedWritesARandomKeyCachedOnlyWhenPinned) {
  set_content_public_key(m_content.public_key);
  const auto unpinned = folder("U");
  auto u = ensure_session_key(unpinned);
  ASSERT_TRUE(u.has_value());
  // Deriving needs the private key, which is not held, so the new key is random. From here on
  // key.json is the only way back to it.
  EXPECT_FALSE(*u == derive_session_key(m_content.private_key, "U"));
  // The caller got the key, but the store kept no copy: while locked, a key is cached only for a
  // pinned folder.
  EXPECT_EQ(session_key_for_folder(unpinned).error().kind(), SealError::Kind::Locked);

  const auto pinned_folder = folder("P");
  // The pin must exist before the key is made, since that is when the store decides whether to
  // cache it.
  SessionKeyPin pin = pin_session_key(pinned_folder);
  EXPECT_TRUE(session_key_pinned(pinned_folder));
  auto p = ensure_session_key(pinned_folder);
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(*session_key_for_folder(pinned_folder) == *p);

  // After unlocking, the random keys come back from their key files.
  add_content_key(m_content.private_key);
  EXPECT_TRUE(*session_key_for_folder(unpinned) == *u);
}

TEST_F(KeyStoreTest, EnsureWithoutAContentPublicKeyFailsEvenWhenCached) {
  const crypto::Key32 session = random_session_key();
  const auto a = folder_with_key("A", m_content.public_key, session);
  add_content_key(m_content.private_key);
  // Puts the session key in the cache, to show that a cached key does not get around the public
  // key check below.
  ASSERT_TRUE(session_key_for_folder(a).has_value());
  std::filesystem::remove(a / "key.json");
  // Holding the private key is not enough. No public key was set and no key folder names one, so
  // the key file could not be wrapped, and the call fails without writing anything.
  auto result = ensure_session_key(a);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), SealError::Kind::NoContentKey);
  EXPECT_FALSE(std::filesystem::exists(a / "key.json"));
}

TEST_F(KeyStoreTest, EnsureRewritesAMissingKeyFileAroundTheCachedKey) {
  const crypto::Key32 session = random_session_key();
  const auto a = folder_with_key("A", m_content.public_key, session);
  add_content_key(m_content.private_key);
  set_content_public_key(m_content.public_key);
  ASSERT_TRUE(session_key_for_folder(a).has_value());
  std::filesystem::remove(a / "key.json");
  auto key = ensure_session_key(a);
  ASSERT_TRUE(key.has_value());
  // The session key was random, so it differs from the one derived from the folder name. Getting
  // it back shows that the cache is asked before a key is derived; a new key would not open what
  // was sealed with the old one.
  EXPECT_TRUE(*key == session);
  EXPECT_TRUE(*unwrap_session_key(m_content.private_key, key_json(a)) == session);
}

TEST_F(KeyStoreTest, FailedKeyFileWriteCachesNothing) {
  add_content_key(m_content.private_key);
  set_content_public_key(m_content.public_key);
  // A regular file sits at the folder's path, so no key.json can be created inside it.
  test::write_file(m_sessions / "blocked", test::bytes_of("a file where the folder should be"));
  auto result = ensure_session_key(m_sessions / "blocked");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), SealError::Kind::Io);
  // If the key had been cached before the failed write, this would succeed, and data could be
  // sealed with a key that no file holds. The error is Io, not Format, because the path itself
  // cannot be read as a folder.
  EXPECT_EQ(session_key_for_folder(m_sessions / "blocked").error().kind(), SealError::Kind::Io);
}

TEST_F(KeyStoreTest, ConcurrentEnsureOfOneNewFolderNeverMakesTwoKeys) {
  set_content_public_key(m_content.public_key);  // locked: each would draw a random key
  for (int round = 0; round < 20; ++round) {
    const bool pinned = round % 2 == 0;
    const auto f = folder("race-" + std::to_string(round));
    std::optional<SessionKeyPin> pin;
    // The pin lives until the end of the round. Released while locked, it takes the cached key
    // with it.
    if (pinned) pin.emplace(pin_session_key(f));
    // Each thread fills its own optional, and both are read only after the joins, so they need no
    // lock.
    std::optional<SealResult<crypto::Key32>> a, b;
    std::thread ta([&] { a = ensure_session_key(f); });
    std::thread tb([&] { b = ensure_session_key(f); });
    ta.join();
    tb.join();
    add_content_key(m_content.private_key);
    const auto on_disk = unwrap_session_key(m_content.private_key, key_json(f));
    // The content key is held just long enough to read the file back. Dropping it here makes the
    // next round start locked again.
    clear_content_keys();
    ASSERT_TRUE(on_disk.has_value());
    // The creator returns the key it wrote. The other thread finds the file:
    // a pinned folder's key is cached, an unpinned one cannot be unwrapped
    // while the content key is locked.
    int created = 0;
    for (const auto* result : {&*a, &*b}) {
      if (result->has_value()) {
        EXPECT_TRUE(**result == *on_disk);
        ++created;
      } else {
        EXPECT_FALSE(pinned);
        EXPECT_EQ(result->error().kind(), SealError::Kind::Locked);
      }
    }
    // Pinned, both threads succeed: one creates the key and the other reads it from the cache.
    // Unpinned, exactly one may succeed; 2 would mean that two keys were made for one folder.
    EXPECT_EQ(created, pinned ? 2 : 1);
  }
}

TEST_F(KeyStoreTest, CandidatesHoldDerivedAndConflictCopyKeysButNeverThePrimary) {
  const ContentKeyPair older = generate_content_key_pair();
  add_content_key(m_content.private_key);
  add_content_key(older.private_key);
  const auto f =
      folder_with_key(".m-7.importing", m_content.public_key, derive_session_key(m_content.private_key, "m-7"));
  const crypto::Key32 conflict_session = random_session_key();
  test::write_file(f / "key (1).json", test::bytes_of(wrap_session_key(older.public_key, conflict_session)));
  // Matches the pattern of a conflict copy but cannot be parsed. It is skipped and does not fail
  // the whole call.
  test::write_file(f / "key.sync-conflict-X.json", test::bytes_of("damaged"));
  // A copy of the primary itself adds nothing.
  test::write_file(f / "key 2.json", test::read_file(f / "key.json"));

  const auto candidates = session_key_candidates(f);
  // Derived keys come first, then those unwrapped from copies. Of the possible four, m_content's
  // derived key and "key 2.json" both equal the primary, and the damaged copy gives none, which
  // leaves two.
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_TRUE(candidates[0] == derive_session_key(older.private_key, "m-7"));
  EXPECT_TRUE(candidates[1] == conflict_session);

  // A pass that has listed the folder passes its names and gets the same
  // keys; names it did not list are not read.
  const std::vector<std::string> listed = {"key.json", "key (1).json", "key.sync-conflict-X.json", "key 2.json",
                                           "notes.md"};
  const auto from_listing = session_key_candidates(f, listed);
  ASSERT_EQ(from_listing.size(), 2u);
  EXPECT_TRUE(from_listing[0] == candidates[0]);
  EXPECT_TRUE(from_listing[1] == candidates[1]);
  const std::vector<std::string> without_copies = {"key.json", "notes.md"};
  const auto derived_only = session_key_candidates(f, without_copies);
  ASSERT_EQ(derived_only.size(), 1u);
  EXPECT_TRUE(derived_only[0] == candidates[0]);

  // A content key added later derives its key too.
  const ContentKeyPair newer = generate_content_key_pair();
  add_content_key(newer.private_key);
  const auto after_add = session_key_candidates(f, without_copies);
  ASSERT_EQ(after_add.size(), 2u);
  EXPECT_TRUE(after_add[1] == derive_session_key(newer.private_key, "m-7"));

  clear_content_keys();
  // The copies are still on disk, but with no content key nothing can be derived or unwrapped. The
  // result is an empty list, not an error.
  EXPECT_TRUE(session_key_candidates(f).empty());
  EXPECT_TRUE(session_key_candidates("/").empty());
}

TEST_F(KeyStoreTest, KeyFileCopiedFromAnotherFolderLeavesTheDerivedKeyAmongTheCandidates) {
  add_content_key(m_content.private_key);
  set_content_public_key(m_content.public_key);
  const auto a = folder("A");
  const auto b = folder("B");
  ASSERT_TRUE(ensure_session_key(a).has_value());
  ASSERT_TRUE(ensure_session_key(b).has_value());
  // Sealed with A's derived key, before the wrong key file arrives.
  const auto sealed = seal_stream(*session_key_for_folder(a), test::bytes_of("notes.json"), test::bytes_of("{}"));

  // B's key file lands in A (a sync tool, a careless copy).
  std::filesystem::copy_file(b / "key.json", a / "key.json", std::filesystem::copy_options::overwrite_existing);
  // Without this the cache would still answer with A's own key, and the swapped file would go
  // unnoticed.
  forget_cached_session_key(a);
  const std::vector<crypto::Key32> primary = {*session_key_for_folder(a)};
  EXPECT_EQ(read_sealed_stream(primary, test::bytes_of("notes.json"), sealed).error().kind(), SealError::Kind::Auth);
  // The primary is now B's key, so the key derived from the name "A" no longer equals it and
  // appears among the candidates. That is the key that opens the stream.
  const auto candidates = session_key_candidates(a);
  auto opened = read_sealed_stream(candidates, test::bytes_of("notes.json"), sealed);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(std::string(opened->begin(), opened->end()), "{}");
}

TEST_F(KeyStoreTest, LastPinReleaseForgetsTheCachedKeyOnlyWhileLocked) {
  add_content_key(m_content.private_key);
  const auto a = folder_with_key("A", m_content.public_key, random_session_key());
  const auto b = folder_with_key("B", m_content.public_key, random_session_key());
  {
    SessionKeyPin pin = pin_session_key(a);
    ASSERT_TRUE(session_key_for_folder(a).has_value());
  }
  std::filesystem::remove(a / "key.json");
  EXPECT_TRUE(session_key_for_folder(a).has_value());  // still cached: a key was held at release

  // Optionals let the test release each pin at a chosen point. Pins on one folder are counted, and
  // only the last release matters.
  std::optional<SessionKeyPin> pin_one = pin_session_key(b);
  std::optional<SessionKeyPin> pin_two = pin_session_key(b);
  ASSERT_TRUE(session_key_for_folder(b).has_value());
  std::filesystem::remove(b / "key.json");
  clear_content_keys();
  EXPECT_TRUE(session_key_for_folder(b).has_value());  // pinned: survives the lock
  EXPECT_EQ(session_key_for_folder(a).error().kind(), SealError::Kind::Format);
  pin_one.reset();
  EXPECT_TRUE(session_key_pinned(b));
  EXPECT_TRUE(session_key_for_folder(b).has_value());
  // Last pin gone while no content key is held: the session key is forgotten at once. Above,
  // folder a kept its key because a content key was held when its pin ended.
  pin_two.reset();
  EXPECT_FALSE(session_key_pinned(b));
  EXPECT_EQ(session_key_for_folder(b).error().kind(), SealError::Kind::Format);
}

TEST_F(KeyStoreTest, ReplaceContentKeysDropsDuplicatesAndUnpinnedCaches) {
  const ContentKeyPair other = generate_content_key_pair();
  add_content_key(m_content.private_key);
  const auto a = folder_with_key("A", m_content.public_key, random_session_key());
  const auto b = folder_with_key("B", m_content.public_key, random_session_key());
  SessionKeyPin pin = pin_session_key(b);
  ASSERT_TRUE(session_key_for_folder(a).has_value());
  ASSERT_TRUE(session_key_for_folder(b).has_value());
  std::filesystem::remove(a / "key.json");
  std::filesystem::remove(b / "key.json");

  // Three entries, two distinct keys. The first occurrence sets the place, so the resulting order
  // is other, then m_content.
  const std::vector<crypto::Key32> keys = {other.private_key, m_content.private_key, other.private_key};
  replace_content_keys(keys);
  EXPECT_EQ(content_public_keys(), (std::vector<PublicKey>{other.public_key, m_content.public_key}));
  // The content key for this folder is still held, yet its cached session key is dropped.
  // Replacing the keys clears the cache as a lock does, sparing pinned folders only.
  EXPECT_EQ(session_key_for_folder(a).error().kind(), SealError::Kind::Format);
  EXPECT_TRUE(session_key_for_folder(b).has_value());
}

TEST_F(KeyStoreTest, EnvelopesOpenWithAnyHeldKey) {
  const ContentKeyPair second = generate_content_key_pair();
  const auto envelope = seal_envelope(second.public_key, test::bytes_of("inbox/1"), test::bytes_of("record"));
  EXPECT_EQ(open_sealed_envelope(test::bytes_of("inbox/1"), envelope).error().kind(), SealError::Kind::Locked);
  add_content_key(m_content.private_key);
  // A key is held, but not the one the envelope names, which is reported differently from holding
  // none.
  EXPECT_EQ(open_sealed_envelope(test::bytes_of("inbox/1"), envelope).error().kind(), SealError::Kind::OtherContentKey);
  add_content_key(second.private_key);
  auto opened = open_sealed_envelope(test::bytes_of("inbox/1"), envelope);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(std::string(opened->begin(), opened->end()), "record");

  auto version = envelope;
  // Byte 4 is the version, right after the four-byte magic.
  version[4] = 2;
  EXPECT_EQ(open_sealed_envelope(test::bytes_of("inbox/1"), version).error().format_text(), "sealed file version 2");
}

TEST_F(KeyStoreTest, SealingToTheContentKeyNeedsAPublicKey) {
  EXPECT_EQ(seal_envelope_to_content_key({}, test::bytes_of("x")).error().kind(), SealError::Kind::NoContentKey);
  set_content_public_key(m_content.public_key);
  // Sealing needs the public key alone, so it works while the store is locked.
  auto sealed = seal_envelope_to_content_key({}, test::bytes_of("x"));
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(test::plain(*open_envelope(m_content.private_key, {}, *sealed)), std::vector<std::uint8_t>{'x'});
}

class ContentPublicKeyLookupTest : public KeyStoreTest {
 protected:
  // Lays out one stored content key as the lookup sees it: the public key in base64 with a
  // newline, a placeholder vault file and, if wanted, an empty file marking the key as archived.
  void put_slot(const ContentKeyPair& pair, bool archived = false) {
    const auto slot = content_key_slot_for_public(m_profile.path(), pair.public_key);
    test::write_file(content_key_path(slot, "pub"), test::bytes_of(base::base64_encode(pair.public_key) + "\n"));
    test::write_file(content_key_path(slot, "vault.json"), test::bytes_of("{}"));
    if (archived) test::write_file(content_key_path(slot, "archived"), {});
  }
};

TEST_F(ContentPublicKeyLookupTest, MarkerFileNamesTheActiveKey) {
  ContentKeyPair a = generate_content_key_pair(), b = generate_content_key_pair();
  // Ordered by fingerprint, because without a marker the lookup takes the slot with the lowest
  // one. Random keys left unordered would make the next expectation fail about half the time.
  if (key_fingerprint_hex(a.public_key) > key_fingerprint_hex(b.public_key)) std::swap(a, b);
  put_slot(a);
  put_slot(b);
  EXPECT_EQ(find_content_public_key(m_profile.path(), "content.m1.active"), a.public_key);
  // The spaces and the newline must be trimmed before the fingerprint is compared. It names b,
  // which would lose by order, so the marker clearly decides.
  test::write_file(m_profile / "content.m1.active", test::bytes_of("  " + key_fingerprint_hex(b.public_key) + "\n"));
  EXPECT_EQ(find_content_public_key(m_profile.path(), "content.m1.active"), b.public_key);

  set_key_folder(m_profile.path(), "content.m1.active");
  EXPECT_EQ(current_content_public_key(), b.public_key);
  // Once known it is kept, whatever the folder says later.
  std::filesystem::remove(m_profile / "content.m1.active");
  EXPECT_EQ(current_content_public_key(), b.public_key);
}

TEST_F(ContentPublicKeyLookupTest, ArchivedKeysOnlyWhenNothingElseIsLeft) {
  ContentKeyPair a = generate_content_key_pair(), b = generate_content_key_pair();
  if (key_fingerprint_hex(a.public_key) > key_fingerprint_hex(b.public_key)) std::swap(a, b);
  // The archived key has the lower fingerprint. If b is found, that is because a was passed over,
  // not because of the order.
  put_slot(a, true);
  put_slot(b);
  EXPECT_EQ(find_content_public_key(m_profile.path(), std::nullopt), b.public_key);
  test::write_file(content_key_path(content_key_slot_for_public(m_profile.path(), b.public_key), "archived"), {});
  // With both archived there is no better choice left, and the lowest fingerprint wins again.
  EXPECT_EQ(find_content_public_key(m_profile.path(), std::nullopt), a.public_key);
}

// No private key is held here. The lookup reads the content public key that each key.json states
// in the clear, and one file that disagrees is enough to give no answer instead of a guess.
TEST_F(ContentPublicKeyLookupTest, WithoutSlotsTheSessionsKeyFilesMustAgree) {
  EXPECT_FALSE(find_content_public_key(m_profile.path(), std::nullopt).has_value());
  folder_with_key("A", m_content.public_key, random_session_key());
  folder_with_key("B", m_content.public_key, random_session_key());
  EXPECT_EQ(find_content_public_key(m_profile.path(), std::nullopt), m_content.public_key);
  folder_with_key("C", generate_content_key_pair().public_key, random_session_key());
  EXPECT_FALSE(find_content_public_key(m_profile.path(), std::nullopt).has_value());
}

// Passes when there is nothing to compare. Once slots exist, each stored key must be held; one of
// two is still a failure.
TEST_F(ContentPublicKeyLookupTest, FingerprintCheckWantsEveryStoredKeyHeld) {
  EXPECT_TRUE(check_content_key_fingerprints());  // no key folder
  set_key_folder(m_profile.path(), std::nullopt);
  EXPECT_TRUE(check_content_key_fingerprints());  // no stored keys
  const ContentKeyPair other = generate_content_key_pair();
  put_slot(m_content);
  put_slot(other);
  EXPECT_FALSE(check_content_key_fingerprints());
  add_content_key(m_content.private_key);
  EXPECT_FALSE(check_content_key_fingerprints());
  add_content_key(other.private_key);
  EXPECT_TRUE(check_content_key_fingerprints());
}

}  // namespace
}  // namespace tavik::sealfile
