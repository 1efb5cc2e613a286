#pragma once
// The live echo-cancelled microphone of each chunk, chunks/NNNN/
// mic_live_aec.wav: what the live echo canceller produced, sample k at
// chunk offset k, so that work running during the recording (live speaker
// naming) can read a microphone track without the speakers' echo while it
// grows. 16 kHz mono 16-bit; plain (a 44-byte WAV header whose sizes are
// rewritten at every flush) or, in a sealed session, a sealed stream whose
// complete 16384-byte segments are readable as soon as they are written.
//
// Samples are only ever appended: a block that starts before the end gives
// only its samples from the end on, and a gap is filled with zeros (up to
// 30 minutes; further is refused). A closed file (a pause, a rotation to
// the next chunk) is reopened and extended when samples for its chunk come
// again; so is a file left behind by a crash, from its last flush (plain)
// or its last complete segment (sealed).
//
//   LiveAecWriter writer(session_folder);
//   TRY(writer.write_live_aec_samples(chunk_index, chunk_offset, samples));
//   TRY(writer.flush_live_aec());                 // readers see the samples
//   writer.close_live_aec_chunk();                // also on destruction
//
// Thread contract: one owner (the live echo-cancellation task). Opening
// and creating take the session folder's path lock; an open file is
// registered as open for appending so that nothing replaces it meanwhile.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "tavik/base/io_error.h"

namespace tavik::live_pipeline {

// The largest gap bridged with zeros: 30 minutes of samples.
inline constexpr std::uint64_t LIVE_AEC_MAX_GAP_SAMPLES = 28'800'000;

class LiveAecWriter {
 public:
  explicit LiveAecWriter(std::filesystem::path session_folder);
  ~LiveAecWriter();
  LiveAecWriter(LiveAecWriter&&) noexcept;
  LiveAecWriter& operator=(LiveAecWriter&&) noexcept;
  LiveAecWriter(const LiveAecWriter&) = delete;
  LiveAecWriter& operator=(const LiveAecWriter&) = delete;

  // Writes the samples so that the first lands at `chunk_offset` of the
  // chunk's file, opening (or creating) that file first when another one or
  // none is open. Errors: opening the file ("not an appendable stream:
  // {path}" for a file of another kind, left untouched), "offset {} is {}
  // samples past the end" for a gap over 30 minutes (nothing written), and
  // the write's. After a failed open no file is open and the next write
  // tries again.
  base::IoResult<void> write_live_aec_samples(std::uint32_t chunk_index, std::uint64_t chunk_offset,
                                              std::span<const std::int16_t> samples);
  // Makes what was written visible to readers; on failure the samples stay
  // pending and the next flush tries again.
  base::IoResult<void> flush_live_aec();
  // Finishes and closes the open file, if any; a failure is logged (the
  // file is released either way).
  void close_live_aec_chunk();

  bool is_open() const { return m_file != nullptr; }
  bool dirty() const { return m_dirty; }
  // The chunk whose file is open.
  std::optional<std::uint32_t> open_chunk() const;
  // Samples in the open file (0 when none is open).
  std::uint64_t length_samples() const;

  // The file of one chunk.
  static std::filesystem::path chunk_file(const std::filesystem::path& session_folder, std::uint32_t chunk_index);

 private:
  struct OpenFile;
  base::IoResult<void> open(std::uint32_t chunk_index);

  std::filesystem::path m_folder;
  std::unique_ptr<OpenFile> m_file;
  bool m_dirty = false;
};

}  // namespace tavik::live_pipeline
