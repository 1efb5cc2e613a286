#pragma once
// FFTW's planner is not thread-safe; executing a plan is. Every FFTW plan
// of the process is made and destroyed under this one lock, and executed
// without it.

#include <mutex>

namespace tavik::audio_engine {

std::mutex& fftw_planner_mutex();

}  // namespace tavik::audio_engine
