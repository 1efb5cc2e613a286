#include "ogg_opus_import.h"

#include <array>
#include <optional>
#include <vector>

#include "tavik/compress/ogg_opus_decoder.h"
#include "tavik/compress/opus_format.h"

namespace tavik::audio_import {

namespace {

constexpr std::size_t READ_BYTES = 64 * 1024;

// Reads up to `into.size()` bytes; 0 at the end.
ImportResult<std::size_t> read_some(ImportSource& source, std::uint64_t& position, std::span<std::uint8_t> into) {
  if (source.file) {
    auto read = source.file->read_some(into);
    if (!read) return std::unexpected(ImportError::io(read.error()));
    position += *read;
    return *read;
  }
  const std::size_t left = source.bytes.size() - std::min<std::size_t>(position, source.bytes.size());
  const std::size_t got = std::min(left, into.size());
  std::copy_n(source.bytes.begin() + static_cast<std::ptrdiff_t>(position), got, into.begin());
  position += got;
  return got;
}

}  // namespace

ImportResult<bool> is_ogg_opus(ImportSource& source) {
  std::array<std::uint8_t, compress::OGG_OPUS_SNIFF_BYTES> head{};
  std::size_t got = 0;
  if (source.file) {
    // A short read is not the end of the file: read until the head is whole.
    while (got < head.size()) {
      auto read = source.file->read_some(std::span(head).subspan(got));
      if (!read) return std::unexpected(ImportError::io(read.error()));
      if (*read == 0) break;
      got += *read;
    }
    if (auto back = source.file->seek(0); !back) return std::unexpected(ImportError::io(back.error()));
  } else {
    got = std::min(head.size(), source.bytes.size());
    std::copy_n(source.bytes.begin(), got, head.begin());
  }
  return compress::begins_ogg_opus(std::span<const std::uint8_t>(head.data(), got));
}

ImportResult<std::uint64_t> decode_ogg_opus_import(ImportSource source, std::uint64_t max_seconds,
                                                   const MonoRunSink& sink) {
  compress::OggOpusDecoder decoder;
  const std::uint64_t max_samples = max_seconds * compress::OPUS_SAMPLE_RATE_HZ;
  std::uint64_t handed = 0;
  std::optional<ImportError> failure;
  std::vector<std::int16_t> mono;
  // Mixes each run to one channel and hands it on; an import error stops
  // the reader through an error of its own, and is given back as it was.
  const compress::OpusSampleSink mix = [&](std::uint8_t channels,
                                           std::span<const std::int16_t> interleaved) -> base::IoResult<void> {
    const std::size_t frames = interleaved.size() / channels;
    mono.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
      int sum = 0;
      for (std::size_t c = 0; c < channels; ++c) sum += interleaved[i * channels + c];
      mono[i] = static_cast<std::int16_t>(sum / static_cast<int>(channels));
    }
    handed += frames;
    if (handed > max_samples) {
      failure = too_long_error(max_seconds);
    } else if (auto taken = sink(mono); !taken) {
      failure = std::move(taken.error());
    }
    if (failure) return std::unexpected(base::IoError::custom(std::errc::interrupted, "the import stopped"));
    return {};
  };
  const auto reader_error = [&](const base::IoError& error) {
    return failure ? std::move(*failure) : ImportError::decode(error.to_string());
  };

  std::vector<std::uint8_t> block(READ_BYTES);
  std::uint64_t position = 0;
  for (;;) {
    auto got = read_some(source, position, block);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    // The reader bounds what it holds without a granule position at every
    // packet and says so in its error, which becomes the import's.
    if (auto fed = decoder.feed(std::span<const std::uint8_t>(block.data(), *got), mix); !fed) {
      return std::unexpected(reader_error(fed.error()));
    }
  }
  if (auto done = decoder.finish(mix); !done) return std::unexpected(reader_error(done.error()));
  if (handed == 0) return std::unexpected(ImportError::no_audio());
  return handed;
}

}  // namespace tavik::audio_import
