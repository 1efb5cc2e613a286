// Which of ggml's CPU back ends a Tavik process maps: the highest level of
// the ones built that this processor can run, and never one it cannot.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tavik/ggml_backends/ggml_backends.h"

namespace {

struct Level {
  std::string name;
  // The /proc/cpuinfo flags of the instruction sets the level is built for.
  std::set<std::string> flags;
};

// The levels the fill builds, by the instruction sets each is compiled for.
const std::vector<Level> LEVELS = {
    {"x64", {}},
    {"sse42", {"sse4_2"}},
    {"sandybridge", {"sse4_2", "avx"}},
    {"ivybridge", {"sse4_2", "avx", "f16c"}},
    {"haswell", {"sse4_2", "avx", "f16c", "fma", "avx2", "bmi2"}},
    {"skylakex", {"sse4_2", "avx", "f16c", "fma", "avx2", "bmi2"}},
    {"icelake", {"sse4_2", "avx", "f16c", "fma", "avx2", "bmi2", "avx512f", "avx512vbmi", "avx512_vnni"}},
    {"alderlake", {"sse4_2", "avx", "f16c", "fma", "avx2", "bmi2", "avx_vnni"}},
};

std::set<std::string> processor_flags() {
  std::ifstream info("/proc/cpuinfo");
  std::string line;
  while (std::getline(info, line)) {
    if (!line.starts_with("flags")) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::set<std::string> flags;
    for (std::string word; words >> word;) flags.insert(word);
    return flags;
  }
  return {};
}

// The names of the CPU back ends the process maps ("haswell" of libggml-cpu-haswell.so).
std::set<std::string> mapped_cpu_levels() {
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> levels;
  const std::string prefix = "libggml-cpu-";
  for (std::string line; std::getline(maps, line);) {
    const auto at = line.rfind('/');
    if (at == std::string::npos) continue;
    const std::string file = line.substr(at + 1);
    if (file.starts_with(prefix) && file.ends_with(".so")) {
      levels.insert(file.substr(prefix.size(), file.size() - prefix.size() - 3));
    }
  }
  return levels;
}

bool runs_on(const Level& level, const std::set<std::string>& flags) {
  return std::ranges::all_of(level.flags, [&](const std::string& flag) { return flags.contains(flag); });
}

TEST(CpuBackEnd, TheHighestLevelThisProcessorRunsIsTheOneMapped) {
  tavik::ggml_backends::load_all();
  const std::set<std::string> flags = processor_flags();
  ASSERT_FALSE(flags.empty()) << "no flags in /proc/cpuinfo";
  const std::set<std::string> mapped = mapped_cpu_levels();
  ASSERT_EQ(mapped.size(), 1u) << "expected one CPU back end mapped, got " << mapped.size();
  const std::string chosen = *mapped.begin();
  const auto level = std::ranges::find(LEVELS, chosen, &Level::name);
  ASSERT_NE(level, LEVELS.end()) << chosen << " is not a level the fill builds";
  EXPECT_TRUE(runs_on(*level, flags)) << chosen << " needs an instruction set this processor lacks";
  // No level this processor runs is built for more than the one chosen.
  for (const Level& other : LEVELS) {
    const bool more = other.flags.size() > level->flags.size() &&
                      std::ranges::includes(other.flags, level->flags);
    EXPECT_FALSE(more && runs_on(other, flags)) << other.name << " runs here and is above " << chosen;
  }
}

}  // namespace
