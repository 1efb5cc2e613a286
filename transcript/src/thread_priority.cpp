#include <sys/resource.h>
#include <unistd.h>

#include "tavik/base/processors.h"
#include "tavik/transcript/cpu_runners.h"

namespace tavik::transcript {
namespace {

thread_local bool t_background_mark = false;

}  // namespace

unsigned half_of_logical_cpus(std::optional<unsigned> logical_cpus) {
  if (!logical_cpus) return 1;
  return std::max(1u, *logical_cpus / 2);
}

unsigned half_logical_cpus() { return half_of_logical_cpus(base::allowed_processors()); }

void lower_thread_priority() {
  // Linux keeps a nice value per thread: PRIO_PROCESS with a thread id
  // changes that thread alone. Without the right to raise priority later,
  // nothing can undo this, which is why the mark is never cleared.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), BACKGROUND_NICE);
  t_background_mark = true;
}

bool has_background_priority_mark() { return t_background_mark; }

std::string finalize_thread_name(unsigned index) { return "finalize-" + std::to_string(index); }

}  // namespace tavik::transcript
