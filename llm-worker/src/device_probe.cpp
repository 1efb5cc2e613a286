#include "device_probe.h"

#include <ggml-backend.h>
#include <unistd.h>

#include "tavik/base/utf8.h"
#include "tavik/json/json.h"

namespace tavik::llm_worker {

namespace {

std::string_view kind_of(enum ggml_backend_dev_type type) {
  switch (type) {
    case GGML_BACKEND_DEVICE_TYPE_GPU: return "gpu";
    case GGML_BACKEND_DEVICE_TYPE_IGPU: return "igpu";
    case GGML_BACKEND_DEVICE_TYPE_ACCEL: return "accel";
    default: return "cpu";
  }
}

std::uint64_t ram_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) : 0;
}

std::string text_or_empty(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

}  // namespace

std::string probe_report() {
  json::Writer writer;
  writer.begin_object();
  writer.key("devices");
  writer.begin_array();
  for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i) {
    ggml_backend_dev_t device = ggml_backend_dev_get(i);
    const auto type = ggml_backend_dev_type(device);
    // The meta device only groups the others.
    if (type == GGML_BACKEND_DEVICE_TYPE_META) continue;
    std::size_t free = 0;
    std::size_t total = 0;
    ggml_backend_dev_memory(device, &free, &total);
    writer.begin_object();
    writer.key("name");
    std::string name = text_or_empty(ggml_backend_dev_description(device));
    if (name.empty()) name = text_or_empty(ggml_backend_dev_name(device));
    writer.string(base::utf8_lossy(name));
    writer.key("backend");
    writer.string(base::utf8_lossy(text_or_empty(ggml_backend_reg_name(ggml_backend_dev_backend_reg(device)))));
    writer.key("kind");
    writer.string(kind_of(type));
    writer.key("memory_bytes");
    writer.u64(total);
    writer.end_object();
  }
  writer.end_array();
  writer.key("ram_bytes");
  writer.u64(ram_bytes());
  writer.end_object();
  return writer.take_result().value_or("{\"devices\":[],\"ram_bytes\":0}");
}

}  // namespace tavik::llm_worker
