/*
 * Checks how processes using the microphone are listed, how changed microphones are recorded, and
 * how outputs are classed. The process tests use invented parent and creation tables, or a
 * temporary folder laid out like /proc, so they can stage reused ids and vanishing processes; one
 * also reads the test's own entry in the real /proc. The record test writes and parses the same
 * entries, and the output test tries properties that contradict each other to fix their order of
 * precedence.
 */
#include <gtest/gtest.h>

#include <pulse/def.h>

#include <fstream>

#include "proc_table.h"
#include "tavik/audio_engine/capture_endpoints.h"
#include "tavik/audio_engine/mic_processes.h"
#include "tavik/audio_engine/mic_volume.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::audio_engine {
namespace {

struct Table {
  std::map<std::uint32_t, std::uint32_t> parents;
  std::map<std::uint32_t, std::uint64_t> created;
  // An id without an entry gives nullopt, which stands for a process whose creation time cannot be
  // read.
  std::optional<std::uint64_t> time(std::uint32_t pid) const {
    auto it = created.find(pid);
    return it == created.end() ? std::nullopt : std::optional<std::uint64_t>(it->second);
  }
};

// Runs the filter with process 100 as our own and returns the surviving ids in their order, so
// tests can compare plain lists.
std::vector<std::uint32_t> kept(const Table& t, std::vector<std::uint32_t> pids, std::uint32_t self = 100) {
  std::vector<MicSessionProcess> entries;
  for (auto pid : pids) entries.push_back({"p" + std::to_string(pid), pid});
  std::vector<std::uint32_t> out;
  for (const auto& e : drop_own_descendants(entries, self, t.parents, [&](std::uint32_t p) { return t.time(p); }))
    out.push_back(e.pid);
  return out;
}

TEST(MicProcesses, OwnDescendantsAreDroppedAndOthersKeptInOrder) {
  Table t;
  // 1 → 100 (self) → 200 → 300; 1 → 400; creation times increase down the tree.
  t.parents = {{1, 0}, {100, 1}, {200, 100}, {300, 200}, {400, 1}};
  t.created = {{1, 1}, {100, 10}, {200, 20}, {300, 30}, {400, 40}};
  // 300 leads through 200 to 100 and is dropped, as are 200 and 100 itself; 400 leads only to 1
  // and stays.
  EXPECT_EQ(kept(t, {300, 400, 100, 200}), (std::vector<std::uint32_t>{400}));
  // Without a process table only this process itself is dropped.
  EXPECT_EQ(kept(Table{}, {300, 100, 400}), (std::vector<std::uint32_t>{300, 400}));
}

// Process ids are reused, so a recorded parent id may now belong to a stranger. A parent cannot be
// younger than its child: 100 was created at 50 and 500 at 20, so the link is not believed and 500
// stays.
TEST(MicProcesses, AChainStopsWhereTheRecordedParentIsYoungerThanTheChild) {
  Table t;
  // 500's recorded parent id 100 now belongs to this process, started after 500.
  t.parents = {{1, 0}, {100, 1}, {500, 100}};
  t.created = {{1, 1}, {100, 50}, {500, 20}};
  EXPECT_EQ(kept(t, {500}), (std::vector<std::uint32_t>{500}));
}

TEST(MicProcesses, UnknownTimesAndOverlongChainsKeepTheEntry) {
  Table t;
  t.parents = {{1, 0}, {100, 1}, {200, 100}};
  t.created = {{1, 1}, {100, 10}};  // 200's time unknown
  // Without a time the link from 200 to 100 cannot be confirmed, so the entry is kept rather than
  // dropped on a guess.
  EXPECT_EQ(kept(t, {200}), (std::vector<std::uint32_t>{200}));

  Table deep;
  deep.parents[100] = 1;
  deep.created[100] = 1;
  // Builds one chain from 1099 down to 1000 and on to 100. Creation times rise with the ids, so
  // the age check never cuts it and only the step limit is tested. From 1062 it takes 62 steps to
  // reach 1000 and one more to reach 100.
  for (std::uint32_t pid = 1000; pid < 1100; ++pid) {
    deep.parents[pid] = pid == 1000 ? 100 : pid - 1;
    deep.created[pid] = pid;
  }
  EXPECT_EQ(kept(deep, {1062}), (std::vector<std::uint32_t>{}));  // 63 steps reach 100
  EXPECT_EQ(kept(deep, {1063}), (std::vector<std::uint32_t>{1063}));  // the 64th step is not looked at
}

// The name may itself hold spaces and parentheses, so the fields have to be counted from the last
// closing parenthesis: the state comes first, then the parent, 77. A line that ends before the
// start time gives nothing.
TEST(ProcStat, ParsesParentAndStartTimeEvenWithParenthesesInTheName) {
  const std::string line =
      "4242 (we (ird) name) S 77 4242 4242 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 987654 1000 10";
  auto fields = proc::parse_stat(line);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->parent, 77u);
  EXPECT_EQ(fields->start_ticks, 987654u);
  EXPECT_FALSE(proc::parse_stat("4242 (x) S"));
  EXPECT_FALSE(proc::parse_stat("garbage"));
  auto self = proc::read_stat(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(self);
  EXPECT_EQ(self->parent, static_cast<std::uint32_t>(::getppid()));
}

// A process that ends during the listing leaves a stat file that opened but
// fails when read (ESRCH); a folder in its place fails the same way. The
// listing goes on without it instead of ending the program.
TEST(ProcStat, AProcessWhoseFileFailsWhenReadIsLeftOutOfTheParentMap) {
  tavik::testing::TempDir proc_root;
  std::filesystem::create_directories(proc_root / "41");
  std::ofstream(proc_root / "41" / "stat") << "41 (meeting) S 7 41 41 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5000 0 0";
  std::filesystem::create_directories(proc_root / "42" / "stat");
  EXPECT_EQ(proc::read_stat(42, proc_root.path()), std::nullopt);
  EXPECT_EQ(proc::parent_map(proc_root.path()), (std::map<std::uint32_t, std::uint32_t>{{41, 7}}));
}

TEST(MicRecord, ChangedMicrophonesSurviveTheRecordFileWhateverTheirNames) {
  // Tabs and line breaks separate fields and records in the file, so a name containing them, or
  // the backslash, must be escaped to come back unchanged. An entry may carry the number, the flag
  // or both.
  const std::vector<ChangedMic> mics = {
      {"alsa_input.usb-Mic", 0.35F, false},
      {"odd\tname\\with\nbreaks", std::nullopt, true},
      {"both", 1.0F, true},
  };
  EXPECT_EQ(parse_mic_record(format_mic_record(mics)), mics);
  // Each of these lines is dropped on its own: no tab, an empty name, a value that is no number,
  // and a 7, which is a number but not accepted.
  EXPECT_TRUE(parse_mic_record("no tab\n\tempty-name 0.5\nx\tnot-a-number\ny\t7\n").empty());
}

struct ClassCase {
  OutputProperties properties;
  OutputClass expected;
};

// The first row has form factor "speaker" on the bluetooth bus and still counts as a headphone, so
// Bluetooth is decided first. The port type is consulted where the form factor is empty. A handset
// or a line port fits neither class and stays Unknown instead of being guessed.
TEST(OutputClassTest, BluetoothFirstThenFormFactorThenThePortType) {
  const ClassCase cases[] = {
      {{"bluetooth", "", "speaker", std::nullopt}, OutputClass::Headphone},
      {{"", "bluez5", "", std::nullopt}, OutputClass::Headphone},
      {{"usb", "alsa", "speaker", std::nullopt}, OutputClass::Speaker},
      {{"pci", "alsa", "tv", std::nullopt}, OutputClass::Speaker},
      {{"usb", "alsa", "headset", std::nullopt}, OutputClass::Headphone},
      {{"usb", "alsa", "handset", std::nullopt}, OutputClass::Unknown},
      {{"pci", "alsa", "", PA_DEVICE_PORT_TYPE_HEADPHONES}, OutputClass::Headphone},
      {{"pci", "alsa", "", PA_DEVICE_PORT_TYPE_HDMI}, OutputClass::Speaker},
      {{"pci", "alsa", "", PA_DEVICE_PORT_TYPE_LINE}, OutputClass::Unknown},
      {{"", "", "", std::nullopt}, OutputClass::Unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_output(c.properties), c.expected) << c.properties.bus << "/" << c.properties.api << "/"
                                                         << c.properties.form_factor;
  }
}

}  // namespace
}  // namespace tavik::audio_engine
