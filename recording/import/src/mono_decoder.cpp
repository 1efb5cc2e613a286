/*
 * Decodes an audio source to mono block by block and, for imports, resamples it to 16 kHz and
 * passes it to a sink. Ogg Opus is recognised first and takes a separate reader; other sources are
 * opened by MonoDecoder, which feeds FFmpeg through its own read and seek callbacks. Opening
 * checks container, codec, rate, channels and declared length before any block is asked for. Then
 * next() is called until it returns false, each call pulling packets, decoding, trimming and
 * averaging the channels. Limits on length and on input without audio are kept as running counts
 * in the decoder's state.
 */
#include "mono_decoder.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <sstream>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libswresample/swresample.h>
}

#include <fmt/format.h>

#include "ogg_opus_import.h"
#include "tavik/audio_engine/resampler16k.h"
#include "tavik/base/ascii_case.h"
#include "tavik/base/try.h"
#include "tavik/compress/opus_format.h"

namespace tavik::audio_import {
namespace {

constexpr int IO_BUFFER_BYTES = 64 * 1024;
// Input read after the container was opened without the decoder giving a
// single sample. A demuxer that finds no frame in a file (a large file of
// zeros or junk named .mp3) keeps what it reads in one growing packet, so
// without this bound such a file would be held in memory whole.
constexpr std::uint64_t MAX_BYTES_WITHOUT_AUDIO = 16ull * 1024 * 1024;
// The demuxers that read the containers imports take. Anything else, even
// a format FFmpeg knows, is refused.
constexpr const char* FORMAT_WHITELIST = "wav,mov,aac,mp3,flac,ogg";

std::string av_text(int code) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
  av_strerror(code, text.data(), text.size());
  return text.data();
}

// The container whitelist alone is not enough, since a container such as MP4 can carry many
// codecs. This list is the second gate, checked once the audio stream is known.
bool codec_allowed(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S8:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_S32BE:
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F32BE:
    case AV_CODEC_ID_PCM_F64LE:
    case AV_CODEC_ID_PCM_F64BE:
    case AV_CODEC_ID_PCM_ALAW:
    case AV_CODEC_ID_PCM_MULAW:
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_FLAC:
    // Opus is not among them: an Ogg Opus file goes to the app's own
    // reader (ogg_opus_import.h), and FFmpeg never decodes Opus here.
    case AV_CODEC_ID_VORBIS: return true;
    default: return false;
  }
}

}  // namespace

// Reads blank-separated hexadecimal fields: the second is the samples to drop at the start, the
// fourth the true length. "0 840 1C0 AC44" gives a delay of 2112 and a length of 44100. Fewer than
// four fields, or one that is not hexadecimal, gives nothing.
std::optional<Priming> parse_itunsmpb(std::string_view value) {
  std::istringstream in{std::string(value)};
  std::vector<std::uint64_t> fields;
  std::string token;
  while (in >> token) {
    // Sixteen hexadecimal digits fill exactly 64 bits, so with this bound and the digit check the
    // conversion below cannot throw.
    if (token.size() > 16 ||
        !std::all_of(token.begin(), token.end(), [](unsigned char c) { return std::isxdigit(c); })) {
      return std::nullopt;
    }
    fields.push_back(std::stoull(token, nullptr, 16));
  }
  if (fields.size() < 4) return std::nullopt;
  Priming priming{fields[1], std::nullopt};
  // A zero length is taken as not stated; kept as a number it would cut off the whole recording.
  if (fields[3] != 0) priming.length = fields[3];
  return priming;
}

ImportError too_long_error(std::uint64_t max_seconds) {
  // Whole hours are named as hours: 28800 gives "8 hours", while 5400 gives "5400 seconds".
  return max_seconds % 3600 == 0
             ? ImportError::decode(fmt::format("the audio is longer than {} hours", max_seconds / 3600))
             : ImportError::decode(fmt::format("the audio is longer than {} seconds", max_seconds));
}

namespace {

bool is_itunsmpb_key(std::string_view key) {
  constexpr std::string_view NAME = "iTunSMPB";
  // Some tags put a prefix and a colon before the name. "comment:iTunSMPB" matches, "myiTunSMPB"
  // does not.
  return key == NAME || (key.size() > NAME.size() && key.ends_with(NAME) && key[key.size() - NAME.size() - 1] == ':');
}

// The container's tags are searched before the stream's, and the first matching key settles the
// matter: if its value cannot be parsed, the default priming is used and the search stops.
Priming aac_priming(const AVFormatContext* format, const AVStream* stream) {
  for (const AVDictionary* metadata : {format->metadata, stream->metadata}) {
    const AVDictionaryEntry* entry = nullptr;
    // An empty key with the ignore-suffix flag matches every entry, so this walks the whole
    // dictionary; passing the previous entry back moves to the next.
    while ((entry = av_dict_get(metadata, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
      if (!is_itunsmpb_key(entry->key)) continue;
      if (auto parsed = parse_itunsmpb(entry->value)) return *parsed;
      return {};
    }
  }
  return {};
}

// Keeps the hint to a plain extension so it cannot steer FFmpeg anywhere
// but to the probe's extension match.
std::string probe_name(const std::optional<std::string>& hint) {
  std::string name = "import";
  // A hint of "m4a" gives "import.m4a". One that is empty, longer than 16 characters or not plain
  // letters and digits leaves the bare name, so the probe has the content alone to go by.
  if (!hint || hint->empty() || hint->size() > 16) return name;
  if (!std::all_of(hint->begin(), hint->end(), base::is_ascii_alnum)) return name;
  return name + "." + *hint;
}

ImportError too_long(std::uint64_t max_seconds) { return too_long_error(max_seconds); }

int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

}  // namespace

// Owns the input and all FFmpeg objects of one decoder. FFmpeg's input context keeps this object's
// address for its callbacks, so it must stay in place on the heap; moving a MonoDecoder moves only
// the pointer to it.
struct MonoDecoder::Impl {
  ImportSource source;
  // The offset of the next byte to read. It is kept for files too, because a relative seek is
  // worked out from it.
  std::uint64_t position = 0;
  std::uint64_t size = 0;

  AVFormatContext* format = nullptr;
  AVIOContext* avio = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream_index = -1;
  std::uint32_t rate = 16000;

  // What the converter is set up for.
  int swr_format = -1;
  int swr_channels = 0;
  std::vector<float> interleaved;

  // Both trims count samples per channel at the source's rate. No value in remaining means that
  // the end is not cut.
  std::uint64_t to_skip = 0;
  std::optional<std::uint64_t> remaining;
  // Counts what the decoder gave before trimming, so dropped priming also counts towards the
  // length limit.
  std::uint64_t decoded = 0;
  std::uint64_t max_seconds = MAX_SOURCE_SECONDS;
  std::uint64_t max_decoded = 0;
  bool draining = false;
  bool finished = false;
  // Set once the container's header is read: from then on the input read
  // without a decoded sample is counted, and reading stops past the bound.
  bool counting = false;
  std::uint64_t bytes_without_audio = 0;
  bool starved = false;

  // Also runs for a half-built decoder when opening fails, where some pointers are still null. The
  // format context is closed before the input context it reads through. With custom input FFmpeg
  // leaves that context to its owner, and the buffer is freed through it because FFmpeg may have
  // replaced the one first allocated.
  ~Impl() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&swr);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    if (avio != nullptr) {
      av_freep(&avio->buffer);
      avio_context_free(&avio);
    }
  }

  static int read(void* opaque, std::uint8_t* buffer, int size) {
    auto* self = static_cast<Impl*>(opaque);
    // Checked before reading, so the count can pass the bound by at most one read. The flag tells
    // the callers why reading stopped, since FFmpeg may not pass this error code on unchanged.
    if (self->counting && self->bytes_without_audio >= MAX_BYTES_WITHOUT_AUDIO) {
      self->starved = true;
      return AVERROR(EIO);
    }
    std::size_t got = 0;
    if (self->source.file) {
      auto read = self->source.file->read_some({buffer, static_cast<std::size_t>(size)});
      // An error without a system code becomes EIO; a code of zero would look like a read of no
      // bytes instead of a failure.
      if (!read) return AVERROR(read.error().os_error() != 0 ? read.error().os_error() : EIO);
      got = *read;
    } else {
      const std::size_t left =
          self->source.bytes.size() - std::min<std::size_t>(self->position, self->source.bytes.size());
      got = std::min<std::size_t>(left, static_cast<std::size_t>(size));
      std::memcpy(buffer, self->source.bytes.data() + self->position, got);
    }
    // The end of input has to be reported with this code, as FFmpeg does not accept zero bytes as
    // the end.
    if (got == 0) return AVERROR_EOF;
    self->position += got;
    if (self->counting) self->bytes_without_audio += got;
    return static_cast<int>(got);
  }

  // Serves FFmpeg's seeks for both kinds of input. A target past the end is accepted for bytes in
  // memory, and the next read then finds nothing left and reports the end.
  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<Impl*>(opaque);
    whence &= ~AVSEEK_FORCE;
    // This request asks only for the total size and must not move the position.
    if (whence == AVSEEK_SIZE) return static_cast<std::int64_t>(self->size);
    std::int64_t target = offset;
    if (whence == SEEK_CUR) target += static_cast<std::int64_t>(self->position);
    if (whence == SEEK_END) target += static_cast<std::int64_t>(self->size);
    if (target < 0) return AVERROR(EINVAL);
    if (self->source.file) {
      // The file moves first, so a failed seek leaves the stored position as it was.
      if (auto moved = self->source.file->seek(static_cast<std::uint64_t>(target)); !moved) return AVERROR(EIO);
    }
    self->position = static_cast<std::uint64_t>(target);
    return target;
  }

  // Turns one decoded frame into mono floats appended to the block, after counting and trimming. A
  // block left empty is not an error: the frame may lie wholly inside the priming.
  ImportResult<void> convert(const AVFrame& decoded_frame, std::vector<float>& block) {
    const int channels = decoded_frame.ch_layout.nb_channels;
    if (channels <= 0 || static_cast<std::uint32_t>(channels) > MAX_SOURCE_CHANNELS) {
      return std::unexpected(ImportError::decode(fmt::format("unsupported channel count {}", channels)));
    }
    // The sample format or channel count can change within a stream, so the converter is built
    // again when either differs from its setup. Rate and layout are the same on both sides: it
    // only turns the decoder's format into interleaved floats, without resampling or mixing.
    if (swr == nullptr || swr_format != decoded_frame.format || swr_channels != channels) {
      swr_free(&swr);
      // swresample takes the layouts by non-const pointer but only reads them.
      auto* layout = const_cast<AVChannelLayout*>(&decoded_frame.ch_layout);
      const int rc =
          swr_alloc_set_opts2(&swr, layout, AV_SAMPLE_FMT_FLT, decoded_frame.sample_rate, layout,
                              static_cast<AVSampleFormat>(decoded_frame.format), decoded_frame.sample_rate, 0, nullptr);
      if (rc < 0 || swr_init(swr) < 0) return std::unexpected(ImportError::decode("sample conversion: " + av_text(rc)));
      swr_format = decoded_frame.format;
      swr_channels = channels;
    }
    interleaved.resize(static_cast<std::size_t>(decoded_frame.nb_samples) * static_cast<std::size_t>(channels));
    auto* out = reinterpret_cast<std::uint8_t*>(interleaved.data());
    const int converted =
        swr_convert(swr, &out, decoded_frame.nb_samples, const_cast<const std::uint8_t**>(decoded_frame.extended_data),
                    decoded_frame.nb_samples);
    if (converted < 0) return std::unexpected(ImportError::decode("sample conversion: " + av_text(converted)));

    decoded += static_cast<std::uint64_t>(converted);
    // Any decoded sample clears the count, so the bound applies to one unbroken stretch without
    // audio, not to the whole file.
    if (converted > 0) bytes_without_audio = 0;
    // A file may declare no length or a wrong one, so the limit is applied again to what really
    // comes out.
    if (decoded > max_decoded) return std::unexpected(too_long(max_seconds));
    for (int i = 0; i < converted; ++i) {
      float sum = 0.0f;
      for (int c = 0; c < channels; ++c) sum += interleaved[static_cast<std::size_t>(i * channels + c)];
      // Priming comes off before the length is counted. With 2112 to skip and frames of 1024, two
      // frames vanish, and the third loses 64 samples and gives 960.
      if (to_skip > 0) {
        --to_skip;
        continue;
      }
      if (remaining) {
        // The end is noticed at the first sample beyond the stated length. Samples already in the
        // block are still delivered, and the following call to next() reports the end.
        if (*remaining == 0) {
          finished = true;
          break;
        }
        --*remaining;
      }
      // Dividing by the channel count keeps the mix within the range of its channels: 0.5 and -0.1
      // give 0.2.
      block.push_back(sum / static_cast<float>(channels));
    }
    return {};
  }
};

MonoDecoder::MonoDecoder(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
MonoDecoder::MonoDecoder(MonoDecoder&&) noexcept = default;
MonoDecoder& MonoDecoder::operator=(MonoDecoder&&) noexcept = default;
MonoDecoder::~MonoDecoder() = default;

std::uint32_t MonoDecoder::sample_rate() const { return m_impl->rate; }

// Each early return destroys the half-built Impl, which frees whatever was allocated so far. The
// hint only helps the container probe, while max_seconds limits both the declared and the decoded
// length.
ImportResult<MonoDecoder> MonoDecoder::open(ImportSource source, const std::optional<std::string>& format_hint,
                                            std::uint64_t max_seconds) {
  auto impl = std::make_unique<Impl>();
  impl->source = std::move(source);
  if (impl->source.file) {
    auto size = impl->source.file->size();
    if (!size) return std::unexpected(ImportError::io(size.error()));
    impl->size = *size;
  } else {
    impl->size = impl->source.bytes.size();
  }

  // The buffer must come from FFmpeg's allocator, because the input context may free or replace
  // it.
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(IO_BUFFER_BYTES));
  impl->avio = avio_alloc_context(buffer, IO_BUFFER_BYTES, 0, impl.get(), &Impl::read, nullptr, &Impl::seek);
  impl->format = avformat_alloc_context();
  impl->packet = av_packet_alloc();
  impl->frame = av_frame_alloc();
  if (buffer == nullptr || impl->avio == nullptr || impl->format == nullptr || impl->packet == nullptr ||
      impl->frame == nullptr) {
    // Without an input context nothing owns the buffer yet, so it is freed here; otherwise the
    // destructor does it.
    if (impl->avio == nullptr) av_free(buffer);
    return std::unexpected(ImportError::decode("out of memory"));
  }
  impl->format->pb = impl->avio;
  impl->format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // A container must not open other files (external references, playlists).
  impl->format->io_open = &refuse_nested_open;

  AVDictionary* options = nullptr;
  av_dict_set(&options, "format_whitelist", FORMAT_WHITELIST, 0);
  // Every packet reaches the decoder; the priming is taken off here, by
  // the same rule for every AAC container.
  av_dict_set(&options, "ignore_editlist", "1", 0);
  const std::string name = probe_name(format_hint);
  // On failure FFmpeg frees the format context and sets the pointer to null, so the destructor
  // does not close it twice.
  int rc = avformat_open_input(&impl->format, name.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (rc < 0) return std::unexpected(ImportError::decode(av_text(rc)));
  // Looking for the streams reads packets too, and it is where a file
  // without any frame would be read whole.
  impl->counting = true;
  rc = avformat_find_stream_info(impl->format, nullptr);
  // Starvation is tested before the return code, because stream detection can stop on the refused
  // read and still report success or some other error.
  if (impl->starved) return std::unexpected(ImportError::no_audio());
  if (rc < 0) return std::unexpected(ImportError::decode(av_text(rc)));

  const AVStream* stream = nullptr;
  for (unsigned i = 0; i < impl->format->nb_streams; ++i) {
    const AVStream* candidate = impl->format->streams[i];
    // The first audio stream with a known codec wins. Cover pictures, video and further audio
    // tracks are passed over here, and their packets are dropped later.
    if (candidate->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && candidate->codecpar->codec_id != AV_CODEC_ID_NONE) {
      stream = candidate;
      impl->stream_index = static_cast<int>(i);
      break;
    }
  }
  if (stream == nullptr) return std::unexpected(ImportError::decode("no audio track"));
  const AVCodecParameters& params = *stream->codecpar;
  if (!codec_allowed(params.codec_id)) {
    return std::unexpected(
        ImportError::decode(fmt::format("unsupported codec: {}", avcodec_get_name(params.codec_id))));
  }
  // The negative case is tested first, as the cast would turn it into a huge unsigned number.
  if (params.sample_rate < 0 || static_cast<std::uint32_t>(params.sample_rate) > MAX_SOURCE_RATE_HZ) {
    return std::unexpected(ImportError::decode(fmt::format("a sample rate of {} Hz is not supported (at most {} Hz)",
                                                           params.sample_rate, MAX_SOURCE_RATE_HZ)));
  }
  impl->rate = params.sample_rate > 0 ? static_cast<std::uint32_t>(params.sample_rate) : 16000;
  if (params.ch_layout.nb_channels < 0 ||
      static_cast<std::uint32_t>(params.ch_layout.nb_channels) > MAX_SOURCE_CHANNELS) {
    return std::unexpected(ImportError::decode(
        fmt::format("{} channels are not supported (at most {})", params.ch_layout.nb_channels, MAX_SOURCE_CHANNELS)));
  }
  double declared_seconds = 0;
  // A stream's duration is in its own time base: 441000 units of 1/44100 second are 10 seconds.
  // The container's duration, in microseconds, is used only when the stream states none.
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    declared_seconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  } else if (impl->format->duration != AV_NOPTS_VALUE && impl->format->duration > 0) {
    declared_seconds = static_cast<double>(impl->format->duration) / AV_TIME_BASE;
  }
  if (declared_seconds > static_cast<double>(max_seconds)) return std::unexpected(too_long(max_seconds));
  impl->max_seconds = max_seconds;
  // The limit in samples per channel: 8 hours at 48 kHz are 28800 * 48000 = 1382400000.
  impl->max_decoded = max_seconds * impl->rate;

  const AVCodec* decoder = avcodec_find_decoder(params.codec_id);
  if (decoder == nullptr) {
    return std::unexpected(ImportError::decode(fmt::format("no decoder for {}", avcodec_get_name(params.codec_id))));
  }
  impl->codec = avcodec_alloc_context3(decoder);
  if (impl->codec == nullptr) return std::unexpected(ImportError::decode("out of memory"));
  if (rc = avcodec_parameters_to_context(impl->codec, &params); rc < 0) {
    return std::unexpected(ImportError::decode(av_text(rc)));
  }
  // The decoder hands out every sample; trimming is ours.
  impl->codec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
  // One thread: imports run beside other work on a worker thread.
  impl->codec->thread_count = 1;
  if (rc = avcodec_open2(impl->codec, decoder, nullptr); rc < 0) {
    return std::unexpected(ImportError::decode(av_text(rc)));
  }

  // For other codecs nothing is skipped and no end is set, so all their decoded samples are kept.
  if (params.codec_id == AV_CODEC_ID_AAC) {
    const Priming priming = aac_priming(impl->format, stream);
    impl->to_skip = priming.delay;
    impl->remaining = priming.length;
  }
  // Input read while looking for the streams does not count against the decoding that follows.
  impl->bytes_without_audio = 0;
  return MonoDecoder(std::move(impl));
}

// Gives the next non-empty block, or false at the end. Frames already in the decoder are taken
// first, and a new packet is read only when it asks for more. The block is cleared on entry, so
// the caller has to use or copy its contents before calling again.
ImportResult<bool> MonoDecoder::next(std::vector<float>& block) {
  Impl& impl = *m_impl;
  block.clear();
  // A frame that was trimmed away entirely leaves the block empty, and the loop goes on to the
  // next one, so true always comes with samples.
  while (block.empty()) {
    if (impl.finished) return false;
    int rc = avcodec_receive_frame(impl.codec, impl.frame);
    if (rc == 0) {
      auto converted = impl.convert(*impl.frame, block);
      av_frame_unref(impl.frame);
      if (!converted) return std::unexpected(converted.error());
      continue;
    }
    if (rc == AVERROR_EOF) {
      impl.finished = true;
      return false;
    }
    if (rc == AVERROR_INVALIDDATA) continue;  // a damaged frame is skipped
    if (rc != AVERROR(EAGAIN)) return std::unexpected(ImportError::decode(av_text(rc)));
    // After the last packet there is nothing more to feed, so a request for input also means the
    // end.
    if (impl.draining) {
      impl.finished = true;
      return false;
    }

    rc = av_read_frame(impl.format, impl.packet);
    // As when opening, the flag is looked at before the return code, which may not show the real
    // cause.
    if (impl.starved) {
      // Nothing but undecodable bytes for a long stretch: no audio at all,
      // or a file that stops holding any.
      if (impl.decoded == 0) return std::unexpected(ImportError::no_audio());
      return std::unexpected(ImportError::decode(
          fmt::format("{} MiB of the file hold no audio", MAX_BYTES_WITHOUT_AUDIO / (1024 * 1024))));
    }
    if (rc == AVERROR_EOF) {
      impl.draining = true;
      // A null packet starts draining: the decoder then hands out the frames it still holds, and
      // without it the last of them would be lost.
      avcodec_send_packet(impl.codec, nullptr);
      continue;
    }
    if (rc < 0) return std::unexpected(ImportError::decode(av_text(rc)));
    if (impl.packet->stream_index != impl.stream_index) {
      av_packet_unref(impl.packet);
      continue;
    }
    rc = avcodec_send_packet(impl.codec, impl.packet);
    // The decoder keeps its own reference to the data it needs, so the packet is released whether
    // or not it was accepted.
    av_packet_unref(impl.packet);
    // A packet the decoder cannot read is skipped, so a damaged file gives
    // what can be decoded.
    if (rc < 0 && rc != AVERROR_INVALIDDATA && rc != AVERROR(EAGAIN)) {
      return std::unexpected(ImportError::decode(av_text(rc)));
    }
  }
  return true;
}

ImportResult<DecodedAudio> decode_all(ImportSource source, const std::optional<std::string>& format_hint) {
  // The source is examined before it is moved, and then just one of the two paths takes it over.
  if (TRY(is_ogg_opus(source))) {
    DecodedAudio audio;
    audio.sample_rate = compress::OPUS_SAMPLE_RATE_HZ;
    TRY(decode_ogg_opus_import(std::move(source), MAX_SOURCE_SECONDS,
                               [&audio](std::span<const std::int16_t> run) -> ImportResult<void> {
                                 // Dividing by 32768 maps the lowest sample to exactly -1.0, and
                                 // 16384 to 0.5.
                                 for (const std::int16_t s : run) audio.samples.push_back(s / 32768.0f);
                                 return {};
                               }));
    return audio;
  }
  auto decoder = MonoDecoder::open(std::move(source), format_hint);
  if (!decoder) return std::unexpected(decoder.error());
  DecodedAudio audio;
  audio.sample_rate = decoder->sample_rate();
  std::vector<float> block;
  for (;;) {
    auto more = decoder->next(block);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    audio.samples.insert(audio.samples.end(), block.begin(), block.end());
  }
  // This also covers a file whose decoded samples were all taken off as priming.
  if (audio.samples.empty()) return std::unexpected(ImportError::no_audio());
  return audio;
}

// Passes 16 kHz runs to the sink in order and returns the verdict with no samples in it. An error
// from the decoder or the sink ends the import at once, so the sink may by then have received part
// of the recording.
ImportResult<ImportedAudio> import_stream(ImportSource source, const std::optional<std::string>& format_hint,
                                          const ImportSink& sink, std::uint64_t max_seconds) {
  if (TRY(is_ogg_opus(source))) {
    // Already at 16 kHz: nothing to resample.
    QualityMeter meter;
    TRY(decode_ogg_opus_import(std::move(source), max_seconds,
                               [&](std::span<const std::int16_t> run) -> ImportResult<void> {
                                 meter.add(run);
                                 return sink(run);
                               }));
    ImportedAudio audio;
    meter.judge(audio, compress::OPUS_SAMPLE_RATE_HZ);
    return audio;
  }
  auto decoder = MonoDecoder::open(std::move(source), format_hint, max_seconds);
  if (!decoder) return std::unexpected(decoder.error());
  const std::uint32_t rate = decoder->sample_rate();
  // One channel, because the decoder's blocks are already mono.
  audio_engine::Resampler16k resampler(rate, 1);
  std::vector<audio_engine::Frame> frames;
  std::vector<std::int16_t> run;
  QualityMeter meter;
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  // A 16 kHz source keeps its exact length: the converter's flush padding
  // is cut off, so no more samples go out than came in.
  const auto hand_over = [&](bool last) -> ImportResult<void> {
    run.clear();
    for (const audio_engine::Frame& frame : frames) run.insert(run.end(), frame.begin(), frame.end());
    frames.clear();
    // If 1000 samples came in, 960 have gone out and the last run holds 320, then 960 + 320
    // exceeds 1000 and the run is cut to 40. The inner min keeps the unsigned subtraction from
    // wrapping when more has already gone out than came in.
    if (last && rate == audio_engine::SAMPLE_RATE_HZ && output + run.size() > input) {
      run.resize(static_cast<std::size_t>(input - std::min(input, output)));
    }
    // The resampler may not have filled a frame yet; the sink is not called with an empty run
    // here.
    if (run.empty()) return {};
    // Measured after the cut, so the verdict and the duration cover exactly what the sink
    // receives.
    meter.add(run);
    output += run.size();
    return sink(run);
  };
  std::vector<float> block;
  for (;;) {
    auto more = decoder->next(block);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    input += block.size();
    resampler.push(block, frames);
    if (auto sent = hand_over(false); !sent) return std::unexpected(sent.error());
  }
  // Checked before the flush, so that padding alone is never delivered as a recording.
  if (input == 0) return std::unexpected(ImportError::no_audio());
  resampler.flush(frames);
  if (auto sent = hand_over(true); !sent) return std::unexpected(sent.error());
  ImportedAudio audio;
  meter.judge(audio, rate);
  return audio;
}

// Collects the streamed runs in memory, so both ways of importing share one decoding path. The
// samples are put into the result only on success; a failed import returns the error alone.
ImportResult<ImportedAudio> import_all(ImportSource source, const std::optional<std::string>& format_hint,
                                       std::uint64_t max_seconds) {
  std::vector<std::int16_t> samples;
  auto audio = import_stream(
      std::move(source), format_hint,
      [&samples](std::span<const std::int16_t> run) -> ImportResult<void> {
        samples.insert(samples.end(), run.begin(), run.end());
        return {};
      },
      max_seconds);
  if (!audio) return audio;
  audio->samples = std::move(samples);
  return audio;
}

}  // namespace tavik::audio_import
