#pragma once
// What a ggml compute device really is. ggml's own type is not enough for a
// Vulkan device: its Vulkan back end calls every device that is not an
// integrated graphics chip a discrete card, so a software renderer such as
// Mesa's lavapipe (a Vulkan device of type CPU, running on the processor)
// would pass for a graphics card. A Vulkan device therefore takes the type
// its Vulkan driver reports; every other device keeps ggml's type.
//
// Thread contract: any thread, after ggml_backends::load_all(). The Vulkan
// driver is asked once per process, the first time a Vulkan device is
// classified.

#include <ggml-backend.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tavik::ggml_backends {

enum class DeviceClass {
  Cpu,            // the processor, or a software renderer
  Gpu,            // a discrete graphics card with memory of its own
  IntegratedGpu,  // a graphics chip sharing the system memory
  VirtualGpu,     // a graphics device a virtual machine presents
  Accelerator,    // works beside the processor (BLAS, AMX)
};

DeviceClass device_class(ggml_backend_dev_t device);

// "cpu", "gpu", "igpu", "vgpu", "accel": the device's kind as the worker's
// probe reports it.
std::string_view device_kind(DeviceClass kind);

// ggml's name of the device ("Vulkan0", "CPU"), its description (the
// driver's device name) and its total memory in bytes; empty texts where
// ggml gives none.
std::string device_name(ggml_backend_dev_t device);
std::string device_description(ggml_backend_dev_t device);
std::uint64_t device_memory_bytes(ggml_backend_dev_t device);

// A graphics chip, discrete or integrated, that is worth running a model on.
constexpr bool is_graphics_hardware(DeviceClass kind) {
  return kind == DeviceClass::Gpu || kind == DeviceClass::IntegratedGpu;
}

}  // namespace tavik::ggml_backends
