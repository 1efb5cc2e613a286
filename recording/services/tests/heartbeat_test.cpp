/*
 * Covers the heartbeat file and the decision whether the process that wrote it still runs. The
 * first tests read hand-written files and files from write_heartbeat, plain and sealed. The
 * liveness tests then call heartbeat_is_live with a made-up LivenessProbe, so that host, boot,
 * clock and process table are fixed, and once with the real probe and a real child process. A
 * heartbeat with a start time from this host is judged by its process; others are judged by age.
 */
#include "tavik/recorder_services/heartbeat.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "tavik/audio_engine/mic_session_processes.h"
#include "tavik/platform/process.h"
#include "tavik/platform/system_info.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/testing/file_text.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::recorder_services {
namespace {

using tavik::testing::read_file;

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct ReadCase {
  std::string name;
  std::string text;
  // An empty optional makes the test expect a failure instead of a value.
  std::optional<Heartbeat> heartbeat;  // none: the error below
  std::string error;
};

class HeartbeatRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(HeartbeatRead, ReadsTheLinesOrSaysWhichIsMissing) {
  tavik::testing::TempDir dir;
  write_text(dir / "heartbeat", GetParam().text);
  auto read = read_heartbeat(dir / "heartbeat");
  if (GetParam().heartbeat) {
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, *GetParam().heartbeat);
  } else {
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().to_string(), GetParam().error);
    // Bad content has its own error code, so a caller can tell it from a missing file.
    EXPECT_TRUE(read.error().is(std::errc::invalid_argument));
  }
}

// The pid and time must be whole numbers with nothing before them: " 12" and "3.5" are refused,
// though "+9" is accepted. 4294967296 is one more than 32 bits can hold, so that pid counts as
// missing. The host is trimmed, an empty host line means no host, and the last two lines may be
// absent, as in a file of only three lines. Lines are checked from the top, so an empty file
// reports the pid.
INSTANTIATE_TEST_SUITE_P(Cases, HeartbeatRead,
                         ::testing::Values(ReadCase{"ThreeLines", "4242\n1700000000\nstudio-pc\n",
                                                    Heartbeat{4242, 1700000000, "studio-pc", {}, {}}, ""},
                                           ReadCase{"FiveLines", "7\n+9\n host \n123456\nb00t-1d\n",
                                                    Heartbeat{7, 9, "host", 123456, "b00t-1d"}, ""},
                                           ReadCase{"CrLfAndNoHost", "12\r\n34\r\n", Heartbeat{12, 34, {}, {}, {}}, ""},
                                           ReadCase{"EmptyHostLine", "12\n34\n\n", Heartbeat{12, 34, {}, {}, {}}, ""},
                                           ReadCase{"LeadingSpace", " 12\n34\nh\n", {}, "missing pid line"},
                                           ReadCase{"PidTooLarge", "4294967296\n34\n", {}, "missing pid line"},
                                           ReadCase{"OnlyPid", "12\n", {}, "missing ts line"},
                                           ReadCase{"Empty", "", {}, "missing pid line"},
                                           ReadCase{"BadTs", "12\n3.5\n", {}, "missing ts line"}),
                         [](const auto& info) { return info.param.name; });

TEST(Heartbeat, InvalidUtf8IsInvalidData) {
  tavik::testing::TempDir dir;
  write_text(dir / "heartbeat", "12\n34\n\xff\n");
  auto read = read_heartbeat(dir / "heartbeat");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().is(std::errc::invalid_argument));
}

TEST(Heartbeat, AMissingFileIsNotFound) {
  tavik::testing::TempDir dir;
  auto read = read_heartbeat(dir / "heartbeat");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().is(std::errc::no_such_file_or_directory));
}

TEST(Heartbeat, AWriteNamesThisProcessInSecondsAndIsLiveHere) {
  tavik::testing::TempDir dir;
  // Taken before the write and compared again after it, so the test holds even if the second
  // changes in between.
  const std::uint64_t before = static_cast<std::uint64_t>(session_store::now_unix_seconds());
  ASSERT_TRUE(write_heartbeat(dir / "heartbeat"));
  auto read = read_heartbeat(dir / "heartbeat");
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->pid, platform::current_process_id());
  EXPECT_GE(read->written_at, before);
  EXPECT_LE(read->written_at, static_cast<std::uint64_t>(session_store::now_unix_seconds()));
  // A machine without a usable name leaves the host out, which must agree with an empty cached
  // name.
  EXPECT_EQ(read->host.value_or(""), cached_host_name());
  // The start time and boot id are what later tells this process from another one that got the
  // same pid.
  EXPECT_EQ(read->process_start_ticks, audio_engine::process_creation_time(platform::current_process_id()));
  EXPECT_EQ(read->boot_id, platform::boot_id());
  EXPECT_TRUE(heartbeat_is_live(*read, current_liveness_probe()));
  // The first three lines are what every reader of the file expects.
  const std::string text = read_file(dir / "heartbeat");
  EXPECT_TRUE(text.starts_with(fmt::format("{}\n{}\n{}\n", read->pid, read->written_at, cached_host_name()))) << text;
}

TEST(Heartbeat, InASealedSessionFolderItIsASealedStreamThatReadsBack) {
  sealfile::testing::SealedProfile profile;
  const auto session = profile.sessions() / "c8d1c2f0-0000-4000-8000-000000000003";
  std::filesystem::create_directories(session);
  ASSERT_TRUE(write_heartbeat(session / "heartbeat"));
  // The heartbeat is sealed as one stream, with a different marker from the TSR1 of the sealed
  // line files.
  EXPECT_TRUE(read_file(session / "heartbeat").starts_with("TSS1"));
  auto read = read_heartbeat(session / "heartbeat");
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->pid, platform::current_process_id());
}

// A probe of a machine called "here", at unix second 100000, where only
// the processes in the table run.
LivenessProbe probe_with(std::map<std::uint32_t, std::uint64_t> running) {
  // The table is static so that the lookup below can reach it without capturing anything. Each
  // call replaces it for probes made earlier as well, so only the latest probe may be used.
  static std::map<std::uint32_t, std::uint64_t> table;
  table = std::move(running);
  LivenessProbe probe;
  probe.host = "here";
  probe.own_pid = 10;
  probe.boot_id = "boot-now";
  probe.now_unix_seconds = 100000;
  probe.process_start_ticks = [](std::uint32_t pid) -> std::optional<std::uint64_t> {
    const auto it = table.find(pid);
    // An absent pid means that no such process runs.
    if (it == table.end()) return std::nullopt;
    return it->second;
  };
  return probe;
}

struct LivenessCase {
  std::string name;
  Heartbeat heartbeat;
  bool live;
};

class HeartbeatLiveness : public ::testing::TestWithParam<LivenessCase> {};

// The probe is the same for all cases; only the heartbeat differs.
TEST_P(HeartbeatLiveness, IsDecidedByHostProcessStartTimeAndAge) {
  // pid 10 is this process (started at tick 500), pid 20 another one
  // (started at tick 900).
  EXPECT_EQ(heartbeat_is_live(GetParam().heartbeat, probe_with({{10, 500}, {20, 900}})), GetParam().live);
}

// With a matching boot id and start time the age is ignored: AnotherRunningCopy was written at
// second 1 and is live. A start time of 800 against the table's 900 means that the pid was reused.
// Without a start time, or from another host, age decides against the probe's second 100000: 99101
// is 899 s old and live, 99100 is 900 s old and not. Clocks may disagree, so a time up to 900 s
// ahead is accepted, but not 901.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeartbeatLiveness,
    ::testing::Values(LivenessCase{"OurOwnProcess", Heartbeat{10, 99000, "here", 500, "boot-now"}, true},
                      LivenessCase{"AnotherRunningCopy", Heartbeat{20, 1, "here", 900, "boot-now"}, true},
                      LivenessCase{"ADeadProcess", Heartbeat{30, 99999, "here", 700, "boot-now"}, false},
                      LivenessCase{"AReusedProcessId", Heartbeat{20, 99999, "here", 800, "boot-now"}, false},
                      LivenessCase{"OurIdFromAnEarlierProcess", Heartbeat{10, 99999, "here", 499, "boot-now"}, false},
                      LivenessCase{"AnEarlierBoot", Heartbeat{20, 99999, "here", 900, "boot-before"}, false},
                      LivenessCase{"NoStartTimeButFresh", Heartbeat{20, 99500, "here", {}, {}}, true},
                      LivenessCase{"NoStartTimeAndOld", Heartbeat{20, 99000, "here", {}, {}}, false},
                      LivenessCase{"AnotherHostFresh", Heartbeat{30, 99101, "there", {}, {}}, true},
                      LivenessCase{"AnotherHostOld", Heartbeat{30, 99100, "there", {}, {}}, false},
                      LivenessCase{"NoHostFresh", Heartbeat{30, 99500, {}, {}, {}}, true},
                      LivenessCase{"AnotherHostSlightlyAhead", Heartbeat{30, 100900, "there", {}, {}}, true},
                      LivenessCase{"AnotherHostFarInTheFuture", Heartbeat{30, 100901, "there", {}, {}}, false}),
    [](const auto& info) { return info.param.name; });

TEST(HeartbeatLiveness, WithoutAKnownHostNameOnlyTheAgeCounts) {
  // No process runs in this table, so a lookup of pid 30 would call both heartbeats dead. The
  // first is live by its age of 1 s alone.
  LivenessProbe probe = probe_with({});
  probe.host.clear();
  EXPECT_TRUE(heartbeat_is_live(Heartbeat{30, 99999, "", {}, {}}, probe));
  EXPECT_FALSE(heartbeat_is_live(Heartbeat{30, 1, {}, {}, {}}, probe));
}

TEST(HeartbeatLiveness, AChildThatHasEndedIsNotLiveAnyMore) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child only waits to be killed. It must never return into the test runner, which would run
  // the remaining tests twice.
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  const auto pid = static_cast<std::uint32_t>(child);
  // Built by hand, with the child's pid and start time, since write_heartbeat names the calling
  // process.
  Heartbeat heartbeat{pid, static_cast<std::uint64_t>(session_store::now_unix_seconds()), cached_host_name(),
                      audio_engine::process_creation_time(pid), platform::boot_id()};
  // Without a host name only the age would count, and this fresh heartbeat would stay live after
  // the kill.
  ASSERT_FALSE(cached_host_name().empty());
  EXPECT_TRUE(heartbeat_is_live(heartbeat, current_liveness_probe()));
  ::kill(child, SIGKILL);
  // The child has to be reaped as well: a killed process keeps its pid in the process table until
  // its parent has waited for it.
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_FALSE(heartbeat_is_live(heartbeat, current_liveness_probe()));
}

TEST(HeartbeatHost, ANameThatIsNotTextOrTheStandInIdentifiesNoHost) {
  const struct {
    std::optional<std::string> name;
    std::string identity;
  } cases[] = {
      {std::string("studio-7"), "studio-7"},
      {std::string("unknown-machine"), ""},
      {std::string("Unknown-Machine"), "Unknown-Machine"},
      {std::string("bad\xff"), ""},
      {std::nullopt, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(heartbeat_host_of(c.name), c.identity) << c.name.value_or("<none>");
}

}  // namespace
}  // namespace tavik::recorder_services
