// The Ogg Opus reader against streams a hostile or odd file may hold:
// granule positions held back to the bound (the memory it takes), bytes of
// false page starts (the work libogg's checks would take), and chained and
// multiplexed streams.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <ogg/ogg.h>

#include "ogg_opus_stream.h"
#include "ogg_test_pages.h"
#include "opus_test_signals.h"
#include "tavik/testing/process_status.h"

namespace tavik::compress {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each page of a stream, header and body.
std::vector<Bytes> pages_in(std::span<const std::uint8_t> bytes) {
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
  std::memcpy(buffer, bytes.data(), bytes.size());
  ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
  std::vector<Bytes> out;
  ogg_page page;
  while (ogg_sync_pageout(&sync, &page) == 1) {
    Bytes one(page.header, page.header + page.header_len);
    one.insert(one.end(), page.body, page.body + page.body_len);
    out.push_back(std::move(one));
  }
  ogg_sync_clear(&sync);
  return out;
}

// A stream of the packets, one page each, the first beginning it.
Bytes joined(const std::vector<Bytes>& pages) {
  Bytes out;
  for (const Bytes& page : pages) out.insert(out.end(), page.begin(), page.end());
  return out;
}

// The samples a stream decodes to, fed a piece at a time as an import
// reads a file, or the error.
base::IoResult<std::vector<std::int16_t>> decode_in_pieces(std::span<const std::uint8_t> bytes,
                                                           std::size_t piece = 4096) {
  std::vector<std::int16_t> samples;
  const OpusSampleSink collect = [&samples](std::uint8_t, std::span<const std::int16_t> run) -> base::IoResult<void> {
    samples.insert(samples.end(), run.begin(), run.end());
    return {};
  };
  OggOpusDecoder decoder;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    if (auto fed = decoder.feed(bytes.subspan(at, std::min(piece, bytes.size() - at)), collect); !fed) {
      return std::unexpected(fed.error());
    }
  }
  if (auto done = decoder.finish(collect); !done) return std::unexpected(done.error());
  return samples;
}

// A stereo stream whose granule positions stay 59.8 s behind its audio
// until its last page: the reader holds those 59.8 s (3.83 MB) at once. The
// process's peak grows by them and little more (the reader's blocks,
// libogg's buffer); a store that keeps released samples beside the held
// ones, or a copy of them as it grows, takes twice that or more.
TEST(OggOpusHostile, AStreamHeldAtItsBoundTakesTheMemoryOfItsMinuteAndLittleMore) {
  constexpr int PAGES = 12000;
  constexpr int LAG_PAGES = 2990;
  const Bytes stereo_lost_frame{(1 << 3) | 4};
  HandMadePages pages(2);
  for (int k = 1; k <= PAGES; ++k) {
    const int vouched = k == PAGES ? k : std::max(0, k - LAG_PAGES);
    pages.page(k == PAGES ? 0x04 : 0, HandMadePages::PRE_SKIP + vouched * FRAME_GRANULE, {1}, stereo_lost_frame);
  }
  std::uint64_t values = 0;
  const OpusSampleSink count = [&values](std::uint8_t, std::span<const std::int16_t> run) -> base::IoResult<void> {
    values += run.size();
    return {};
  };
  // The peak is measured from here: the kernel forgets the earlier one.
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::uint64_t before = tavik::testing::status_kib("VmHWM");
  {
    OggOpusDecoder decoder;
    ASSERT_TRUE(decoder.feed(pages.bytes(), count));
    ASSERT_TRUE(decoder.finish(count));
  }
  const std::uint64_t peak = tavik::testing::status_kib("VmHWM");
  EXPECT_EQ(values, (static_cast<std::uint64_t>(PAGES) * 320 - HandMadePages::PRE_SKIP / 3) * 2);
  constexpr std::uint64_t HELD_KIB = std::uint64_t{LAG_PAGES} * 320 * 2 * sizeof(std::int16_t) / 1024;
  EXPECT_LT(peak - std::min(peak, before), HELD_KIB + 1536)
      << "growth " << peak - std::min(peak, before) << " KiB, peak " << peak << " KiB, before " << before;
}

// A page with one byte of its body changed: its checksum fails.
Bytes damaged(Bytes page) {
  page.back() ^= 0x5A;
  return page;
}

// libogg reads a page whole before its checksum fails, then looks for the
// next page from the byte after its start: bytes made of false page starts
// would cost a page's checksum every four bytes (an 8 MB file of them took
// 10.9 s against 0.26 s for an honest file of its size). The reader takes
// sixteen such pages (another stream's, or after the last one of its own)
// and refuses the stream at the seventeenth.
TEST(OggOpusHostile, FalsePageStartsAreRefusedOnceSixteenPagesFailTheirChecksum) {
  const Bytes ours = encode(speech_like(5 * 16000), 1, 77);
  const std::vector<Bytes> own_pages = pages_in(ours);
  const std::vector<Bytes> other_pages = pages_in(encode(speech_like(2 * 16000), 1, 78));
  const auto whole = decode_in_pieces(ours);
  ASSERT_TRUE(whole);
  // Our stream with `count` damaged pages of the other stream after its
  // first audio page.
  const auto with_damaged = [&](int count) {
    std::vector<Bytes> pages(own_pages.begin(), own_pages.begin() + 3);
    for (int i = 0; i < count; ++i) pages.push_back(damaged(other_pages[2 + i % (other_pages.size() - 2)]));
    pages.insert(pages.end(), own_pages.begin() + 3, own_pages.end());
    return joined(pages);
  };
  Bytes false_starts(own_pages[0].begin(), own_pages[0].end());
  for (int i = 0; i < 16 * 1024; ++i) false_starts.insert(false_starts.end(), {'O', 'g', 'g', 'S'});
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<std::string> refused;
  };
  const std::vector<Case> cases{
      {"sixteen damaged pages of another stream", with_damaged(16), std::nullopt},
      {"seventeen", with_damaged(17), "ogg read: more than 16 damaged pages"},
      {"64 KiB of false page starts after the head", false_starts, "ogg read: more than 16 damaged pages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode_in_pieces(c.bytes);
    if (c.refused) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().to_string(), *c.refused);
    } else {
      ASSERT_TRUE(decoded) << decoded.error().to_string();
      EXPECT_EQ(*decoded, *whole);
    }
  }
  // The last page damaged: what the pages before it vouch for.
  std::vector<Bytes> last_damaged = own_pages;
  last_damaged.back() = damaged(last_damaged.back());
  const auto cut = decode_in_pieces(joined(last_damaged));
  ASSERT_TRUE(cut) << cut.error().to_string();
  EXPECT_GT(cut->size(), 0u);
  EXPECT_LT(cut->size(), whole->size());
  EXPECT_TRUE(std::equal(cut->begin(), cut->end(), whole->begin()));
}

// Two streams one after the other (a chained stream, as two Ogg Opus files
// joined give): each link decodes in turn, with its own pre-skip and end,
// as it would alone. A link of other channels is refused; a stream that
// begins beside the head (multiplexed with it) is left out.
TEST(OggOpusHostile, AChainedStreamDecodesEachLinkInTurn) {
  const Bytes first = encode(speech_like(3 * 16000 + 77), 1, 77);
  const Bytes second = encode(speech_like(2 * 16000 + 5), 1, 78);
  const auto first_alone = decode_in_pieces(first);
  const auto second_alone = decode_in_pieces(second);
  ASSERT_TRUE(first_alone && second_alone);
  std::vector<std::int16_t> both = *first_alone;
  both.insert(both.end(), second_alone->begin(), second_alone->end());
  Bytes chained = first;
  chained.insert(chained.end(), second.begin(), second.end());
  for (const std::size_t piece : {std::size_t{4096}, chained.size()}) {
    SCOPED_TRACE("fed " + std::to_string(piece) + " bytes at a time");
    const auto decoded = decode_in_pieces(chained, piece);
    ASSERT_TRUE(decoded) << decoded.error().to_string();
    EXPECT_EQ(*decoded, both);
  }
  const auto whole = decode_ogg_opus_bytes(chained);
  ASSERT_TRUE(whole) << whole.error().to_string();
  EXPECT_EQ(whole->samples, both);
  EXPECT_EQ(whole->channels, 1);

  Bytes other_channels = first;
  const Bytes stereo = encode(speech_like(16000, 2), 2, 79);
  other_channels.insert(other_channels.end(), stereo.begin(), stereo.end());
  const auto refused = decode_in_pieces(other_channels);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "ogg read: a chained stream's link of 2 channels follows one of 1");

  // Page by page, the other stream's head right after ours.
  const std::vector<Bytes> ours = pages_in(first);
  const std::vector<Bytes> beside = pages_in(second);
  std::vector<Bytes> multiplexed;
  for (std::size_t i = 0; i < std::max(ours.size(), beside.size()); ++i) {
    if (i < ours.size()) multiplexed.push_back(ours[i]);
    if (i < beside.size()) multiplexed.push_back(beside[i]);
  }
  const auto left_out = decode_in_pieces(joined(multiplexed));
  ASSERT_TRUE(left_out) << left_out.error().to_string();
  EXPECT_EQ(*left_out, *first_alone);

  // A stream of another codec after the first's headers is not a link.
  Bytes other_codec = first;
  const Bytes text = ogg_of_packets({{'T', 'h', 'e', 'o', 'r', 'a', 0, 0, 0, 0}, {'n', 'o', 't', ' ', 'o', 'p', 'u', 's'}},
                                    80);
  other_codec.insert(other_codec.begin() + static_cast<std::ptrdiff_t>(ours[0].size() + ours[1].size() + ours[2].size()),
                     text.begin(), text.end());
  const auto not_a_link = decode_in_pieces(other_codec);
  ASSERT_TRUE(not_a_link) << not_a_link.error().to_string();
  EXPECT_EQ(*not_a_link, *first_alone);
}

}  // namespace
}  // namespace tavik::compress
