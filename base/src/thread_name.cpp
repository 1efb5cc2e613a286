/*
 * Sets and reads the kernel's name for the current thread, and starts threads that name themselves
 * before running their body.
 */
#include "tavik/base/thread_name.h"

#include <pthread.h>

namespace tavik::base {

// pthread_setname_np rejects a name that is too long instead of shortening it, so the cut comes
// first.
std::string kernel_thread_name(std::string_view designed_name) {
  return std::string(designed_name.substr(0, MAX_THREAD_NAME_BYTES));
}

void set_current_thread_name(std::string_view designed_name) {
  const std::string name = kernel_thread_name(designed_name);
  pthread_setname_np(pthread_self(), name.c_str());
}

std::string current_thread_name() {
  char buffer[MAX_THREAD_NAME_BYTES + 1] = {};
  if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return {};
  return buffer;
}

std::jthread start_named_thread(std::string designed_name,
                                std::function<void(std::stop_token)> body) {
  // The lambda owns the name and body, so they live as long as the thread needs them. The stop
  // token is the jthread's own, signalled when that jthread is destroyed.
  return std::jthread([name = std::move(designed_name), body = std::move(body)](std::stop_token stop) {
    set_current_thread_name(name);
    body(std::move(stop));
  });
}

}  // namespace tavik::base
