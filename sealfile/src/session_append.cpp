// Files of a session that grow while it runs: chunk audio and line files.
#include <fcntl.h>
#include <unistd.h>

#include <array>

#include "confined_location.h"
#include "io_errors.h"
#include "tavik/sealfile/path_lock.h"
#include "tavik/sealfile/session_file_reader.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/session_location.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/syncsafe/retry.h"

namespace tavik::sealfile {

base::IoResult<StreamWriter> create_session_audio_file(const std::filesystem::path& path,
                                                       const std::filesystem::path& key_path,
                                                       const std::optional<WavSpec>& wav_spec) {
  auto key = session_key_for_write(key_path);
  if (!key) return std::unexpected(std::move(key).error());
  // The file may be created under a temporary name of its own.
  if (auto located = detail::confined_location(path); !located) return std::unexpected(std::move(located).error());
  auto file = syncsafe::syncsafe_create(path);
  if (!file) return std::unexpected(std::move(file).error());
  if (*key) {
    return StreamWriter::new_sealed(std::move(*file), (*key)->key, crypto::as_bytes((*key)->context), wav_spec);
  }
  if (!wav_spec) return StreamWriter::new_plain(std::move(*file), false, 0, 0);
  const auto header = wav_header(*wav_spec, 0);
  if (auto written = file->write_all(header); !written) return std::unexpected(std::move(written).error());
  return StreamWriter::new_plain(std::move(*file), true, header.size(), 0);
}

base::IoResult<LineAppender> open_line_appender(const std::filesystem::path& path) {
  LineAppender appender;
  const auto location = session_file_location(path);
  std::optional<PathLockGuard> guard;
  if (location) {
    appender.lock_folder = location->folder;
    guard.emplace(lock_path(location->folder));
    auto key = session_key_for_write(path);
    if (!key) return std::unexpected(std::move(key).error());
    if (*key) appender.sealing.emplace((*key)->key, std::move((*key)->context));
  }
  // Read access too: the end of an existing file is checked before the
  // first append.
  auto file = syncsafe::syncsafe_retry([&]() -> base::IoResult<syncsafe::File> {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(base::IoError::last_os_error());
    return syncsafe::File(fd);
  });
  if (!file) return std::unexpected(std::move(file).error());
  appender.file = std::move(*file);
  auto size = appender.file.size();
  if (!size) return std::unexpected(std::move(size).error());
  if (*size == 0) {
    if (!appender.sealing) return appender;
    const std::string header = std::string(LINE_FILE_HEADER) + "\n";
    if (auto written = appender.file.write_all(header); !written) return std::unexpected(std::move(written).error());
    return appender;
  }
  if (appender.sealing) {
    std::array<std::uint8_t, 4> magic{};
    const std::size_t head = std::min<std::uint64_t>(*size, magic.size());
    if (::pread(appender.file.fd(), magic.data(), head, 0) != static_cast<ssize_t>(head) ||
        classify_sealed_file(std::span(magic).first(head)) != FileKind::SealedLines) {
      return std::unexpected(detail::invalid_data("not a sealed line file: " + path.string()));
    }
  }
  // A last record a crash tore off its line end, sealed or plain: the next
  // record starts on a line of its own.
  std::uint8_t last = 0;
  if (::pread(appender.file.fd(), &last, 1, static_cast<off_t>(*size - 1)) != 1) {
    return std::unexpected(base::IoError::last_os_error());
  }
  if (last != '\n') {
    if (auto written = appender.file.write_all(std::string_view("\n")); !written) {
      return std::unexpected(std::move(written).error());
    }
  }
  return appender;
}

base::IoResult<void> append_sealed_line(LineAppender& appender, std::span<const std::uint8_t> record) {
  std::optional<PathLockGuard> guard;
  if (appender.lock_folder) guard.emplace(lock_path(*appender.lock_folder));
  std::string line;
  if (appender.sealing) {
    line = seal_line(appender.sealing->first, crypto::as_bytes(appender.sealing->second), record);
  } else {
    line.assign(reinterpret_cast<const char*>(record.data()), record.size());
  }
  line.push_back('\n');
  // One write call per line: the file is open for appending, so the line
  // lands whole at the end even beside another process's appends.
  return appender.file.write_all(line);
}

base::IoResult<void> append_sealed_line(LineAppender& appender, std::string_view record) {
  return append_sealed_line(appender, crypto::as_bytes(record));
}

}  // namespace tavik::sealfile
