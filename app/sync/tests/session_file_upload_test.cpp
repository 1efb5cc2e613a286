// A staged session file stored as its body arrives in parts: whatever the
// parts, it is the file a store of the whole body makes (sealed here, or
// an EnvelopeV2 document as sent), it is refused with the same error in
// the same order, and nothing of it is left when it is refused, fails or
// is dropped.

#include "tavik/sync/inbox/session_file_upload.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "inbox_fixture.h"
#include "tavik/sync/inbox/inbox_files.h"

namespace tavik::sync::test {
namespace {

// Feeds bodies to SessionFileUpload in parts of chosen sizes and checks what ends up below the
// inbox root. A completed upload goes through take for the parts, finish for the digest, then
// store with the digest the sender claimed and a size limit. The fixture's upload helper runs that
// sequence in one go; the first test spells it out to look at the state in between, and the
// dropped upload stops after take. Listings of the whole profile show any file left over.
constexpr std::string_view SESSION = "tavik-1";
constexpr std::string_view CHUNK = "chunks/0001/mic.m4a";

// Writes straight into the string's buffer, so the string gets its full size first. The bytes may
// include zeros, so the text has to be handled by size and not as a C string.
std::string random_text(std::size_t size) {
  std::string text(size, '\0');
  crypto::random_bytes(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  return text;
}

// The head of an MPEG-4 audio file, then random bytes.
std::string audio(std::size_t size) {
  std::string text = random_text(size);
  // The length 12 is passed because the literal begins with zero bytes, which would otherwise end
  // it at once. It is split after \x18 because the f of ftyp is a hex digit and would be read as
  // part of the escape.
  text.replace(0, 12, std::string("\0\0\0\x18" "ftypM4A ", 12));
  return text;
}

class SessionFileUploadTest : public InboxFixture {
 protected:
  // Hands the body over in parts of `part` bytes.
  static void feed(SessionFileUpload& upload, std::string body, std::size_t part) {
    // part must be above zero or the loop does not advance. An empty body makes no call to take at
    // all, and the last part may be short: 10,000 bytes in parts of 4096 go as 4096, 4096 and
    // 1808.
    for (std::size_t at = 0; at < body.size(); at += part) {
      const std::size_t size = std::min(part, body.size() - at);
      // take gets a writable span. It points into this function's own copy of the body, so the
      // caller can still compare with the original bytes.
      upload.take(std::span(reinterpret_cast<std::uint8_t*>(body.data() + at), size));
    }
  }

  // finish must give the body's true digest even when the caller passes a wrong one, so a mismatch
  // is found by store and not by finish.
  InboxResult upload(std::string_view session, std::string_view name, const std::string& body, std::size_t part,
                     std::string_view digest, std::uint64_t max = MAX_INBOX_BODY_BYTES) {
    SessionFileUpload upload(root(), std::string(PHONE), std::string(session), std::string(name));
    feed(upload, body, part);
    EXPECT_EQ(upload.finish(), digest_of(body));
    return upload.store(digest, max);
  }

  // The name must be one that session_file_path accepts, since the result is dereferenced straight
  // away.
  std::filesystem::path staged_path(std::string_view name = CHUNK) const {
    return *session_file_path(root(), PHONE, SESSION, name);
  }

  // Every name below the inbox root and the profile, so a stray file of
  // an upload shows.
  std::vector<std::string> files_below(const std::filesystem::path& folder) const {
    // Names are relative to the profile folder, whichever folder is searched, and sorted because
    // directory iteration has no fixed order. A missing folder gives an empty list.
    std::vector<std::string> names;
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) names.push_back(entry.path().lexically_relative(m_dir.path()).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(SessionFileUploadTest, InAnyPartsItIsTheFileAWholeStoreMakes) {
  struct Body {
    const char* what;
    std::string bytes;
    bool kept_whole;
    bool sealed;  // else stored as sent
  };
  // Audio is not kept whole, even behind white space. The JSON documents, the white space alone
  // and the empty body are, and of those the EnvelopeV2 document is stored unsealed.
  const std::vector<Body> bodies = {
      {"audio", audio(200'000), false, true},
      {"audio after white space", " \r\n\t" + audio(5000), false, true},
      {"a JSON document", "{\"transcript\":[1,2,3]}", true, true},
      {"a JSON document after white space", "\n\n  {\"x\":1}", true, true},
      {"an EnvelopeV2 document", envelope_v2_document("desk"), true, false},
      {"white space alone", "   \n", true, true},
      {"nothing", "", true, true},
  };
  for (const Body& body : bodies) {
    // Parts of 3 bytes split the leading white space and the audio head over several calls, 4097
    // falls off the usual block sizes, and 1 << 20 is larger than the largest body, so that one
    // arrives in a single part.
    for (const std::size_t part : {std::size_t{3}, std::size_t{4097}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::string(body.what) + " in parts of " + std::to_string(part));
      // Each round stores to the same path, so it also replaces the file of the round before.
      SessionFileUpload upload(root(), std::string(PHONE), std::string(SESSION), std::string(CHUNK));
      feed(upload, body.bytes, part);
      EXPECT_EQ(upload.kept_whole(), body.kept_whole);
      EXPECT_EQ(upload.size(), body.bytes.size());
      EXPECT_EQ(upload.finish(), digest_of(body.bytes));
      ASSERT_TRUE(upload.store(digest_of(body.bytes)));

      const std::string on_disk = slurp(staged_path());
      if (body.sealed) {
        EXPECT_TRUE(on_disk.starts_with("TSE1"));
        // The sealed file is 97 bytes longer whatever the body's size: 97 on disk for the empty
        // body, 200,097 for the long audio.
        EXPECT_EQ(on_disk.size(), body.bytes.size() + 97);
      } else {
        EXPECT_EQ(on_disk, body.bytes);
      }
      // Opening gives back the sent bytes in both forms, so a reader need not know whether the
      // file was sealed here.
      EXPECT_EQ(text_of(open_inbox_session_file(root(), PHONE, SESSION, CHUNK)), body.bytes);
      EXPECT_EQ(slurp(staged_sessions_dir(root(), PHONE) / "device"), PHONE);
      const std::string dev16 = device_inbox_folder(PHONE);
      EXPECT_EQ(files_below(m_dir.path()),
                (std::vector<std::string>{"sync.desk-test.inbox/sessions/" + dev16 + "/device",
                                          "sync.desk-test.inbox/sessions/" + dev16 + "/tavik-1/" + std::string(CHUNK)}));
    }
  }
}

TEST_F(SessionFileUploadTest, RefusedAsTheWholeStoreRefusesAndNothingIsMade) {
  const std::string body = audio(10'000);
  // The right digest in upper case still counts as a mismatch.
  const std::string upper = upper_case_digest_of(body);
  struct Bad {
    std::string session;
    std::string name;
    std::string digest;
    std::uint64_t max;
    InboxError error;
  };
  // Some cases fix the order of the checks. "wrong" with a limit of 9,999 breaks both rules for a
  // 10,000 byte body, and the size is reported. A limit of exactly 10,000 lets the body through to
  // the digest check, so the limit is inclusive.
  const Bad cases[] = {
      {"tavik-1", "live_transcript.jsonl.plaintext", digest_of(body), MAX_INBOX_BODY_BYTES, InboxError::BadName},
      {"tavik-1", "chunks/../x", digest_of(body), MAX_INBOX_BODY_BYTES, InboxError::BadName},
      {"tavik-900000000000", "mic.m4a", digest_of(body), MAX_INBOX_BODY_BYTES, InboxError::BadName},
      {"tavik-1", "mic.m4a", "wrong", 9'999, InboxError::TooLarge},
      {"tavik-1", "mic.m4a", upper, MAX_INBOX_BODY_BYTES, InboxError::HashMismatch},
      {"tavik-1", "mic.m4a", digest_of("other"), 10'000, InboxError::HashMismatch},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.session + "/" + c.name);
    EXPECT_EQ(upload(c.session, c.name, body, 4096, c.digest, c.max), std::unexpected(c.error));
    EXPECT_EQ(store_inbox_session_file(root(), PHONE, c.session, c.name, c.digest, crypto::as_bytes(body), c.max),
              std::unexpected(c.error));
    // Not even the inbox root may exist after a refusal, which is also why the cases can share one
    // profile.
    EXPECT_FALSE(exists_nofollow(root()));
  }
  EXPECT_EQ(files_below(m_dir.path()), std::vector<std::string>{});
}

TEST_F(SessionFileUploadTest, WithoutAContentKeyASealedBodyFailsAtItsStepAndAPhoneSealedOneIsStored) {
  // Takes away the content key, so sealing cannot succeed from here on.
  sealfile::reset_key_store_for_tests();
  // The digest is checked before the missing key matters: a wrong one gives HashMismatch, and the
  // right one below gets as far as the seal and gives Io.
  EXPECT_EQ(upload(SESSION, CHUNK, audio(3000), 1000, digest_of("other")), std::unexpected(InboxError::HashMismatch));
  const std::string body = audio(3000);
  EXPECT_EQ(upload(SESSION, CHUNK, body, 1000, digest_of(body)), std::unexpected(InboxError::Io));
  EXPECT_TRUE(logged("sync: inbox seal tavik-1/chunks/0001/mic.m4a: this profile has no content key"));
  EXPECT_FALSE(exists_nofollow(root()));
  const std::string envelope = envelope_v2_document("desk");
  // A document sealed by the phone is stored as sent, so it needs no key here.
  ASSERT_TRUE(upload(SESSION, CHUNK, envelope, 100, digest_of(envelope)));
  EXPECT_EQ(slurp(staged_path()), envelope);
}

// An upload dropped half way (the phone went, the server stopped), and one
// whose write failed: the earlier file stays as it was and nothing else is
// left, in the inbox or beside it.
TEST_F(SessionFileUploadTest, ADroppedOrFailedUploadLeavesTheEarlierFileAndNothingElse) {
  const std::string first = audio(50'000);
  ASSERT_TRUE(upload(SESSION, CHUNK, first, 8192, digest_of(first)));
  const auto before = files_below(m_dir.path());
  {
    SessionFileUpload dropped(root(), std::string(PHONE), std::string(SESSION), std::string(CHUNK));
    // Five parts are taken, then the block ends without finish or store, so the destructor has to
    // clean up what they left.
    feed(dropped, audio(40'000), 8192);
  }
  EXPECT_EQ(text_of(open_inbox_session_file(root(), PHONE, SESSION, CHUNK)), first);
  EXPECT_EQ(files_below(m_dir.path()), before);

  int writes = 0;
  syncsafe::ScopedFileFaults faults(
      [&writes](syncsafe::FileOp op, const std::filesystem::path&) {
        // The counter moves on for write calls alone, because && skips the increment for other
        // operations. Just the third write fails and later ones would succeed, so the upload has
        // to remember the error until store reports it.
        return op == syncsafe::FileOp::WriteCall && ++writes == 3 ? EIO : 0;
      },
      [](std::uint64_t) {});
  const std::string second = audio(50'000);
  EXPECT_EQ(upload(SESSION, CHUNK, second, 8192, digest_of(second)), std::unexpected(InboxError::Io));
  EXPECT_TRUE(logged("sync: inbox write tavik-1/chunks/0001/mic.m4a: "));
  EXPECT_EQ(text_of(open_inbox_session_file(root(), PHONE, SESSION, CHUNK)), first);
  EXPECT_EQ(files_below(m_dir.path()), before);
}

}  // namespace
}  // namespace tavik::sync::test
