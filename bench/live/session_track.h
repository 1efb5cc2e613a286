#pragma once
// The track whose live session runs on the calling thread, by the thread's
// name ("tavik-live-mic"; the system's is cut to Linux's 15 bytes): 0 for
// the microphone, 1 for the system. For observers the sessions call.

#include <pthread.h>

#include <string_view>

namespace tavik::bench_live {

inline int session_track() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return std::string_view(name) == "tavik-live-mic" ? 0 : 1;
}

}  // namespace tavik::bench_live
