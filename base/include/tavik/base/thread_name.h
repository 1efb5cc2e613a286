#pragma once
// Thread naming. Linux keeps at most 15 bytes of a thread's name, so every
// name goes through this helper, which keeps the first 15 bytes of the
// designed name ("tavik-telemetry-log" shows as "tavik-telemetry").

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace tavik::base {

inline constexpr std::size_t MAX_THREAD_NAME_BYTES = 15;

// The name the kernel will keep for a designed name.
std::string kernel_thread_name(std::string_view designed_name);

// Names the calling thread.
void set_current_thread_name(std::string_view designed_name);

// The calling thread's name as the kernel reports it.
std::string current_thread_name();

// Starts a named std::jthread running body(stop_token). The name is set on
// the new thread before the body runs.
std::jthread start_named_thread(std::string designed_name,
                                std::function<void(std::stop_token)> body);

}  // namespace tavik::base
