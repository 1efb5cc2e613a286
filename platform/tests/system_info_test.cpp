/*
 * Checks the parsers of os-release and cpuinfo on fixed text, then the reader that finds these
 * files and the boot id under given root folders. Because the roots are arguments, most results
 * can be compared exactly with what the test wrote; the logical core count and the architecture
 * are checked only loosely.
 */
#include "tavik/platform/system_info.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tavik/testing/temp_dir.h"

namespace tavik::platform {
namespace {

TEST(OsReleaseName, PrefersThePrettyNameThenJoinsNameAndVersion) {
  EXPECT_EQ(os_release_name("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
            "Debian GNU/Linux 12 (bookworm)");
  // The version is joined to the name with one space, and values are accepted in single quotes or
  // with none.
  EXPECT_EQ(os_release_name("NAME=Fedora\nVERSION='40 (Workstation)'\n"), "Fedora 40 (Workstation)");
  EXPECT_EQ(os_release_name("NAME=Arch\n"), "Arch");
  // A line without "=" and one with an empty key are passed over, leaving an empty name and no
  // error.
  EXPECT_EQ(os_release_name("garbage\n=\n"), "");
}

TEST(SummarizeCpuinfo, CountsProcessorsAndDistinctCoresPerPackage) {
  // Two packages of two cores, each core with two threads: 8 processors, 4 cores.
  std::string text;
  int n = 0;
  for (int package = 0; package < 2; ++package) {
    for (int core = 0; core < 2; ++core) {
      for (int thread = 0; thread < 2; ++thread) {
        // Core ids start again at 0 in each package, so a core is known only by its package and
        // core id together: (0,0), (0,1), (1,0) and (1,1) make 4, where core ids alone would make
        // 2. The extra blanks around the model name must be trimmed.
        text += "processor\t: " + std::to_string(n++) +
                "\nmodel name\t:   Example CPU @ 3.0GHz  \nphysical id\t: " + std::to_string(package) +
                "\ncore id\t\t: " + std::to_string(core) + "\n\n";
      }
    }
  }
  const CpuSummary summary = summarize_cpuinfo(text);
  EXPECT_EQ(summary.model, "Example CPU @ 3.0GHz");
  EXPECT_EQ(summary.processors, 8u);
  EXPECT_EQ(summary.physical_cores, std::optional<std::uint64_t>(4));
}

TEST(SummarizeCpuinfo, WithoutCoreIdsThePhysicalCountIsUnknown) {
  const CpuSummary summary = summarize_cpuinfo("processor : 0\nprocessor : 1\n");
  EXPECT_EQ(summary.processors, 2u);
  EXPECT_EQ(summary.model, "");
  // Unknown is kept apart from zero, and the processor count is not used in its place.
  EXPECT_EQ(summary.physical_cores, std::nullopt);
  EXPECT_EQ(summarize_cpuinfo("").physical_cores, std::nullopt);
}

TEST(SystemInfo, ReadsTheFilesUnderTheGivenRoots) {
  tavik::testing::TempDir dir;
  std::filesystem::create_directories(dir / "proc/sys/kernel/random");
  std::filesystem::create_directories(dir / "etc");
  std::ofstream(dir / "proc/cpuinfo") << "processor : 0\nmodel name : Tiny\nphysical id : 0\ncore id : 0\n";
  std::ofstream(dir / "etc/os-release") << "PRETTY_NAME=\"Test OS 1\"\n";
  std::ofstream(dir / "proc/sys/kernel/random/boot_id") << "1b4e28ba-2fa1-11d2-883f-0016d3cca427\n";
  const SystemInfo info = read_system_info(dir / "proc", dir / "etc");
  EXPECT_EQ(info.os_version, "Test OS 1");
  EXPECT_EQ(info.cpu_model, "Tiny");
  EXPECT_EQ(info.physical_cores, std::optional<std::uint64_t>(1));
  // Neither this count nor the architecture is compared with the files written above, so only a
  // plausible value is asked for.
  EXPECT_GE(info.logical_cores, 1u);
  EXPECT_FALSE(info.arch.empty());
  EXPECT_EQ(boot_id(dir / "proc"), std::optional<std::string>("1b4e28ba-2fa1-11d2-883f-0016d3cca427"));
  // A missing file gives nothing, not an empty id.
  EXPECT_EQ(boot_id(dir / "nowhere"), std::nullopt);
  // This machine's own boot id is there and stays the same.
  ASSERT_TRUE(boot_id());
  EXPECT_EQ(boot_id(), boot_id());
}

}  // namespace
}  // namespace tavik::platform
