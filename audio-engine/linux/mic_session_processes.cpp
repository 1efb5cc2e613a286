#include "tavik/audio_engine/mic_session_processes.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "proc_table.h"
#include "pulse_introspect.h"
#include "tavik/platform/process.h"

namespace tavik::audio_engine {
namespace {

struct Recorder {
  std::uint32_t source = PA_INVALID_INDEX;
  std::optional<std::uint32_t> pid;
  bool corked = false;
};

std::optional<std::uint32_t> pid_property(const pa_proplist* props) {
  const char* text = props != nullptr ? pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
  if (text == nullptr) return std::nullopt;
  const std::string_view view(text);
  std::uint32_t pid = 0;
  const auto [ptr, ec] = std::from_chars(view.data(), view.data() + view.size(), pid);
  if (ec != std::errc() || ptr != view.data() + view.size()) return std::nullopt;
  return pid;
}

}  // namespace

std::vector<MicSessionProcess> list_mic_session_processes() {
  const std::uint32_t self = platform::current_process_id();
  std::vector<MicSessionProcess> result;
  auto connection = pulse::Connection::open("tavik mic sessions");
  if (!connection) return result;
  auto defaults = pulse::server_defaults(**connection);
  if (!defaults || defaults->default_source.empty()) return result;
  auto source = pulse::source_by_name(**connection, defaults->default_source);
  if (!source || !*source || (*source)->is_monitor) return result;

  struct State {
    std::vector<Recorder> recorders;
  } state;
  auto on_output = [](pa_context*, const pa_source_output_info* info, int eol, void* userdata) {
    if (eol != 0 || info == nullptr) return;
    static_cast<State*>(userdata)->recorders.push_back(Recorder{info->source, pid_property(info->proplist),
                                                                info->corked != 0});
  };
  if (!(*connection)->wait(pa_context_get_source_output_info_list((*connection)->context(), on_output, &state))) {
    return result;
  }
  for (const Recorder& recorder : state.recorders) {
    if (recorder.source != (*source)->index || recorder.corked || !recorder.pid) continue;
    const std::uint32_t pid = *recorder.pid;
    if (pid == 0 || pid == self) continue;
    if (std::ranges::any_of(result, [pid](const MicSessionProcess& p) { return p.pid == pid; })) continue;
    auto name = platform::process_name(pid);
    result.push_back(MicSessionProcess{name && !name->empty() ? *name : "pid " + std::to_string(pid), pid});
  }
  return result;
}

std::optional<std::uint64_t> process_creation_time(std::uint32_t pid) {
  auto stat = proc::read_stat(pid);
  if (!stat) return std::nullopt;
  return stat->start_ticks;
}

std::vector<MicSessionProcess> list_other_mic_processes() {
  std::vector<MicSessionProcess> entries = list_mic_session_processes();
  if (entries.empty()) return entries;
  return drop_own_descendants(std::move(entries), platform::current_process_id(), proc::parent_map(),
                              [](std::uint32_t pid) { return process_creation_time(pid); });
}

}  // namespace tavik::audio_engine
