// What the import refuses before it fills the memory, and the small rules
// it applies: the iTunSMPB tag and the format hint.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <string_view>

#include <ogg/ogg.h>

#include "import_fixtures.h"
#include "mono_decoder.h"
#include "tavik/audio_import/audio_import.h"
#include "tavik/testing/process_status.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::audio_import {
namespace {

void put_le(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A PCM WAV header followed by `samples` bytes of real data; the header
// declares `declared_bytes` of data.
std::vector<std::uint8_t> wav(std::uint32_t rate, std::uint16_t channels, std::uint32_t declared_bytes,
                              std::size_t actual_bytes) {
  std::vector<std::uint8_t> out{'R', 'I', 'F', 'F'};
  put_le(out, declared_bytes + 36, 4);
  for (char c : std::string("WAVEfmt ")) out.push_back(static_cast<std::uint8_t>(c));
  put_le(out, 16, 4);
  put_le(out, 1, 2);
  put_le(out, channels, 2);
  put_le(out, rate, 4);
  put_le(out, rate * channels * 2, 4);
  put_le(out, channels * 2u, 2);
  put_le(out, 16, 2);
  for (char c : std::string("data")) out.push_back(static_cast<std::uint8_t>(c));
  put_le(out, declared_bytes, 4);
  for (std::size_t i = 0; i < actual_bytes; ++i) out.push_back(static_cast<std::uint8_t>(i * 37));
  return out;
}

// The fixture's FLAC with its STREAMINFO claiming 2^36 - 1 samples (433
// hours at 44.1 kHz) for the same 60 KB of frames.
std::vector<std::uint8_t> flac_claiming_433_hours() {
  std::ifstream in(testing::fixture("sweep.flac"), std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // "fLaC", the block header (4 bytes), then STREAMINFO: the total sample
  // count is the low 4 bits of byte 13 and bytes 14-17 of the block.
  const std::size_t info = 8;
  bytes[info + 13] |= 0x0F;
  for (std::size_t i = 14; i < 18; ++i) bytes[info + i] = 0xFF;
  return bytes;
}

TEST(ImportLimits, RefusesDeclaredSizesBeyondTheLimitsBeforeDecoding) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* hint;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"a rate of five million", wav(5'000'000, 1, 20000, 20000), "wav",
       "a sample rate of 5000000 Hz is not supported (at most 384000 Hz)"},
      {"a small file declaring 433 hours", flac_claiming_433_hours(), "flac", "the audio is longer than 8 hours"},
  };
  for (const Case& c : cases) {
    auto imported = decode_audio_bytes(c.bytes, c.hint);
    ASSERT_FALSE(imported) << c.name;
    EXPECT_EQ(imported.error().to_string(), "could not decode this audio (unsupported or corrupt file): " + c.reason)
        << c.name;
  }
}

TEST(ImportLimits, AStreamThatStatesNoLengthIsStoppedWhenItDecodesPastTheLimit) {
  // The piped FLAC has no length in its header; the limit is lowered to 1 s.
  const auto path = testing::fixture("sweep_unsized.flac");
  auto file = syncsafe::syncsafe_open(path);
  ASSERT_TRUE(file);
  ImportSource source;
  source.file = std::move(*file);
  auto imported = import_all(std::move(source), "flac", 1);
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error().to_string(),
            "could not decode this audio (unsupported or corrupt file): the audio is longer than 1 seconds");
}

using tavik::testing::status_kib;

TEST(ImportLimits, AHugeFileWithoutAudioIsRefusedWithoutBeingHeldInMemory) {
  constexpr std::uintmax_t SIZE = std::uintmax_t{3} << 30;  // 3 GiB, sparse
  constexpr std::uint64_t PEAK_LIMIT_KIB = 64 * 1024;
  tavik::testing::TempDir dir;
  for (const bool random_head : {false, true}) {
    const std::filesystem::path path = dir.path() / (random_head ? "random.mp3" : "zeros.mp3");
    {
      std::ofstream out(path, std::ios::binary);
      out.put('\0');
      for (std::uint32_t i = 0; random_head && i < (1u << 20); ++i) out.put(static_cast<char>((i * 2654435761u) >> 13));
    }
    std::filesystem::resize_file(path, SIZE);

    // The peak is measured from here: the kernel forgets the earlier one.
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::uint64_t before = status_kib("VmRSS");
    std::uint64_t samples = 0;
    auto imported = stream_audio_file(path, [&](std::span<const std::int16_t> run) -> ImportResult<void> {
      samples += run.size();
      return {};
    });
    const std::uint64_t peak = status_kib("VmHWM");
    ASSERT_FALSE(imported) << path;
    EXPECT_EQ(imported.error().kind(), ImportError::Kind::NoAudio) << imported.error().to_string();
    EXPECT_EQ(samples, 0u);
    EXPECT_LT(peak - std::min(peak, before), PEAK_LIMIT_KIB) << path << ": peak " << peak << " KiB, before " << before;
    std::filesystem::remove(path);
  }
}

// An Ogg Opus stream's pages as libogg cuts them, in memory.
class OggOpusPages {
 public:
  OggOpusPages() { ogg_stream_init(&m_stream, 41); }
  ~OggOpusPages() { ogg_stream_clear(&m_stream); }
  OggOpusPages(const OggOpusPages&) = delete;
  OggOpusPages& operator=(const OggOpusPages&) = delete;

  // The head (pre-skip 312) and a comment header of `comment_bytes` of
  // comments, each on pages of its own.
  void headers(std::uint8_t channels, std::size_t comment_bytes = 0) {
    std::vector<std::uint8_t> head{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, channels};
    put_le(head, PRE_SKIP, 2);
    put_le(head, 48000, 4);
    put_le(head, 0, 2);
    head.push_back(0);
    add(head, 0, true);
    std::vector<std::uint8_t> tags{'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
    put_le(tags, 0, 4);
    put_le(tags, comment_bytes == 0 ? 0 : 1, 4);
    if (comment_bytes > 0) {
      put_le(tags, static_cast<std::uint32_t>(comment_bytes), 4);
      tags.resize(tags.size() + comment_bytes, 'c');
    }
    add(tags, 0, true);
  }
  void add(std::vector<std::uint8_t> packet, std::int64_t position, bool flush) {
    ogg_packet op{};
    op.packet = packet.data();
    op.bytes = static_cast<long>(packet.size());
    op.b_o_s = m_packetno == 0;
    op.granulepos = position;
    op.packetno = m_packetno++;
    ogg_stream_packetin(&m_stream, &op);
    ogg_page page;
    while (flush ? ogg_stream_flush(&m_stream, &page) != 0 : ogg_stream_pageout(&m_stream, &page) != 0) {
      m_bytes.insert(m_bytes.end(), page.header, page.header + page.header_len);
      m_bytes.insert(m_bytes.end(), page.body, page.body + page.body_len);
    }
  }
  // The next page's sequence number, for pages made by hand.
  std::uint32_t next_page() const { return static_cast<std::uint32_t>(m_stream.pageno); }
  std::vector<std::uint8_t>& bytes() { return m_bytes; }

  static constexpr std::uint16_t PRE_SKIP = 312;

 private:
  ogg_stream_state m_stream{};
  std::int64_t m_packetno = 0;
  std::vector<std::uint8_t> m_bytes;
};

// An Ogg Opus stream of `pages` full pages, each of 255 two-byte packets:
// two empty 60 ms SILK frames, which decode to 120 ms of concealment. Page
// k (from 1) carries the granule position `granule(k)`. Pre-skip 312.
std::vector<std::uint8_t> concealment_stream(std::uint8_t channels, int pages,
                                             const std::function<std::int64_t(int)>& granule) {
  OggOpusPages out;
  out.headers(channels);
  // TOC: configuration 3 (SILK narrowband, 60 ms), the stereo flag, code 2
  // (two frames of their own sizes); then the first frame's size, 0, and
  // the second frame is what is left: nothing.
  const std::uint8_t toc = static_cast<std::uint8_t>((3 << 3) | (channels == 2 ? 4 : 0) | 2);
  for (int k = 1; k <= pages; ++k) {
    for (int p = 0; p < 255; ++p) out.add({toc, 0}, granule(k), p == 254);
  }
  return std::move(out.bytes());
}

// A page of empty frames vouched for by no granule position piles up 30.6
// s of concealment per 792 bytes. The reader refuses once a minute of it is
// held, with the memory of that minute, and the import says why; a stream
// whose pages carry the positions RFC 7845 asks for imports, even with the
// most audio a page can end (255 packets of 120 ms each).
TEST(ImportLimits, OggOpusAudioWithoutAGranulePositionIsRefusedOnceAMinuteOfItIsHeld) {
  constexpr std::uint64_t PEAK_LIMIT_KIB = 16 * 1024;
  constexpr std::int64_t PAGE_FRAMES = 255 * 1920;
  constexpr std::int64_t PAGE_GRANULE = 3 * PAGE_FRAMES;  // 48 kHz units
  struct Case {
    const char* name;
    std::uint8_t channels;
    int pages;
    std::function<std::int64_t(int)> granule;
    bool refused;
  };
  const std::vector<Case> cases{
      {"granule 0 on every page, stereo", 2, 82, [](int) { return std::int64_t{0}; }, true},
      {"granule 0 on every page, mono", 1, 82, [](int) { return std::int64_t{0}; }, true},
      {"a position that stops advancing", 2, 82, [](int k) { return PAGE_GRANULE * std::min(k, 2); }, true},
      {"a position at the end of every page", 2, 3, [](int k) { return PAGE_GRANULE * k; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes = concealment_stream(c.channels, c.pages, c.granule);
    ASSERT_LT(bytes.size(), 66'000u);

    std::ofstream("/proc/self/clear_refs") << "5";
    const std::uint64_t before = status_kib("VmRSS");
    auto imported = decode_audio_bytes(bytes, "opus");
    const std::uint64_t peak = status_kib("VmHWM");
    if (c.refused) {
      ASSERT_FALSE(imported);
      EXPECT_EQ(imported.error().to_string(),
                "could not decode this audio (unsupported or corrupt file): more than 60 seconds of audio without a "
                "granule position");
      EXPECT_LT(peak - std::min(peak, before), PEAK_LIMIT_KIB) << "peak " << peak << " KiB, before " << before;
    } else {
      ASSERT_TRUE(imported) << imported.error().to_string();
      EXPECT_EQ(imported->samples.size(),
                static_cast<std::size_t>(c.pages * PAGE_FRAMES - OggOpusPages::PRE_SKIP / 3));
    }
  }
}

// A file whose first pages are `pages`' and which then holds one packet
// that never ends: full pages of 255 lacing values of 255 (65,025 bytes
// each, none finishing the packet, no granule position) up to `bytes`.
// Written page by page: the test holds none of it.
void write_unending_packet(const std::filesystem::path& path, OggOpusPages& pages, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(pages.bytes().data()), static_cast<std::streamsize>(pages.bytes().size()));
  std::vector<std::uint8_t> body(255 * 255, 0x55);
  std::vector<std::uint8_t> header;
  for (std::uint32_t sequence = pages.next_page(), n = 0; n * body.size() < bytes; ++sequence, ++n) {
    header = {'O', 'g', 'g', 'S', 0, static_cast<std::uint8_t>(n == 0 ? 0 : 1)};  // continued after the first
    header.insert(header.end(), 8, 0xFF);                                         // granule position -1
    put_le(header, 41, 4);
    put_le(header, sequence, 4);
    put_le(header, 0, 4);  // the checksum, set below
    header.push_back(255);
    header.insert(header.end(), 255, 255);
    ogg_page page{header.data(), static_cast<long>(header.size()), body.data(), static_cast<long>(body.size())};
    ogg_page_checksum_set(&page);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
  }
}

// libogg keeps a packet's bytes until its last page comes. A packet whose
// pages go on is refused past RFC 7845's bound on audio packets, or past 16
// MiB while it is a header, so a streamed import of a file of such pages
// holds no more than that; a header of cover art below the bound imports.
TEST(ImportLimits, AnOggOpusPacketThatNeverEndsIsRefusedWithoutBeingHeldInMemory) {
  constexpr std::uint64_t FILE_BYTES = 96ull << 20;
  constexpr std::uint64_t PEAK_LIMIT_KIB = 40 * 1024;
  tavik::testing::TempDir dir;
  struct Case {
    const char* name;
    bool after_headers;
    const char* error;
  };
  const std::vector<Case> cases{
      {"the comment header", false,
       "could not decode this audio (unsupported or corrupt file): ogg read: a packet runs past 16777216 bytes"},
      {"an audio packet", true,
       "could not decode this audio (unsupported or corrupt file): ogg read: a packet runs past 61440 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir.path() / "unending.opus";
    {
      OggOpusPages pages;
      if (c.after_headers) {
        pages.headers(1);
      } else {
        std::vector<std::uint8_t> head{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1};
        put_le(head, OggOpusPages::PRE_SKIP, 2);
        put_le(head, 48000, 4);
        put_le(head, 0, 3);
        pages.add(head, 0, true);
      }
      write_unending_packet(path, pages, FILE_BYTES);
    }
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::uint64_t before = status_kib("VmRSS");
    auto imported = stream_audio_file(path, [](std::span<const std::int16_t>) -> ImportResult<void> { return {}; });
    const std::uint64_t peak = status_kib("VmHWM");
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().to_string(), c.error);
    EXPECT_LT(peak - std::min(peak, before), PEAK_LIMIT_KIB) << "peak " << peak << " KiB, before " << before;
    std::filesystem::remove(path);
  }

  OggOpusPages art;
  art.headers(1, 4u << 20);
  for (int p = 0; p < 255; ++p) art.add({(3 << 3) | 2, 0}, 3 * 255 * 1920, p == 254);
  auto imported = decode_audio_bytes(art.bytes(), "opus");
  ASSERT_TRUE(imported) << imported.error().to_string();
  EXPECT_EQ(imported->samples.size(), 255u * 1920 - OggOpusPages::PRE_SKIP / 3);
}

TEST(ParseItunsmpb, ReadsThePrimingAndTheLengthFromHexadecimalFields) {
  EXPECT_EQ(parse_itunsmpb(" 00000000 00000840 000001C0 0000000000046E00"), (Priming{2112, 290304}));
  EXPECT_EQ(parse_itunsmpb("0 400 0 0"), (Priming{1024, std::nullopt}));
  EXPECT_EQ(parse_itunsmpb("0 840 1C0 46E00 0 0 0"), (Priming{2112, 290304}));
  EXPECT_EQ(parse_itunsmpb("0 840 1C0"), std::nullopt);
  EXPECT_EQ(parse_itunsmpb("0 84G 1C0 46E00"), std::nullopt);
  EXPECT_EQ(parse_itunsmpb(""), std::nullopt);
}

TEST(FormatHint, IsTheExtensionUnlessTheNameStartsWithItsDot) {
  EXPECT_EQ(format_hint_of("/a/b/memo.m4a"), "m4a");
  EXPECT_EQ(format_hint_of("archive.tar.gz"), "gz");
  EXPECT_EQ(format_hint_of("/a/.hidden"), std::nullopt);
  EXPECT_EQ(format_hint_of("/a.d/noext"), std::nullopt);
  EXPECT_EQ(format_hint_of("trailing."), "");
  EXPECT_EQ(format_hint_of(std::filesystem::path("x.\xff\xfe")), std::nullopt);
}

}  // namespace
}  // namespace tavik::audio_import
