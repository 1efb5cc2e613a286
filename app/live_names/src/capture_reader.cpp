// The follower of a recording's growing chunk files.

#include "tavik/live_names/capture_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "tavik/base/utf8.h"
#include "tavik/sealfile/session_file_reader.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/chunk_audio.h"

namespace tavik::live_names {

namespace {

// Follows a recording's chunk WAV files while they grow and hands new mono float samples to a
// consumer. Each call of read_live_capture is one poll: it reparses the manifest if its stamp
// changed, adds new chunks to the open list, then walks that list in index order and reads what
// lies past each file's stored position. The reader object carries positions, seen lengths and
// finished marks from one poll to the next. PlainCapture and GatedCapture wrap the poll and pass
// on only sample blocks, the latter behind a periodically asked check.
constexpr std::size_t READ_BYTES = 64 * 1024;

std::string display(const std::filesystem::path& path) { return base::utf8_lossy(path.native()); }

base::IoResult<ManifestStamp> manifest_stamp(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(base::IoError::last_os_error());
  // Time and size are compared together, so a rewrite that changes either one triggers a new
  // parse. Seconds and nanoseconds join into one number: 12 s and 5 ns give 12000000005.
  return ManifestStamp{.mtime_ns = std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec,
                       .size = static_cast<std::uint64_t>(info.st_size)};
}

// An opened chunk file with its format checked.
struct OpenedWav {
  sealfile::SessionFileReader reader;
  sealfile::WavSpec spec;
  std::uint64_t frame_bytes = 0;
  std::uint64_t frames = 0;
};

base::IoResult<OpenedWav> open_wav(const std::filesystem::path& path) {
  auto reader = sealfile::open_session_file_reader(path);
  if (!reader) return std::unexpected(std::move(reader).error());
  // Zero channels or zero bits would make frame_bytes zero and the division below undefined. Zero
  // needs its own test because 0 % 8 is 0.
  if (!reader->wav_spec() || reader->wav_spec()->channels == 0 || reader->wav_spec()->bits_per_sample % 8 != 0 ||
      reader->wav_spec()->bits_per_sample == 0) {
    return std::unexpected(base::IoError::custom(std::errc::invalid_argument, display(path) + " is not a WAV file"));
  }
  const sealfile::WavSpec spec = *reader->wav_spec();
  // Samples are not resampled here and chunk offsets are computed with LIVE_SAMPLE_RATE, so a file
  // with another rate is refused.
  if (spec.sample_rate != LIVE_SAMPLE_RATE) {
    return std::unexpected(base::IoError::custom(std::errc::invalid_argument,
                                                 display(path) + " is " + std::to_string(spec.sample_rate) + " Hz"));
  }
  const std::uint64_t frame_bytes = std::uint64_t{spec.bits_per_sample / 8u} * spec.channels;
  // The division drops a frame that is only partly there. With 16-bit stereo a frame is 4 bytes,
  // so 4003 bytes count as 1000 frames.
  const std::uint64_t frames = reader->length() / frame_bytes;
  return OpenedWav{std::move(*reader), spec, frame_bytes, frames};
}

// One sample of the file as a float in ±1: integers divided by 2^(bits-1),
// 32-bit values taken as floats (the recorder writes 16-bit integers).
float decode_sample(const std::uint8_t* p, std::uint16_t bits) {
  switch (bits) {
    case 8:
      // 8-bit WAV samples are unsigned with silence at 128: byte 0 gives -1.0, byte 128 gives 0.0.
      return static_cast<float>(std::int32_t{p[0]} - 128) / 128.0f;
    case 16:
      // The low byte comes first. Bytes 0x00 0x80 form 0x8000, which the cast to a signed type
      // turns into -32768, so the result is -1.0.
      return static_cast<float>(static_cast<std::int16_t>(p[0] | (p[1] << 8))) / 32768.0f;
    case 24: {
      std::int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
      // Extends the sign of a 24-bit value: 0xFFFFFF is 16777215, and taking away 16777216 leaves
      // -1.
      if (v & 0x800000) v -= 0x1000000;
      return static_cast<float>(v) / 8388608.0f;
    }
    case 32: {
      float f = 0.0f;
      std::memcpy(&f, p, 4);
      return f;
    }
    default:
      return 0.0f;
  }
}

}  // namespace

// The system and mic paths come from the manifest entry, while the third kind is built from the
// chunk index alone.
std::filesystem::path capture_file_path(const std::filesystem::path& session_root,
                                        const recording::ChunkManifest& chunk, CaptureFile file) {
  switch (file) {
    case CaptureFile::System:
      return session_store::resolve_session_path(session_root, chunk.system_wav_relative);
    case CaptureFile::Mic:
      return session_store::resolve_session_path(session_root, chunk.mic_wav_relative);
    case CaptureFile::MicLiveAec:
      break;
  }
  char index[16];
  // The width pads but does not cut: index 7 gives 0007, and 12345 keeps its five digits.
  std::snprintf(index, sizeof index, "%04u", chunk.index);
  return session_store::resolve_session_path(session_root,
                                            std::filesystem::path("chunks/" + std::string(index) + "/mic_live_aec.wav"));
}

// Also true when no chunk has been seen, so a drained pass over an empty recording can end.
bool LiveCaptureReader::all_finished() const {
  return std::ranges::all_of(m_open, [](const OpenCapture& file) { return file.finished; });
}

// Counts frames, not bytes. A file that is absent, not a WAV or at another rate gives nullopt,
// which callers can tell from a valid file of length 0.
std::optional<std::uint64_t> capture_file_length(const std::filesystem::path& path) {
  auto opened = open_wav(path);
  if (!opened) return std::nullopt;
  return opened->frames;
}

namespace {

// Appends up to `count` frames of an opened file from frame `offset`,
// mixed down to mono.
base::IoResult<std::uint64_t> read_opened_range(OpenedWav& opened, std::uint64_t offset, std::uint64_t count,
                                                std::vector<float>& buffer) {
  offset = std::min<std::uint64_t>(offset, std::numeric_limits<std::uint32_t>::max());
  // Reading at or past the end is not an error: it returns 0 and leaves the buffer as it was. The
  // test must come before the unsigned subtraction below, which would otherwise wrap.
  if (offset >= opened.frames) return 0;
  // The frame count was fixed when the file was opened, so audio appended since then waits for the
  // next opening.
  count = std::min(count, opened.frames - offset);
  opened.reader.set_position(offset * opened.frame_bytes);
  const std::uint16_t bits = opened.spec.bits_per_sample;
  const std::size_t width = bits / 8u;
  const std::uint16_t channels = opened.spec.channels;
  // The recorder's own format, converted without the general decoder.
  const bool mono16 = bits == 16 && channels == 1;
  // The block holds whole frames, so no frame is split between two reads: 6-byte frames give 10922
  // per block, or 65532 bytes. The minimum of 1 covers a frame larger than READ_BYTES.
  std::vector<std::uint8_t> bytes(std::max<std::size_t>(READ_BYTES / opened.frame_bytes, 1) * opened.frame_bytes);
  buffer.reserve(buffer.size() + static_cast<std::size_t>(count));
  std::uint64_t read = 0;
  while (read < count) {
    const std::uint64_t wanted = std::min<std::uint64_t>((count - read) * opened.frame_bytes, bytes.size());
    auto got = opened.reader.read_full(std::span(bytes).first(static_cast<std::size_t>(wanted)));
    if (!got) return std::unexpected(std::move(got).error());
    const std::size_t whole = *got / opened.frame_bytes;
    if (mono16) {
      const std::size_t at = buffer.size();
      buffer.resize(at + whole);
      float* out = buffer.data() + at;
      for (std::size_t f = 0; f < whole; ++f) {
        std::int16_t v = 0;
        std::memcpy(&v, bytes.data() + f * 2, 2);
        // 1/32768 is a power of two and exact as a float, so multiplying gives the same result as
        // the division in decode_sample.
        out[f] = static_cast<float>(v) * (1.0f / 32768.0f);
      }
    } else {
      for (std::size_t f = 0; f < whole; ++f) {
        const std::uint8_t* p = bytes.data() + f * opened.frame_bytes;
        float sum = 0.0f;
        for (std::uint16_t c = 0; c < channels; ++c, p += width) sum += decode_sample(p, bits);
        // Channels are averaged, so the mix stays in the range of its inputs: 0.5 and -0.25 give
        // 0.125.
        buffer.push_back(channels == 1 ? sum : sum / static_cast<float>(channels));
      }
    }
    read += whole;
    // A short read means the data ended early. The returned count can therefore be smaller than
    // the one asked for.
    if (*got < wanted) break;
  }
  return read;
}

}  // namespace

// Opens the file anew for each call and appends to the buffer without clearing it, so earlier
// contents stay in front.
base::IoResult<std::uint64_t> read_capture_range(const std::filesystem::path& path, std::uint64_t offset,
                                                 std::uint64_t count, std::vector<float>& buffer) {
  auto opened = open_wav(path);
  if (!opened) return std::unexpected(std::move(opened).error());
  return read_opened_range(*opened, offset, count, buffer);
}

base::IoResult<void> read_live_capture(LiveCaptureReader& reader, bool drain,
                                       const std::function<void(const CaptureEvent&)>& consumer) {
  const std::filesystem::path manifest_path = reader.m_root / "manifest.json";
  auto stamp = manifest_stamp(manifest_path);
  if (!stamp) return std::unexpected(std::move(stamp).error());
  // The stamp is taken before the text is read. If the manifest is replaced in between, the older
  // stamp is stored and the next poll parses again. It is stored only after a successful parse, so
  // a failed one is retried as well.
  if (!reader.m_stamp || *reader.m_stamp != *stamp) {
    auto text = sealfile::read_session_file_text(manifest_path);
    if (!text) return std::unexpected(std::move(text).error());
    auto manifest = recording::parse_session_manifest(*text);
    if (!manifest) {
      return std::unexpected(base::IoError::custom(std::errc::invalid_argument, manifest.error().to_string()));
    }
    reader.m_chunks = std::move(manifest->chunks);
    std::ranges::stable_sort(reader.m_chunks, {}, &recording::ChunkManifest::index);
    reader.m_stamp = *stamp;
    ++reader.m_parses;
  }
  for (const auto& chunk : reader.m_chunks) {
    // An index is added once and keeps the path it got then. Its entry stays, with its read
    // position, even if a later manifest no longer lists the chunk.
    const bool known = std::ranges::any_of(reader.m_open, [&](const OpenCapture& f) { return f.chunk_index == chunk.index; });
    if (!known) {
      reader.m_open.push_back(OpenCapture{.path = capture_file_path(reader.m_root, chunk, reader.m_file),
                                          .chunk_index = chunk.index});
    }
  }
  // A chunk that turns up late can have a lower index than those already open, and the running
  // offset below is right only in index order.
  std::ranges::stable_sort(reader.m_open, {}, &OpenCapture::chunk_index);

  std::uint64_t running_ms = 0;
  for (std::size_t at = 0; at < reader.m_open.size(); ++at) {
    OpenCapture& file = reader.m_open[at];
    // Limits the sum before narrowing it, so a very long recording stays at the top value instead
    // of wrapping to a small offset.
    const auto offset_ms = static_cast<std::uint32_t>(std::min<std::uint64_t>(running_ms, 4294967295ULL));
    const auto in_manifest = std::ranges::find(reader.m_chunks, file.chunk_index, &recording::ChunkManifest::index);
    const bool listed = in_manifest != reader.m_chunks.end();
    // The chunk's length on disk matters only for where the next chunk
    // starts and once the chunk is complete. It is not counted for the
    // last chunk while it is being written: counting opens both of its
    // files at every poll, and warns each time that their sealed streams
    // are not finished yet.
    std::optional<std::uint64_t> counted;
    // Prefers the length stored when the chunk finished, then counts at most once per poll. A
    // chunk absent from the manifest, or one that cannot be counted, adds 0 to the offsets after
    // it.
    const auto length = [&]() -> std::uint64_t {
      if (file.chunk_length) return *file.chunk_length;
      if (!listed) return 0;
      if (!counted) counted = session_store::chunk_sample_count(reader.m_root, *in_manifest).value_or(0);
      return *counted;
    };
    const bool last = at + 1 == reader.m_open.size();
    const bool ended = listed && in_manifest->ended_at_unix_seconds.has_value();
    const bool later_chunk =
        std::ranges::any_of(reader.m_chunks, [&](const auto& chunk) { return chunk.index > file.chunk_index; });

    if (file.finished) {
      if (!file.chunk_length) file.chunk_length = length();
      running_ms += length() * 1000 / LIVE_SAMPLE_RATE;
      continue;
    }
    bool complete = false;
    // One opening per poll gives the length and the new samples.
    if (auto opened = open_wav(file.path); !opened) {
      // While recording, a file that does not open is simply tried again at the next poll. On a
      // drain there is no next chance, so the chunk ends at the position reached and still gets
      // its end event.
      if (drain) {
        file.last_length = file.position;
        complete = true;
      }
    } else {
      const std::uint64_t n = opened->frames;
      while (file.position < n) {
        const std::uint64_t want = std::min(n - file.position, MAX_BLOCK_SAMPLES);
        reader.m_buffer.clear();
        auto got = read_opened_range(*opened, file.position, want, reader.m_buffer);
        if (!got) return std::unexpected(std::move(got).error());
        // Without this exit, a file that yields no frames despite its stated length would keep the
        // loop running forever.
        if (*got == 0) break;
        consumer(CaptureEvent{.samples = reader.m_buffer,
                              .start = file.position,
                              .chunk_index = file.chunk_index,
                              .chunk_offset_ms = offset_ms});
        // The position moves only after the consumer has had the block. If a later read fails, the
        // next poll resumes behind the last delivered block.
        file.position += *got;
      }
      const std::uint64_t prev = file.last_length;
      const bool was_seen = file.seen;
      file.seen = true;
      file.last_length = n;
      // Outside a drain, a chunk ends only when two successive openings show the same length and
      // the recording has moved on. With a later chunk present, 48000 frames at one poll and 48000
      // at the next finish it, while 50000 at the second means one more poll. The seen mark keeps
      // a first opening from matching the initial length.
      complete = drain || (was_seen && (later_chunk || ended) && n == prev && file.position >= n);
    }
    if (complete) {
      file.finished = true;
      file.chunk_length = length();
      // The end event's start is the number of frames delivered for this chunk, which the live
      // diarize pass uses as the chunk's length.
      consumer(CaptureEvent{.end_of_chunk = true,
                            .start = file.position,
                            .chunk_index = file.chunk_index,
                            .chunk_offset_ms = offset_ms});
    }
    // Nothing follows the last chunk, so its length is left out until it is finished.
    if (!last || file.finished) running_ms += length() * 1000 / LIVE_SAMPLE_RATE;
  }
  return {};
}

base::IoResult<void> PlainCapture::read(bool drain, const SampleConsumer& consumer) {
  return read_live_capture(m_reader, drain, [&](const CaptureEvent& event) {
    if (!event.end_of_chunk) consumer(SampleBlock{event.samples, event.start, event.chunk_offset_ms});
  });
}

// While the check says no, this returns success without touching the reader. Positions stand
// still, so the held-back audio is delivered once the answer turns to yes, or on a drain.
base::IoResult<void> GatedCapture::read(bool drain, const SampleConsumer& consumer) {
  auto plain = [&] {
    return read_live_capture(m_reader, drain, [&](const CaptureEvent& event) {
      if (!event.end_of_chunk) consumer(SampleBlock{event.samples, event.start, event.chunk_offset_ms});
    });
  };
  // A drain passes the gate without asking, so audio held back until then still reaches the
  // consumer.
  if (drain) return plain();
  const auto now = m_clock();
  // A clock that went backwards counts as a recent check.
  if (m_last_check && now - *m_last_check < std::chrono::seconds(2)) {
    if (!m_last_answer) return {};
    return plain();
  }
  m_last_answer = m_check();
  m_last_check = now;
  if (!m_last_answer) return {};
  return plain();
}

}  // namespace tavik::live_names
