/*
 * Lists the machine's Vulkan devices by asking the Vulkan loader at run time, with hand-declared
 * types in place of the Vulkan headers. ask_loader() opens the library, creates a short-lived
 * instance, reads each device's name and type, and tears everything down again. A failure at any
 * step yields an empty list, and vulkan_devices() keeps the first answer for the life of the
 * process.
 */
#include "vulkan_device_types.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>

namespace tavik::ggml_backends {

namespace {

// The few Vulkan 1.0 types this needs, laid out as vulkan_core.h declares
// them (Vulkan 1.0's ABI does not change).
using Handle = void*;
using VoidFunction = void (*)();
using GetInstanceProcAddr = VoidFunction (*)(Handle instance, const char* name);

// Field order and widths are the ABI the loader reads; adding, dropping or reordering a member
// here or in the structures below shifts everything after it.
struct ApplicationInfo {
  std::int32_t type = 0;  // VK_STRUCTURE_TYPE_APPLICATION_INFO
  const void* next = nullptr;
  const char* application_name = nullptr;
  std::uint32_t application_version = 0;
  const char* engine_name = nullptr;
  std::uint32_t engine_version = 0;
  std::uint32_t api_version = 0;
};

struct InstanceCreateInfo {
  std::int32_t type = 1;  // VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO
  const void* next = nullptr;
  std::uint32_t flags = 0;
  const ApplicationInfo* application = nullptr;
  std::uint32_t layer_count = 0;
  const char* const* layers = nullptr;
  std::uint32_t extension_count = 0;
  const char* const* extensions = nullptr;
};

constexpr std::size_t DEVICE_NAME_BYTES = 256;  // VK_MAX_PHYSICAL_DEVICE_NAME_SIZE

// The head of VkPhysicalDeviceProperties; the driver writes the whole
// structure (824 bytes in Vulkan 1.0), so room is left well beyond it.
struct DeviceProperties {
  std::uint32_t api_version;
  std::uint32_t driver_version;
  std::uint32_t vendor_id;
  std::uint32_t device_id;
  std::int32_t device_type;
  char device_name[DEVICE_NAME_BYTES];
  // The name ends at byte 276 and the alignment puts this at 280. It is never read; it only
  // catches what the driver writes after the name.
  alignas(8) unsigned char rest[4096];
};

// Vulkan keeps the major version from bit 22 up, with minor and patch below it, both 0 here.
constexpr std::uint32_t API_VERSION_1_0 = 1u << 22;

using CreateInstance = std::int32_t (*)(const InstanceCreateInfo*, const void* allocator, Handle* instance);
using DestroyInstance = void (*)(Handle instance, const void* allocator);
using EnumeratePhysicalDevices = std::int32_t (*)(Handle instance, std::uint32_t* count, Handle* devices);
using GetPhysicalDeviceProperties = void (*)(Handle device, DeviceProperties* properties);

template <typename Function>
Function lookup(GetInstanceProcAddr get, Handle instance, const char* name) {
  return reinterpret_cast<Function>(get(instance, name));
}

std::vector<VulkanDevice> ask_loader() {
  // The Vulkan back end has the loader loaded already; this only finds it.
  void* loader = ::dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
  if (loader == nullptr) return {};
  std::vector<VulkanDevice> found;
  const auto get = reinterpret_cast<GetInstanceProcAddr>(::dlsym(loader, "vkGetInstanceProcAddr"));
  // No instance exists yet, so this one is looked up with a null instance; the functions below
  // need the real one.
  const auto create = get ? lookup<CreateInstance>(get, nullptr, "vkCreateInstance") : nullptr;
  Handle instance = nullptr;
  const ApplicationInfo application{0, nullptr, "tavik", 1, "tavik", 1, API_VERSION_1_0};
  InstanceCreateInfo info;
  info.application = &application;
  if (create != nullptr && create(&info, nullptr, &instance) == 0 && instance != nullptr) {
    // Fetched apart from the other two, so the instance is still destroyed when either of those is
    // missing.
    const auto destroy = lookup<DestroyInstance>(get, instance, "vkDestroyInstance");
    const auto enumerate = lookup<EnumeratePhysicalDevices>(get, instance, "vkEnumeratePhysicalDevices");
    const auto properties_of = lookup<GetPhysicalDeviceProperties>(get, instance, "vkGetPhysicalDeviceProperties");
    std::uint32_t count = 0;
    // The first call, with no array, only asks for the number of devices; the second fills an
    // array of that size.
    if (enumerate != nullptr && properties_of != nullptr && enumerate(instance, &count, nullptr) == 0 && count > 0) {
      std::vector<Handle> devices(count);
      // VK_INCOMPLETE (5) still fills what it returns.
      const std::int32_t listed = enumerate(instance, &count, devices.data());
      if (listed == 0 || listed == 5) {
        // The second call may return fewer handles than the first announced, and the null ones
        // left at the end must not reach the driver.
        devices.resize(count);
        for (Handle device : devices) {
          DeviceProperties properties{};
          properties_of(device, &properties);
          // Bounded by the array, so a name that fills all 256 bytes without a terminator is not
          // read past its end.
          const std::size_t length = ::strnlen(properties.device_name, DEVICE_NAME_BYTES);
          found.push_back(
              {std::string(properties.device_name, length), static_cast<VulkanDeviceType>(properties.device_type)});
        }
      }
    }
    if (destroy != nullptr) destroy(instance, nullptr);
  }
  ::dlclose(loader);
  // The names were copied into strings, so nothing here points into the library just closed.
  return found;
}

}  // namespace

// Callers that arrive during the first query wait for it. The vector is not changed afterwards, so
// the reference can be read from any thread without a lock; an empty answer is kept too and not
// asked again.
const std::vector<VulkanDevice>& vulkan_devices() {
  static std::once_flag once;
  static std::vector<VulkanDevice> devices;
  std::call_once(once, [] { devices = ask_loader(); });
  return devices;
}

}  // namespace tavik::ggml_backends
