#include "tavik/ggml_backends/ggml_backends.h"

#include <dlfcn.h>
#include <ggml-backend.h>

#include <mutex>
#include <system_error>

#include "tavik/ggml_backends/graph_thread_cap.h"

namespace tavik::ggml_backends {

std::filesystem::path backends_folder() {
  // ggml's own default is the folder Debian installs its back ends in; the
  // private runtime folder keeps them in lib/ggml/, beside libggml itself.
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ggml_backend_load_all_from_path), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  std::error_code error;
  const std::filesystem::path library = std::filesystem::canonical(info.dli_fname, error);
  if (error) return {};
  std::filesystem::path folder = library.parent_path() / "ggml";
  if (!std::filesystem::is_directory(folder, error)) return {};
  return folder;
}

void load_all() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::filesystem::path folder = backends_folder();
    if (folder.empty()) {
      ggml_backend_load_all();
    } else {
      ggml_backend_load_all_from_path(folder.c_str());
    }
    install_graph_thread_cap();
  });
}

}  // namespace tavik::ggml_backends
