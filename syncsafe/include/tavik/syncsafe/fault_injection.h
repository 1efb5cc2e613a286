#pragma once
// A seam for tests: injects operating-system errors into the plain file
// operations under the retry loop and replaces the pauses, so retry
// behaviour is tested in milliseconds and without chmod (tests run as root).
//
// Production code never installs either hook; the cost of the seam is one
// atomic load per plain operation.

#include <cstdint>
#include <filesystem>
#include <functional>

namespace tavik::syncsafe {

// WriteCall is one write(2) call inside File::write_all; its path is empty
// (an open file does not know its name). SyncDir is the flush of a folder
// after a rename in it; its path is the folder, and a fault there is logged
// and does not fail the write, as a real one would be. WriteOut is a
// file's bytes written out to the disk without a flush of its cache or of
// the file's metadata (sync_file_range), for a replacement that a later
// flush carries.
enum class FileOp {
  Open,
  Create,
  Write,
  Read,
  Sync,
  Rename,
  RemoveFile,
  CreateDir,
  RemoveDir,
  WriteCall,
  SyncDir,
  WriteOut
};

// For FileOp::WriteCall only: the call writes nothing and reports 0 bytes,
// as a full device or a broken file system can.
inline constexpr int WRITE_NO_PROGRESS = -1;

// Returns an errno to fail the operation with, or 0 to let it run.
using FaultInjector = std::function<int(FileOp op, const std::filesystem::path& path)>;
// Called in place of sleeping.
using PauseHook = std::function<void(std::uint64_t ms)>;
// Told of each flush the operating system really did, after the call:
// Sync for a file (its path), SyncDir for a folder after a rename in it,
// WriteOut for a file's bytes written out (its path), with the errno the
// call ended with (0: done). A flush the injector
// failed is not made, so it is not told either. Tests see through it that
// the flushes happen, not only that their places are passed.
using FlushObserver = std::function<void(FileOp op, const std::filesystem::path& path, int error)>;

// Installs the hooks for the lifetime of the object. Not nestable.
class ScopedFileFaults {
 public:
  ScopedFileFaults(FaultInjector injector, PauseHook pause, FlushObserver observe = {});
  ~ScopedFileFaults();
  ScopedFileFaults(const ScopedFileFaults&) = delete;
  ScopedFileFaults& operator=(const ScopedFileFaults&) = delete;
};

namespace detail {
// The injected errno for this operation, or 0.
int injected_fault(FileOp op, const std::filesystem::path& path);
// Tells the observer of a flush made, and returns its errno.
int observed_flush(FileOp op, const std::filesystem::path& path, int error);
}  // namespace detail

}  // namespace tavik::syncsafe
