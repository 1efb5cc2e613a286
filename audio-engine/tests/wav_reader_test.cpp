// The WAV reader over bytes in memory (every format and every refusal) and
// over files as the session file access stores them, plain and sealed.

#include "tavik/audio_engine/wav_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"

namespace tavik::audio_engine {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low byte first, the order RIFF uses for its integers: 1000 is 0x03E8 and goes out as
// E8 03.
void put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Copies exactly four characters, so a shorter name needs its padding, as in "fmt " with the
// trailing space.
void put_tag(Bytes& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

// The defaults describe 16 kHz mono 16-bit PCM. Nothing derives one field from another, which lets
// a test write a contradictory chunk; a valid stereo 16-bit file must therefore set both channels
// to 2 and block_align to 4.
struct FmtChunk {
  std::uint16_t code = 1;
  std::uint16_t channels = 1;
  std::uint32_t rate = 16000;
  std::uint16_t block_align = 2;
  std::uint16_t bits = 16;
  std::uint16_t extensible_code = 0;  // set: an extensible chunk carrying this code
};

// The declared size has to match the bytes written below: 16 for the plain fields, and 40 once the
// extensible part adds its 2-byte length and the 22 bytes that length announces (2 for the valid
// bits, 4 for the channel mask, 16 for the sub-format).
void put_fmt(Bytes& out, const FmtChunk& f) {
  put_tag(out, "fmt ");
  put32(out, f.extensible_code ? 40 : 16);
  put16(out, f.extensible_code ? 0xFFFE : f.code);
  put16(out, f.channels);
  put32(out, f.rate);
  put32(out, f.rate * f.block_align);
  put16(out, f.block_align);
  put16(out, f.bits);
  if (f.extensible_code) {
    put16(out, 22);
    put16(out, f.bits);
    put32(out, 0);
    // The sub-format starts with the format code, and the 14 bytes after it are filler. The
    // extensible cases expect success, so they hold only while the reader takes the code from
    // these two bytes and ignores the rest.
    put16(out, f.extensible_code);
    for (int i = 0; i < 14; ++i) out.push_back(0x11);
  }
}

// A RIFF file: the fmt chunk, then a data chunk declaring `declared` bytes
// followed by the sample bytes given (which may be fewer).
Bytes wav(const FmtChunk& f, const Bytes& data, std::optional<std::uint32_t> declared = std::nullopt) {
  Bytes out;
  put_tag(out, "RIFF");
  // The RIFF size stays zero in files that are expected to open, so these tests also require a
  // reader that does not depend on this field.
  put32(out, 0);
  put_tag(out, "WAVE");
  put_fmt(out, f);
  put_tag(out, "data");
  // Without an explicit value the declared length is the real one. A larger value imitates a file
  // cut short, a smaller one a file with bytes after its samples.
  put32(out, declared.value_or(static_cast<std::uint32_t>(data.size())));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A source that owns its bytes, so a reader may outlive the bytes it was
// opened on.
class OwnedSource final : public WavByteSource {
 public:
  // The inner source is built from the member, because the parameter is already empty after the
  // move. Members are initialised in declaration order, so m_bytes must stay declared before
  // m_inner.
  explicit OwnedSource(Bytes bytes) : m_bytes(std::move(bytes)), m_inner(wav_memory_source(m_bytes)) {}
  base::IoResult<std::size_t> read(std::span<std::uint8_t> buffer) override { return m_inner->read(buffer); }

 private:
  Bytes m_bytes;
  std::unique_ptr<WavByteSource> m_inner;
};

WavResult<WavReader> open_bytes(Bytes bytes) {
  return WavReader::open(std::make_unique<OwnedSource>(std::move(bytes)));
}

// Collects samples until the reader returns an empty optional, which marks the end. A read error
// is recorded as a test failure and also ends the loop, so a broken reader cannot keep it running;
// the samples read so far are returned.
std::vector<std::int32_t> all_i32(WavReader& reader) {
  std::vector<std::int32_t> out;
  while (true) {
    auto sample = reader.next_i32();
    EXPECT_TRUE(sample.has_value()) << sample.error().to_string();
    if (!sample || !*sample) return out;
    out.push_back(**sample);
  }
}

TEST(WavReader, ReadsEveryIntegerWidthWithItsSign) {
  struct Case {
    FmtChunk fmt;
    Bytes data;
    std::vector<std::int32_t> expected;
  };
  // The expected values follow from little-endian two's complement. E8 03 is 1000, and 17 FC is
  // 0xFC17 = 64535, less 65536 gives -1001. In 24 bits, 00 00 80 is 0x800000 = -8388608, and 01 00
  // 80 is one above that.
  const std::vector<Case> cases = {
      // 8-bit samples are unsigned: 0 is the most negative, 128 silence.
      {{.block_align = 1, .bits = 8}, {0, 128, 255}, {-128, 0, 127}},
      {{.channels = 2, .block_align = 4, .bits = 16}, {0xE8, 0x03, 0x17, 0xFC}, {1000, -1001}},
      {{.block_align = 3, .bits = 24}, {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80}, {-1, -8388608}},
      {{.block_align = 4, .bits = 32}, {0x00, 0x00, 0x00, 0x80, 0x01, 0, 0, 0}, {INT32_MIN, 1}},
      {{.block_align = 3, .bits = 24, .extensible_code = 1}, {0x01, 0x00, 0x80}, {-8388607}},
  };
  for (const Case& c : cases) {
    auto reader = open_bytes(wav(c.fmt, c.data));
    ASSERT_TRUE(reader) << reader.error().to_string();
    EXPECT_EQ(reader->format().sample_format, WavSampleFormat::Int);
    EXPECT_EQ(reader->format().bits_per_sample, c.fmt.bits);
    // Samples are counted over all channels: the stereo case holds one frame but two samples.
    EXPECT_EQ(reader->sample_count(), c.expected.size());
    EXPECT_EQ(all_i32(*reader), c.expected) << "bits " << c.fmt.bits;
  }
}

TEST(WavReader, ReadsFloatSamplesPlainAndExtensible) {
  Bytes data;
  for (float v : {1.0f, -0.5f}) {
    std::uint32_t raw = 0;
    // Copies the bit pattern, not the numeric value, so put32 stores the IEEE 754 bytes: 1.0f is
    // 0x3F800000 and becomes 00 00 80 3F.
    std::memcpy(&raw, &v, 4);
    put32(data, raw);
  }
  for (const FmtChunk& fmt : {FmtChunk{.code = 3, .block_align = 4, .bits = 32},
                              FmtChunk{.block_align = 4, .bits = 32, .extensible_code = 3}}) {
    auto reader = open_bytes(wav(fmt, data));
    ASSERT_TRUE(reader) << reader.error().to_string();
    EXPECT_EQ(reader->format().sample_format, WavSampleFormat::Float);
    EXPECT_EQ(reader->next_f32().value(), 1.0f);
    EXPECT_EQ(reader->next_f32().value(), -0.5f);
    // The end of the data is a successful result holding no sample, which keeps it distinct from a
    // read error.
    EXPECT_EQ(reader->next_f32().value(), std::nullopt);
  }
}

TEST(WavReader, SkipsOtherChunksWithTheirPadByteAndCountsFramesFromTheHeader) {
  Bytes out;
  put_tag(out, "RIFF");
  put32(out, 0);
  put_tag(out, "WAVE");
  put_tag(out, "LIST");
  // The declared size leaves out the pad byte, so 3 bytes are declared and 4 are stored. A reader
  // that skipped only 3 would start the next tag on the zero byte and miss the fmt chunk.
  put32(out, 3);  // odd: one pad byte follows
  out.insert(out.end(), {'a', 'b', 'c', 0});
  put_fmt(out, {.channels = 2, .rate = 48000, .block_align = 4, .bits = 16});
  put_tag(out, "data");
  put32(out, 8);
  out.insert(out.end(), {1, 0, 2, 0, 3, 0, 4, 0});
  auto reader = open_bytes(out);
  ASSERT_TRUE(reader) << reader.error().to_string();
  EXPECT_EQ(reader->format(), (WavFormat{.channels = 2,
                                         .sample_rate = 48000,
                                         .bits_per_sample = 16,
                                         .sample_format = WavSampleFormat::Int,
                                         .bytes_per_sample = 2}));
  // Eight data bytes at 2 bytes a sample make 4 samples, and at 2 channels 2 frames.
  EXPECT_EQ(reader->sample_count(), 4u);
  EXPECT_EQ(reader->frame_count(), 2u);
  EXPECT_EQ(all_i32(*reader), (std::vector<std::int32_t>{1, 2, 3, 4}));
}

TEST(WavReader, RefusesWhatIsNoWellFormedWav) {
  Bytes no_fmt;
  put_tag(no_fmt, "RIFF");
  put32(no_fmt, 0);
  put_tag(no_fmt, "WAVE");
  put_tag(no_fmt, "data");
  put32(no_fmt, 0);
  // The chunk declares 14 bytes and the resize supplies all 14, so the refusal comes from the
  // declared size and not from running out of input.
  Bytes short_fmt = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 14, 0, 0, 0};
  short_fmt.resize(short_fmt.size() + 14);
  Bytes only_fmt = wav({}, {});
  // With no samples the file ends in that 8-byte header, so the cut leaves 44 - 8 = 36 bytes
  // ending exactly after the fmt chunk. Running out there is reported as a missing data chunk,
  // while an empty input is an Io error.
  only_fmt.resize(only_fmt.size() - 8);  // the data chunk's header cut off

  struct Case {
    const char* name;
    Bytes bytes;
    WavError::Kind kind;
    std::string text;
  };
  // Each of these must fail in open, before a sample is asked for. Three bytes are one and a half
  // 16-bit samples; two bytes are a whole sample but only half of a 4-byte stereo frame. A code
  // the reader cannot decode gives Unsupported instead of Format, since the file itself is well
  // formed.
  const std::vector<Case> cases = {
      {"empty", {}, WavError::Kind::Io, "unexpected end of file"},
      {"not riff", Bytes(44, 'x'), WavError::Kind::Format, "malformed WAV file: no RIFF tag found"},
      {"not wave",
       {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '},
       WavError::Kind::Format,
       "malformed WAV file: no WAVE tag found"},
      {"data first", no_fmt, WavError::Kind::Format, "malformed WAV file: the data chunk comes before the fmt chunk"},
      {"short fmt", short_fmt, WavError::Kind::Format, "malformed WAV file: the fmt chunk is shorter than 16 bytes"},
      {"no data", only_fmt, WavError::Kind::Format, "malformed WAV file: no data chunk found"},
      {"no channels", wav({.channels = 0}, {}), WavError::Kind::Format,
       "malformed WAV file: the number of channels is zero"},
      {"block too small", wav({.block_align = 1, .bits = 16}, {}), WavError::Kind::Format,
       "malformed WAV file: the block size does not hold the bits per sample"},
      {"half a sample", wav({}, {1, 2, 3}), WavError::Kind::Format,
       "malformed WAV file: the data length is not a whole number of samples"},
      {"half a frame", wav({.channels = 2, .block_align = 4}, {1, 2}), WavError::Kind::Format,
       "malformed WAV file: the data length is not a whole number of frames"},
      {"adpcm", wav({.code = 2}, {}), WavError::Kind::Unsupported, "the WAV format of the file is not supported"},
  };
  for (const Case& c : cases) {
    auto reader = open_bytes(c.bytes);
    ASSERT_FALSE(reader) << c.name;
    EXPECT_EQ(reader.error().kind(), c.kind) << c.name;
    EXPECT_EQ(reader.error().to_string(), c.text) << c.name;
  }
}

TEST(WavReader, ADataChunkCutShortReadsUpToItsEnd) {
  // Ten samples declared, four present, and half of a fifth.
  auto reader = open_bytes(wav({}, {1, 0, 2, 0, 3, 0, 4, 0}, 20));
  ASSERT_TRUE(reader);
  // The count comes from the declared 20 bytes, not from the bytes present, so a caller can meet
  // an error before reaching it.
  EXPECT_EQ(reader->sample_count(), 10u);
  for (std::int16_t expected = 1; expected <= 4; ++expected) EXPECT_EQ(reader->next_i16().value(), expected);
  auto past = reader->next_i16();
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().to_string(), "unexpected end of file");
  // The failed read does not count: only the four samples handed out do.
  EXPECT_EQ(reader->samples_read(), 4u);

  // Three of four declared bytes are present: 01 00 is the sample 1, and the lone 9 is the start
  // of another. Running out inside a sample has its own error kind, apart from running out between
  // two.
  auto torn = open_bytes(wav({}, {1, 0, 9}, 4));
  ASSERT_TRUE(torn);
  EXPECT_EQ(torn->next_i16().value(), 1);
  auto half = torn->next_i16();
  ASSERT_FALSE(half);
  EXPECT_EQ(half.error().kind(), WavError::Kind::UnfinishedSample);
}

TEST(WavReader, ReadsNothingPastTheDeclaredSamples) {
  // Two bytes are declared and four present. The 8 must not come out as a sample, since bytes
  // behind the declared length do not belong to the data chunk.
  Bytes bytes = wav({}, {7, 0, 8, 0}, 2);
  auto reader = open_bytes(bytes);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->next_i16().value(), 7);
  EXPECT_EQ(reader->next_i16().value(), std::nullopt);
}

TEST(WavReader, SamplesReadAsAnotherTypeAreRefused) {
  auto i24 = open_bytes(wav({.block_align = 3, .bits = 24}, {0, 0, 0}));
  ASSERT_TRUE(i24);
  // The refusal depends on the width of the format, not on the value: the sample here is 0 and
  // would fit into 16 bits.
  EXPECT_EQ(i24->next_i16().error().kind(), WavError::Kind::TooWide);
  EXPECT_EQ(i24->next_f32().error().kind(), WavError::Kind::SampleFormatMismatch);
  auto f32 = open_bytes(wav({.code = 3, .block_align = 4, .bits = 32}, {0, 0, 0, 0}));
  ASSERT_TRUE(f32);
  EXPECT_EQ(f32->next_i32().error().kind(), WavError::Kind::SampleFormatMismatch);
  // A 64-bit float file opens and can be counted; the refusal comes only when a sample is read.
  auto f64 = open_bytes(wav({.code = 3, .block_align = 8, .bits = 64}, Bytes(8, 0)));
  ASSERT_TRUE(f64);
  EXPECT_EQ(f64->frame_count(), 1u);  // counted, not decoded
  EXPECT_EQ(f64->next_f32().error().kind(), WavError::Kind::Unsupported);
}

TEST(WavReader, ManySamplesReadAcrossRefills) {
  Bytes data;
  // 100'001 samples are 200'002 bytes. The values wrap at 16 bits (9363 * 7 = 65541 becomes 5)
  // and, 7 being odd, repeat only after 65536 samples, so a block lost or read twice shows up as a
  // mismatch.
  for (std::uint32_t i = 0; i < 100'001; ++i) put16(data, static_cast<std::uint16_t>(i * 7));
  auto reader = open_bytes(wav({}, data));
  ASSERT_TRUE(reader);
  std::uint32_t count = 0;
  // The condition tests the optional and not the number in it, so the first sample, which is 0,
  // does not end the loop.
  while (auto sample = reader->next_i16().value()) {
    ASSERT_EQ(static_cast<std::uint16_t>(*sample), static_cast<std::uint16_t>(count * 7));
    ++count;
  }
  EXPECT_EQ(count, 100'001u);
}

// m_folder is initialised from m_profile and so must stay declared after it. The constructor body
// runs when both exist and creates the chunks folder the sealed tests write into.
class WavFileTest : public ::testing::Test {
 protected:
  WavFileTest() { std::filesystem::create_directories(m_folder / "chunks"); }
  sealfile::testing::SealedProfile m_profile;
  std::filesystem::path m_folder = m_profile.sessions() / "tavik-100";
};

TEST_F(WavFileTest, APlainFileReadsAsStored) {
  const Bytes bytes = wav({}, {5, 0, 6, 0});
  const auto path = m_profile / "outside.wav";
  // The stream is a temporary, closed at the end of this statement, so the bytes have reached the
  // file before it is opened for reading.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto reader = open_wav_file(path);
  ASSERT_TRUE(reader) << reader.error().to_string();
  EXPECT_FALSE(reader->unfinished_stream());
  EXPECT_EQ(reader->next_i16().value(), 5);
  EXPECT_EQ(reader->next_i16().value(), 6);
}

TEST_F(WavFileTest, ASealedWavStreamReadsThroughItsParameters) {
  const auto path = m_folder / "chunks" / "mic.wav";
  auto writer = sealfile::create_session_audio_file(path, path, sealfile::WavSpec{16000, 1, 16});
  ASSERT_TRUE(writer) << writer.error().to_string();
  Bytes samples;
  for (int i = 0; i < 20000; ++i) put16(samples, static_cast<std::uint16_t>(i));
  ASSERT_TRUE(writer->write(samples));
  // Finishing is what makes the stream read as complete; compare the test below, where
  // close_unfinished leaves it flagged.
  ASSERT_TRUE(std::move(*writer).finish());
  // The stored content is the 40'000 sample bytes alone, with no WAV header in front. The format
  // checked below therefore has to come from the WavSpec given at creation.
  EXPECT_EQ(sealfile::read_session_file(path).value().size(), samples.size());

  auto reader = open_wav_file(path);
  ASSERT_TRUE(reader) << reader.error().to_string();
  EXPECT_FALSE(reader->unfinished_stream());
  EXPECT_EQ(reader->format().sample_rate, 16000u);
  EXPECT_EQ(reader->frame_count(), 20000u);
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(reader->next_i16().value(), static_cast<std::int16_t>(i));
}

TEST_F(WavFileTest, AnUnfinishedSealedStreamIsFlaggedAndReadsItsWholeSegments) {
  const auto path = m_folder / "chunks" / "system.wav";
  auto writer = sealfile::create_session_audio_file(path, path, sealfile::WavSpec{16000, 1, 16});
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write(Bytes(40000, 1)));
  std::move(*writer).close_unfinished();  // a writer that died: two whole segments and a torn tail
  auto reader = open_wav_file(path);
  ASSERT_TRUE(reader) << reader.error().to_string();
  EXPECT_TRUE(reader->unfinished_stream());
  // 40'000 bytes are two segments of 16384 and a tail of 7232. The tail is not counted, which
  // leaves 32768 bytes.
  EXPECT_EQ(reader->data_length(), 2u * 16384);
}

TEST_F(WavFileTest, FailuresNameTheFile) {
  const auto missing = m_folder / "chunks" / "none.wav";
  auto reader = open_wav_file(missing);
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error().to_string(), "wav " + missing.string() + ": No such file or directory (os error 2)");

  const auto lines = m_folder / "live.jsonl";
  auto appender = sealfile::open_line_appender(lines);
  ASSERT_TRUE(appender);
  // One line is really appended, so the file is a valid sealed one of the wrong kind, and the
  // error is about the kind and not about empty content.
  ASSERT_TRUE(sealfile::append_sealed_line(*appender, std::string_view("{}")));
  auto not_stream = open_wav_file(lines);
  ASSERT_FALSE(not_stream);
  EXPECT_EQ(not_stream.error().to_string(), "wav " + lines.string() + ": not a stream: " + lines.string());

  const auto text = m_profile / "text.wav";
  // The text is 40 bytes long, enough for the tag check to be reached; a much shorter file could
  // end in an end-of-file error instead.
  std::ofstream(text) << "hello, not audio at all, but long enough";
  EXPECT_EQ(open_wav_file(text).error().to_string(),
            "wav " + text.string() + ": malformed WAV file: no RIFF tag found");
}

}  // namespace
}  // namespace tavik::audio_engine
