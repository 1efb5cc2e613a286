/*
 * Streams one JSON object for each ggml device into a json::Writer, followed by the machine's
 * total memory. The writer calls must stay paired and in order, each key directly before its
 * value.
 */
#include "device_probe.h"

#include <ggml-backend.h>
#include <unistd.h>

#include "tavik/base/utf8.h"
#include "tavik/ggml_backends/device_class.h"
#include "tavik/json/json.h"

namespace tavik::llm_worker {

namespace {

std::uint64_t ram_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  // sysconf returns -1 on failure, which gives 0 here. Both factors are widened before
  // multiplying.
  return pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) : 0;
}

}  // namespace

std::string probe_report() {
  json::Writer writer;
  writer.begin_object();
  writer.key("devices");
  writer.begin_array();
  for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i) {
    ggml_backend_dev_t device = ggml_backend_dev_get(i);
    // The meta device only groups the others.
    if (ggml_backend_dev_type(device) == GGML_BACKEND_DEVICE_TYPE_META) continue;
    writer.begin_object();
    writer.key("name");
    // The description is preferred, and the device name stands in when it is empty.
    std::string name = ggml_backends::device_description(device);
    if (name.empty()) name = ggml_backends::device_name(device);
    writer.string(base::utf8_lossy(name));
    writer.key("backend");
    const char* backend = ggml_backend_reg_name(ggml_backend_dev_backend_reg(device));
    writer.string(base::utf8_lossy(backend != nullptr ? backend : ""));
    writer.key("kind");
    writer.string(ggml_backends::device_kind(ggml_backends::device_class(device)));
    writer.key("memory_bytes");
    writer.u64(ggml_backends::device_memory_bytes(device));
    writer.end_object();
  }
  writer.end_array();
  writer.key("ram_bytes");
  writer.u64(ram_bytes());
  writer.end_object();
  // If the writer reports an error, the application still gets valid JSON of the same shape, with
  // no devices and no memory.
  return writer.take_result().value_or("{\"devices\":[],\"ram_bytes\":0}");
}

}  // namespace tavik::llm_worker
