#pragma once
// The physical devices the Vulkan loader lists, with the type each driver
// reports. Read through the loader the Vulkan back end itself loads
// (libvulkan.so.1), so no Vulkan headers are needed to build this.
//
// Thread contract: any thread; the loader is asked once per process and
// the answer kept.

#include <cstdint>
#include <string>
#include <vector>

namespace tavik::ggml_backends {

// VkPhysicalDeviceType's values, as vulkan_core.h numbers them.
enum class VulkanDeviceType : std::int32_t {
  Other = 0,
  IntegratedGpu = 1,
  DiscreteGpu = 2,
  VirtualGpu = 3,
  Cpu = 4,
};

struct VulkanDevice {
  std::string name;  // VkPhysicalDeviceProperties::deviceName
  VulkanDeviceType type = VulkanDeviceType::Other;
};

// Empty when there is no Vulkan loader or it lists no device.
const std::vector<VulkanDevice>& vulkan_devices();

}  // namespace tavik::ggml_backends
