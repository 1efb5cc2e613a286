/*
 * Sorts a ggml device into a DeviceClass and reads its name, description and memory.
 * device_class() starts from ggml's own type; for a device of the Vulkan back end the type
 * reported by the driver, found through the device's description, takes precedence when there is a
 * clear one. ggml's answer stands in every other case.
 */
#include "tavik/ggml_backends/device_class.h"

#include <optional>
#include <string>

#include "vulkan_device_types.h"

namespace tavik::ggml_backends {

namespace {

constexpr std::string_view VULKAN_BACKEND = "Vulkan";

DeviceClass class_of_type(enum ggml_backend_dev_type type) {
  switch (type) {
    case GGML_BACKEND_DEVICE_TYPE_GPU: return DeviceClass::Gpu;
    case GGML_BACKEND_DEVICE_TYPE_IGPU: return DeviceClass::IntegratedGpu;
    case GGML_BACKEND_DEVICE_TYPE_ACCEL: return DeviceClass::Accelerator;
    default: return DeviceClass::Cpu;
  }
}

// Other, or a number outside the enum cast from the driver's answer, gives none, so the caller
// falls back on ggml's class.
std::optional<DeviceClass> class_of_vulkan(VulkanDeviceType type) {
  switch (type) {
    case VulkanDeviceType::DiscreteGpu: return DeviceClass::Gpu;
    case VulkanDeviceType::IntegratedGpu: return DeviceClass::IntegratedGpu;
    case VulkanDeviceType::VirtualGpu: return DeviceClass::VirtualGpu;
    case VulkanDeviceType::Cpu: return DeviceClass::Cpu;
    default: return std::nullopt;
  }
}

// The type the Vulkan driver gives the device ggml describes by `name`
// (ggml describes a Vulkan device by its driver's device name); none when
// no physical device has that name, or two of that name disagree.
std::optional<DeviceClass> vulkan_class(std::string_view name) {
  std::optional<VulkanDeviceType> type;
  for (const VulkanDevice& device : vulkan_devices()) {
    if (device.name != name) continue;
    // Two equal cards share name and type and pass; when the types differ, the name cannot tell
    // which device is meant.
    if (type && *type != device.type) return std::nullopt;
    type = device.type;
  }
  return type ? class_of_vulkan(*type) : std::nullopt;
}

}  // namespace

DeviceClass device_class(ggml_backend_dev_t device) {
  const DeviceClass by_ggml = class_of_type(ggml_backend_dev_type(device));
  const char* backend = ggml_backend_reg_name(ggml_backend_dev_backend_reg(device));
  // The null test comes first because building a string_view from a null pointer is undefined.
  if (backend == nullptr || std::string_view(backend) != VULKAN_BACKEND) return by_ggml;
  return vulkan_class(device_description(device)).value_or(by_ggml);
}

std::string device_name(ggml_backend_dev_t device) {
  const char* name = ggml_backend_dev_name(device);
  return name != nullptr ? std::string(name) : std::string();
}

std::string device_description(ggml_backend_dev_t device) {
  const char* description = ggml_backend_dev_description(device);
  return description != nullptr ? std::string(description) : std::string();
}

std::uint64_t device_memory_bytes(ggml_backend_dev_t device) {
  std::size_t free = 0;
  std::size_t total = 0;
  ggml_backend_dev_memory(device, &free, &total);
  // ggml fills both figures in one call; only the total is handed on, and it stays 0 if ggml
  // writes nothing.
  return total;
}

std::string_view device_kind(DeviceClass kind) {
  switch (kind) {
    case DeviceClass::Gpu: return "gpu";
    case DeviceClass::IntegratedGpu: return "igpu";
    case DeviceClass::VirtualGpu: return "vgpu";
    case DeviceClass::Accelerator: return "accel";
    case DeviceClass::Cpu: break;
  }
  return "cpu";
}

}  // namespace tavik::ggml_backends
