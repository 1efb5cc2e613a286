// meeting.opus of a twenty-minute meeting beside its anchor, in the same
// run on the same processors:
//
// - ours: export_meeting_opus over a sealed session of four five-minute
//   chunks with speech on both tracks (sealed_meeting.h), as the finalize
//   makes it (24 kbps): the chunks read and opened, the tracks levelled
//   and interleaved, encoded, sealed and flushed to disk;
// - the anchor: libopus and libogg alone encoding the same levelled
//   samples at the same settings (16 kHz stereo, VOIP, 24 kbps, variable
//   bitrate, the rest at libopus's defaults; 20 ms frames, pages of a
//   second) into a plain file, flushed once.
//
// Ours also timed piece by piece (reading the chunks, levelling, encoding
// with the sealed write), to show where the time goes. Both on the first
// two processors the process may use (the export itself runs on one
// thread, as in the finalize), taking turns at going first, three rounds;
// medians, and the share of those processors other programs took. Goal:
// ours <= 1.1 x the anchor.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <ogg/ogg.h>
#include <opus/opus.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "bench_stats.h"
#include "meeting_speech.h"
#include "processor_share.h"
#include "sealed_meeting.h"
#include "spoken_input.h"
#include "tavik/compress/meeting_export.h"
#include "tavik/compress/meeting_tracks.h"
#include "tavik/compress/ogg_opus.h"
#include "tavik/providers_local_testing/whisper_fixtures.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/testing/pinned_cpus.h"
#include "tavik/transcript/wav_io.h"

namespace {

using namespace tavik;
using Clock = std::chrono::steady_clock;
using tavik::bench::thread_cpu_seconds;

// Four chunks of 300 s make the twenty minutes.
constexpr std::uint32_t CHUNKS = 4;
constexpr std::uint32_t KBPS = 24;
constexpr int ROUNDS = 3;


// The cost of one run and the size of the file it made.
struct Timed {
  double wall_s = 0;
  double cpu_s = 0;
  std::uint64_t bytes = 0;
};

// Runs `work` once; it must return the number of bytes it wrote. The wall clock is started first
// and read last, so its span encloses that of the processor clock. An exception from `work` passes
// through and leaves no result.
template <typename Work>
Timed timed(Work&& work) {
  const auto start = Clock::now();
  const double cpu = thread_cpu_seconds();
  Timed out;
  out.bytes = work();
  out.cpu_s = thread_cpu_seconds() - cpu;
  out.wall_s = tavik::bench::seconds_since(start);
  return out;
}

void put_le16(std::vector<unsigned char>& out, std::uint16_t v) {
  out.push_back(static_cast<unsigned char>(v & 0xFF));
  out.push_back(static_cast<unsigned char>(v >> 8));
}
// Lowest byte first whatever the host's order, as the Opus headers require: 16000 becomes 80 3E 00
// 00.
void put_le32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xFF));
}

// The anchor: libopus and libogg alone, into a plain file flushed once.
std::uint64_t bare_libopus(const std::vector<std::int16_t>& interleaved, const std::filesystem::path& path) {
  int rc = OPUS_OK;
  OpusEncoder* encoder = opus_encoder_create(16000, 2, OPUS_APPLICATION_VOIP, &rc);
  if (rc != OPUS_OK) throw std::runtime_error("opus_encoder_create");
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(static_cast<opus_int32>(KBPS * 1000)));
  opus_encoder_ctl(encoder, OPUS_SET_VBR(1));
  opus_int32 lookahead = 0;
  // The encoder's delay in samples at its own 16 kHz rate. It sets the pre-skip in the header, the
  // number of frames and the final granule position, so these three must use the same value.
  opus_encoder_ctl(encoder, OPUS_GET_LOOKAHEAD(&lookahead));
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("anchor file");
  ogg_stream_state stream;
  ogg_stream_init(&stream, 0x616e6368);
  ogg_page page;
  // pageout hands over a page once libogg has gathered enough for one, while flush forces out
  // whatever is waiting. The page points into the stream's own buffers, so it is written before
  // the next call on the stream.
  const auto write_pages = [&](bool flush) {
    while ((flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) != 0) {
      std::fwrite(page.header, 1, static_cast<std::size_t>(page.header_len), file);
      std::fwrite(page.body, 1, static_cast<std::size_t>(page.body_len), file);
    }
  };
  std::vector<unsigned char> head{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2};
  // Ogg Opus counts pre-skip at 48 kHz whatever the input rate, hence the factor of 3: a lookahead
  // of 104 samples gives 312.
  put_le16(head, static_cast<std::uint16_t>(3 * lookahead));
  put_le32(head, 16000);
  put_le16(head, 0);
  head.push_back(0);
  std::vector<unsigned char> tags{'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
  // An empty vendor string, then a count of zero comments.
  put_le32(tags, 0);
  put_le32(tags, 0);
  std::int64_t packetno = 0;
  const auto packet_in = [&](unsigned char* data, long bytes, std::int64_t granule, bool bos, bool eos) {
    ogg_packet op{};
    op.packet = data;
    op.bytes = bytes;
    op.b_o_s = bos ? 1 : 0;
    op.e_o_s = eos ? 1 : 0;
    op.granulepos = granule;
    op.packetno = packetno++;
    // libogg copies the payload, so the caller can reuse its packet buffer for the next frame.
    ogg_stream_packetin(&stream, &op);
  };
  packet_in(head.data(), static_cast<long>(head.size()), 0, true, false);
  // The head must have the first page to itself, and the tags must end their page before audio
  // starts, so both are flushed at once.
  write_pages(true);
  packet_in(tags.data(), static_cast<long>(tags.size()), 0, false, false);
  write_pages(true);

  const std::size_t per_channel = interleaved.size() / 2;
  // Rounds up after adding the lookahead, so that the encoder also gives out the samples it still
  // holds back. Twenty minutes are 19,200,000 samples per channel; with a lookahead of 104 that
  // takes 60,001 frames, one more than the audio alone.
  const std::size_t frames = (per_channel + static_cast<std::size_t>(lookahead) + 319) / 320;
  std::array<std::int16_t, 640> frame{};
  std::array<unsigned char, 4000> packet{};
  for (std::size_t f = 0; f < frames; ++f) {
    const std::size_t start = f * 640;
    // A frame is 640 values: 320 per channel, 20 ms at 16 kHz. The last one may be partly or
    // wholly beyond the input; `n` then shrinks, down to 0, and silence fills the rest.
    const std::size_t n = start < interleaved.size() ? std::min<std::size_t>(640, interleaved.size() - start) : 0;
    std::memcpy(frame.data(), interleaved.data() + start, n * sizeof(std::int16_t));
    std::fill(frame.begin() + static_cast<std::ptrdiff_t>(n), frame.end(), std::int16_t{0});
    const opus_int32 bytes = opus_encode(encoder, frame.data(), 320, packet.data(), packet.size());
    if (bytes < 0) throw std::runtime_error("opus_encode");
    const bool last = f + 1 == frames;
    // Positions count 48 kHz samples, 960 to a frame. The last one gives the true end instead, so
    // that a player trims the padding: 1,000 samples with a lookahead of 104 take four frames,
    // which would reach 3840, but the position is 312 + 3000 = 3312.
    const auto granule = static_cast<std::int64_t>(last ? 3 * lookahead + 3 * per_channel : 960 * (f + 1));
    packet_in(packet.data(), bytes, granule, false, last);
    // Fifty frames of 20 ms make a page of one second; the last page goes out however short it is.
    write_pages((f + 1) % 50 == 0 || last);
  }
  ogg_stream_clear(&stream);
  opus_encoder_destroy(encoder);
  // stdio's buffer has to reach the kernel before fsync can put it on disk. The size is read while
  // the file is still open.
  std::fflush(file);
  ::fsync(::fileno(file));
  const auto size = static_cast<std::uint64_t>(std::ftell(file));
  std::fclose(file);
  return size;
}

// Wall seconds of the three steps, which follow one another without overlapping.
struct OursInPieces {
  double read_s = 0;
  double level_s = 0;
  double encode_s = 0;
};

// The export's steps one by one, through the same public calls.
OursInPieces ours_in_pieces(const std::filesystem::path& folder, const recording::SessionManifest& manifest) {
  OursInPieces out;
  auto start = Clock::now();
  compress::MeetingTracks tracks;
  for (const auto& chunk : manifest.chunks) {
    auto mic = transcript::read_wav_tolerant(folder / chunk.mic_wav_relative);
    auto system = transcript::read_wav_tolerant(folder / chunk.system_wav_relative);
    if (!mic || !system) throw std::runtime_error("chunk audio");
    tracks.append_chunk(&mic->samples, &system->samples);
  }
  out.read_s = tavik::bench::seconds_since(start);
  start = Clock::now();
  const std::vector<std::int16_t> samples = compress::levelled_meeting_samples(tracks, true);
  // Gives up the tracks before the encoding starts; the time this takes counts as levelling.
  tracks = {};
  out.level_s = tavik::bench::seconds_since(start);
  start = Clock::now();
  const auto temporary = folder / "meeting.opus.pieces.tmp";
  if (!compress::encode_ogg_opus(samples, 2, 16000, KBPS, temporary, folder / "meeting.opus")) {
    throw std::runtime_error("encode");
  }
  out.encode_s = tavik::bench::seconds_since(start);
  // Removed after the clock has been read, so the deletion is not part of the encoding time.
  std::filesystem::remove(temporary);
  return out;
}

void MeetingOpus20MinBesideLibopus(benchmark::State& state) {
  // Has to come before `share`, which takes the processors it watches from the thread's affinity
  // at that moment.
  const tavik::testing::PinnedCpus pinned(2);
  // Both the session folder and the anchor's file lie below this profile, so it must outlive the
  // rounds.
  sealfile::testing::SealedProfile profile;
  const auto folder = profile.sessions() / "bench";
  // The raw tracks live only inside this lambda: eight of 9.6 MB each are released before anything
  // is timed.
  const recording::SessionManifest manifest = [&] {
    const auto tracks = tavik::bench::meeting_tracks(tavik::bench::spoken_input("meeting speech 60 s", tavik::bench::MEETING_SPEECH, 60'000), CHUNKS);
    return tavik::bench::write_sealed_meeting(folder, tracks);
  }();
  // What the export encodes: the chunks as it reads them, levelled.
  const std::vector<std::int16_t> levelled = [&] {
    compress::MeetingTracks tracks;
    for (const auto& chunk : manifest.chunks) {
      auto mic = transcript::read_wav_tolerant(folder / chunk.mic_wav_relative);
      auto system = transcript::read_wav_tolerant(folder / chunk.system_wav_relative);
      if (!mic || !system) throw std::runtime_error("chunk audio");
      tracks.append_chunk(&mic->samples, &system->samples);
    }
    return compress::levelled_meeting_samples(tracks, true);
  }();
  const auto anchor_path = profile.path() / "anchor.opus";

  // Started after the speech has been made and sealed, so that other programs' load during the
  // setup does not count.
  const tavik::bench::ProcessorShare share;
  std::vector<double> ours_s, ours_cpu, anchor_s, anchor_cpu, ratios, read_s, level_s, encode_s;
  std::uint64_t ours_bytes = 0, anchor_bytes = 0;
  for (auto _ : state) {
    for (int round = 0; round < ROUNDS; ++round) {
      const auto ours = [&] {
        return timed([&]() -> std::uint64_t {
          auto size = compress::export_meeting_opus(folder, manifest, KBPS);
          if (!size) throw std::runtime_error(size.error().to_string());
          return *size;
        });
      };
      const auto anchor = [&] { return timed([&] { return bare_libopus(levelled, anchor_path); }); };
      Timed a, b;
      // Ours goes first in rounds 1 and 3, the anchor in round 2, so that neither side always runs
      // on what the other left in the caches.
      if (round % 2 == 0) {
        a = ours();
        b = anchor();
      } else {
        b = anchor();
        a = ours();
      }
      ours_s.push_back(a.wall_s);
      ours_cpu.push_back(a.cpu_s);
      anchor_s.push_back(b.wall_s);
      anchor_cpu.push_back(b.cpu_s);
      // Compared within a round, so that a slow spell covering both runs largely cancels out. The
      // median of these can differ from the ratio of the medians: 10, 12 and 11 s against 10, 10
      // and 11 s give 1.0 here, but 11 / 10 = 1.1 there.
      ratios.push_back(a.wall_s / b.wall_s);
      ours_bytes = a.bytes;
      anchor_bytes = b.bytes;
      // A separate pass outside both timings: its pieces explain the total but are not cut from
      // the same run, so they need not add up to it.
      const OursInPieces pieces = ours_in_pieces(folder, manifest);
      read_s.push_back(pieces.read_s);
      level_s.push_back(pieces.level_s);
      encode_s.push_back(pieces.encode_s);
      std::printf("round %d: meeting.opus %.2f s (cpu %.2f s, %llu bytes); bare libopus %.2f s (cpu %.2f s, %llu bytes)\n",
                  round + 1, a.wall_s, a.cpu_s, static_cast<unsigned long long>(a.bytes), b.wall_s, b.cpu_s,
                  static_cast<unsigned long long>(b.bytes));
      std::fflush(stdout);
    }
    // Reports the median export as the iteration's time; the loop's own duration would also
    // include the anchor and the pieces.
    state.SetIterationTime(tavik::bench::median(ours_s));
  }
  using tavik::bench::median;
  // Covers the whole span since `share` was built, the passes in pieces included.
  const double others = share.others();
  std::printf(
      "MeetingOpus20Min: meeting.opus %.2f s (cpu %.2f s), bare libopus %.2f s (cpu %.2f s): %.3f x the anchor "
      "(goal <= 1.1: %s); ours in pieces: reading the sealed chunks %.2f s, levelling %.2f s, encoding with the "
      "sealed write %.2f s (medians of %d rounds); other programs took %.1f %% of the processors meanwhile\n",
      median(ours_s), median(ours_cpu), median(anchor_s), median(anchor_cpu), median(ratios),
      median(ratios) <= 1.1 ? "met" : "missed", median(read_s), median(level_s), median(encode_s), ROUNDS,
      100 * others);
  state.counters["ours_s"] = median(ours_s);
  state.counters["anchor_s"] = median(anchor_s);
  state.counters["of_anchor"] = median(ratios);
  state.counters["ours_bytes"] = static_cast<double>(ours_bytes);
  state.counters["anchor_bytes"] = static_cast<double>(anchor_bytes);
  state.counters["read_s"] = median(read_s);
  state.counters["level_s"] = median(level_s);
  state.counters["encode_s"] = median(encode_s);
  state.counters["others_share"] = others;
}
// One iteration is enough because the rounds repeat inside it; manual time makes the library use
// the value set above.
BENCHMARK(MeetingOpus20MinBesideLibopus)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
