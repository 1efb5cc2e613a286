/*
 * Hands every caller one shared mutex, created on first use.
 */
#include "tavik/audio_engine/fftw_planner.h"

namespace tavik::audio_engine {

std::mutex& fftw_planner_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace tavik::audio_engine
