/*
 * Builds small WAV bodies in memory, stages them in a phone's inbox and reads them back through
 * the chunk intake. The fixture ties the two halves together: what is staged goes under one
 * session id, and the intake is given the same id and the desktop key that the good envelopes are
 * sealed to. The tests follow next() until it yields nothing, then ask failure() whether that was
 * the end of the list or an error.
 */
#include "tavik/sync/import/chunk_intake.h"

#include <gtest/gtest.h>

#include <cmath>

#include "inbox_fixture.h"
#include "tavik/sync/inbox/inbox_files.h"

namespace tavik::sync::test {
namespace {

// A quarter second of a tone as a 16 kHz mono 16-bit WAV file.
std::string tone_wav() {
  constexpr std::uint32_t RATE = 16000;
  constexpr std::uint32_t FRAMES = RATE / 4;
  std::string out;
  // Shifting writes the low byte first whatever the host's byte order, as WAV requires.
  const auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i))); };
  const auto u16 = [&](std::uint16_t v) { for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>(v >> (8 * i))); };
  out += "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 36 bytes of remaining header plus 4000 frames
  // of 2 bytes give 8036.
  u32(36 + FRAMES * 2);
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(RATE);
  u32(RATE * 2);
  u16(2);
  u16(16);
  out += "data";
  u32(FRAMES * 2);
  // The cast keeps negative samples as two's complement: -8000 becomes 57536. A step of 0.0785
  // radians at 16 kHz is a tone of about 200 Hz.
  for (std::uint32_t i = 0; i < FRAMES; ++i) u16(static_cast<std::uint16_t>(std::lround(8000 * std::sin(i * 0.0785))));
  return out;
}

class ChunkIntake : public InboxFixture {
 protected:
  IdentityX25519Secret m_desktop{"desk-id", crypto::random_secret<32>()};

  // A failed ASSERT here leaves only this helper; the test records the failure and runs on.
  void stage(std::string_view name, std::string_view body) {
    ASSERT_TRUE(store_inbox_session_file(root(), PHONE, "tavik-1", name, digest_of(body), crypto::as_bytes(body)));
  }
  StagedChunkIntake intake(std::vector<std::string> names) {
    return StagedChunkIntake(root(), std::string(PHONE), "tavik-1", std::move(names), m_desktop);
  }
};

TEST_F(ChunkIntake, OpensBothSealingsAndDecodesEachChunkInOrder) {
  const std::string wav = tone_wav();
  const std::string sealed = phone_sealed(wav, "desk-id", crypto::x25519_public_key(m_desktop.secret));
  stage("chunks/0001.wav", wav);  // sealed by the inbox
  stage("chunks/0002.wav", sealed);
  auto chunks = intake({"chunks/0001.wav", "chunks/0002.wav"});
  for (const char* name : {"chunks/0001.wav", "chunks/0002.wav"}) {
    const auto chunk = chunks.next();
    ASSERT_TRUE(chunk) << name;
    EXPECT_EQ(chunk->name, name);
    EXPECT_EQ(chunk->audio.samples.size(), 4000U);
  }
  // next() yields nothing both at the end and on an error, so only the empty failure() shows that
  // the list was finished.
  EXPECT_FALSE(chunks.next());
  EXPECT_EQ(chunks.failure(), std::nullopt);
  // Each digest is of the file as the phone uploaded it, its own sealing
  // included, as the phone names its audio in a hello.
  EXPECT_EQ(chunks.chunk_digests(), (std::vector<std::string>{digest_of(wav), digest_of(sealed)}));
}

TEST_F(ChunkIntake, TheFirstFailureEndsTheIntakeWithItsKind) {
  const auto other_desktop = crypto::x25519_public_key(crypto::random_secret<32>());
  const std::string wav = tone_wav();
  const struct {
    std::string name;
    std::optional<std::string> body;  // none: never staged
    ImportError error;
  } cases[] = {
      {"chunks/0001.wav", std::nullopt, ImportError::Missing},
      {"chunks/0001.wav", phone_sealed(wav, "other-desk", other_desktop), ImportError::Sealed},
      {"chunks/0001.wav", phone_sealed(wav, "desk-id", other_desktop), ImportError::Sealed},
      {"chunks/0001.wav", envelope_v2_document("desk-id"), ImportError::Sealed},
      {"chunks/0001.WAV", "not audio at all", ImportError::Undecodable},
      {"chunks/0001.M4a", "not audio at all", ImportError::Undecodable},
      {"chunks/0001.ogg", "not audio at all", ImportError::Unsupported},
      {"chunks/0001", "not audio at all", ImportError::Unsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + std::string(import_error_name(c.error)));
    std::filesystem::remove_all(root());
    if (c.body) stage(c.name, *c.body);
    // A good chunk follows the bad one, so the second next() can come back empty only because the
    // intake has stopped.
    stage("chunks/0009.wav", wav);
    auto chunks = intake({c.name, "chunks/0009.wav"});
    EXPECT_FALSE(chunks.next());
    EXPECT_EQ(chunks.failure(), c.error);
    EXPECT_FALSE(chunks.next());  // nothing after the failure is read
    EXPECT_EQ(chunks.failure(), c.error);
  }
}

TEST_F(ChunkIntake, AnEnvelopeWhoseFormCannotBeReadIsUnsupported) {
  std::string broken = phone_sealed(tone_wav(), "desk-id", crypto::x25519_public_key(m_desktop.secret));
  // The searched text is 13 characters long, so this is the first character of the nonce's value.
  // Overwriting four characters with four others, none of them in the base64 alphabet, leaves the
  // JSON itself well formed.
  const std::size_t at = broken.find("\"nonce_b64\":\"") + 13;
  broken.replace(at, 4, "!!!!");
  stage("chunks/0001.wav", broken);
  auto chunks = intake({"chunks/0001.wav"});
  EXPECT_FALSE(chunks.next());
  EXPECT_EQ(chunks.failure(), ImportError::Unsupported);
}

}  // namespace
}  // namespace tavik::sync::test
