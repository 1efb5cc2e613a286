#pragma once
// The probe mode ("tavik-llm --probe"): the compute devices ggml sees, as
// the one JSON line the application reads to decide whether this computer
// can run the built-in model:
//   {"devices":[{"name","backend","kind","memory_bytes"}...],"ram_bytes"}
// A discrete graphics card is of kind "gpu"; the others are "igpu" (a
// graphics chip sharing the system memory), "vgpu" (one a virtual machine
// presents), "accel" and "cpu", the processor and any software renderer
// (ggml_backends/device_class.h): lavapipe is listed, as kind "cpu".
//
// Thread contract: call once, after ggml has loaded its back ends.

#include <string>

namespace tavik::llm_worker {

std::string probe_report();

}  // namespace tavik::llm_worker
