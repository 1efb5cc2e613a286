#pragma once
// The probe mode ("tavik-llm --probe"): the compute devices ggml sees, as
// the one JSON line the application reads to decide whether this computer
// can run the built-in model:
//   {"devices":[{"name","backend","kind","memory_bytes"}...],"ram_bytes"}
// A discrete graphics device is of kind "gpu"; the others are "cpu",
// "igpu" (a graphics device sharing the system memory) and "accel".
//
// Thread contract: call once, after ggml has loaded its back ends.

#include <string>

namespace tavik::llm_worker {

std::string probe_report();

}  // namespace tavik::llm_worker
