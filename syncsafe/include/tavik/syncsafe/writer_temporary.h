#pragma once
// The temporary a writer of this process writes beside its target before
// it renames it into place: "<name>.tmp.<pid>.<n>" (syncsafe_temp_path),
// the one name the sweep of leftover temporaries knows. While the writer
// holds it, this process knows the file as its own:
//   - the sweep never takes a file a writer of this process holds, whatever
//     the clocks say (writer_temporary_held);
//   - the quit removes every file still held (remove_held_temporaries), so
//     a writer the process leaves unfinished when it ends leaves nothing;
//     its rename, should it still come, finds no file and leaves the
//     target as it was.
//
//   WriterTemporary temp(target);
//   ... write temp.path() ...
//   TRY(temp.place([&] { return syncsafe_rename(temp.path(), target); }));
//
// Letting go of a WriterTemporary never removes its file: the writer
// removes what it gives up. A writer that keeps a journal of its
// temporaries (a cut's commit) holds them with AtQuit::Leave: the sweep
// knows them as its own all the same, and the quit leaves them for the
// journal's recovery at the next start, which may need them to finish.
//
// Thread contract: any thread; one owner per WriterTemporary.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>

#include "tavik/base/io_error.h"

namespace tavik::syncsafe {

// What the quit does with a file still held.
enum class AtQuit { Remove, Leave };

class WriterTemporary {
 public:
  // A fresh name beside `target`, held from now on.
  explicit WriterTemporary(const std::filesystem::path& target, AtQuit at_quit = AtQuit::Remove);
  WriterTemporary(WriterTemporary&&) noexcept;
  WriterTemporary& operator=(WriterTemporary&&) noexcept;
  WriterTemporary(const WriterTemporary&) = delete;
  WriterTemporary& operator=(const WriterTemporary&) = delete;
  ~WriterTemporary();

  const std::filesystem::path& path() const;
  // Runs `rename` (which moves the file into place) unless the quit has
  // removed the file; then a not-found error, and `rename` does not run.
  // The quit waits for a rename under way.
  base::IoResult<void> place(const std::function<base::IoResult<void>()>& rename);

  struct Entry;

 private:
  std::shared_ptr<Entry> m_entry;
};

// Whether a writer of this process holds the file at `path` now, however
// the path reaches its folder (a link to the profile, a relative path).
bool writer_temporary_held(const std::filesystem::path& path);

// At the quit, after the last work that is waited for: removes every file
// a writer of this process holds (but those held with AtQuit::Leave); the
// number removed. Writers that run on
// may still make new ones; the process is about to end.
std::size_t remove_held_temporaries();

}  // namespace tavik::syncsafe
