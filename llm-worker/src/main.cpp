// tavik-llm: the built-in language model's worker program. The application
// starts it beside itself, once with "--probe" to learn this computer's
// devices, and for serving with the model file and the context length; see
// serve_loop.h for the line protocol.

#include <llama.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "device_probe.h"
#include "serve_loop.h"
#include "tavik/ggml_backends/ggml_backends.h"
#include "tavik/platform/heap_release.h"
#include "worker_log.h"

namespace {

constexpr int USAGE_STATUS = 2;

}  // namespace

int main(int argc, char** argv) {
  using namespace tavik::llm_worker;
  // Before any thread exists, as the application does: a model's load and
  // its requests free large buffers that would otherwise stay resident.
  tavik::platform::bound_free_heap();
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  auto mode = read_command_line(arguments);
  if (!mode) {
    std::fprintf(stderr, "tavik-llm: %s\n%s\n", mode.error().c_str(), std::string(USAGE).c_str());
    return USAGE_STATUS;
  }
  // Replies go to a copy of standard output; anything a library prints
  // there lands on standard error instead of in the reply stream.
  const int replies = ::dup(STDOUT_FILENO);
  if (replies < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("tavik-llm: standard output");
    return 1;
  }
  // A reader that has gone away ends the worker through a failed write.
  ::signal(SIGPIPE, SIG_IGN);
  route_library_log();
  tavik::ggml_backends::load_all();
  llama_backend_init();
  if (std::holds_alternative<ProbeMode>(*mode)) {
    const std::string report = probe_report() + "\n";
    const bool written = ::write(replies, report.data(), report.size()) == static_cast<ssize_t>(report.size());
    return written ? 0 : 1;
  }
  const int status = serve(std::get<ServeOptions>(*mode), STDIN_FILENO, replies);
  llama_backend_free();
  return status;
}
