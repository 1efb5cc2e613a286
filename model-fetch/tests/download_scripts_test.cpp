// scripts/download-voiceprints.sh and scripts/download-embeddings.sh end to
// end against loopback TLS hosts serving generated models: fetched and
// checked, left alone once in place, resumed after a dropped connection,
// a wrong digest or a wrong model refused with nothing under its final
// name, an unreachable or refusing host reported with its own status.

#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "generated_models.h"
#include "provider_peer.h"
#include "tavik/model_fetch/fetch_folder.h"
#include "tavik/providers_http_testing/model_host.h"
#include "tavik/testing/leased_port.h"
#include "tavik/testing/temp_dir.h"

// POSIX leaves it to the program to declare environ; run_script copies it for the child.
extern char** environ;

namespace tavik::model_fetch {
namespace {

namespace fs = std::filesystem;
using providers_http_testing::read_bytes;
using providers_http_testing::sha256_hex;
using tavik::testing::PeerReply;

// A status of -1 stands for a pipe or spawn that failed, or a script ended by a signal, so it
// cannot be mistaken for one of the fetcher's own statuses 0 to 3.
struct ScriptRun {
  int status = -1;
  std::string output;  // stdout and stderr together
};

// Runs `bash script args...` with the environment changed by `env`.
ScriptRun run_script(const fs::path& script, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv_text = {"/bin/bash", script.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken once argv_text is complete: a later insertion could move the strings and
  // leave them dangling. The same order holds for env_text and envp below.
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // An inherited variable that env also names is dropped here and added below with its new
    // value, so the child does not see two entries for one name.
    if (!env.contains(entry.substr(0, entry.find('=')))) env_text.push_back(entry);
  }
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::array<int, 2> pipe_ends{};
  if (::pipe(pipe_ends.data()) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both streams go into the same pipe, so the tests can search one text and also assert that
  // nothing at all was said.
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno, and it does not search PATH,
  // which is why argv[0] is an absolute path.
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  ScriptRun run;
  if (spawned != 0) {
    ::close(pipe_ends[0]);
    return run;
  }
  std::array<char, 4096> buffer{};
  // The read returns 0 once the write ends are closed, which is why the parent closed its own
  // first. Draining the pipe before waitpid matters too: a script that writes more than the pipe
  // holds would block, and the wait would never end.
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer.data(), buffer.size())) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    run.output.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // WEXITSTATUS has a meaning just for a normal exit, hence the test before it.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A port on 127.0.0.1 that nothing listens on, and no test beside this one
// takes meanwhile.
std::uint16_t closed_port() { return tavik::testing::lease_port(); }

const fs::path& generated() { return generated_models(); }

// The name in the table and the path of the bytes are separate, so a test can serve another
// generated model under the name the fetcher expects.
struct ServedFile {
  std::string file;
  fs::path source;
};

// The files a folder's script fetches, from the generated models.
std::vector<ServedFile> good_files(const std::string& folder) {
  // The order is relied on: tests take index 0 as model.onnx and index 1 as the folder's second
  // file.
  if (folder == "voiceprints") {
    return {{"model.onnx", generated() / "voiceprints" / "voices" / "model.onnx"},
            {"segmentation-3.0.onnx", generated() / "voiceprints" / "good" / "segmentation-3.0.onnx"}};
  }
  return {{"model.onnx", generated() / "embeddings" / "hidden-states" / "model.onnx"},
          {"tokenizer.json", generated() / "embeddings" / "hidden-states" / "tokenizer.json"}};
}

// Gives each test its own temporary folder and TLS host. A test fills m_rows and the host's
// replies, by serve() or by hand, then calls run(), which writes the rows out as a table and
// starts the real script on it. What the host was asked and what lies under the program folder are
// then compared with what the test expects.
class DownloadScripts : public ::testing::Test {
 protected:
  // The script refuses a destination that is no folder, so it has to exist before run().
  DownloadScripts() { fs::create_directories(program()); }

  fs::path program() const { return m_work / "program"; }
  fs::path final_folder(const std::string& folder) const { return model_folder_path(program(), folder); }
  fs::path staging(const std::string& folder) const { return staging_folder_path(program(), folder); }
  std::string path_of(const std::string& folder, const std::string& file) const {
    return "/models/" + folder + "/" + file;
  }

  // A table row for these bytes at this address, pinned to their size and digest.
  ModelSource row(const std::string& folder, const std::string& file, const std::string& bytes,
                  const std::string& origin = "") const {
    // Size and digest come from the bytes passed in, not from what the host will send, so a test
    // can pin one content and serve another. An empty origin means the fixture's own host.
    return {folder, file, (origin.empty() ? m_peer.origin() : origin) + path_of(folder, file), bytes.size(),
            sha256_hex(bytes), "MIT"};
  }

  // Serves every file of the folder and lists them in the table.
  void serve(const std::string& folder, const std::vector<ServedFile>& files) {
    for (const ServedFile& served : files) {
      std::string bytes = read_bytes(served.source);
      m_rows.push_back(row(folder, served.file, bytes));
      PeerReply reply;
      // The bytes can be moved away here because row() has already taken their size and digest.
      reply.body = std::move(bytes);
      m_peer.answer(path_of(folder, served.file), std::move(reply));
    }
  }

  // Writes the table afresh on each call, so a second run in the same test sees the current
  // m_rows. Arguments in more follow the fixture's own.
  ScriptRun run(const std::string& folder, const std::vector<std::string>& more = {}) {
    std::ofstream table(m_work / "table.tsv");
    table << "# folder\tfile\taddress\tsize\tsha256\tlicence\n";
    for (const ModelSource& r : m_rows) {
      table << r.folder << '\t' << r.file << '\t' << r.url << '\t' << r.size << '\t' << r.sha256 << '\t' << r.licence
            << '\n';
    }
    // Closed before the script starts, since rows still in the stream's buffer would be missing
    // from the file it reads.
    table.close();
    const fs::path script = fs::path(TAVIK_SOURCE_DIR) / "scripts" / ("download-" + folder + ".sh");
    std::vector<std::string> args = {"--dest", program().string(), "--table", (m_work / "table.tsv").string()};
    args.insert(args.end(), more.begin(), more.end());
    return run_script(script, args,
                      {{"TAVIK_MODEL_FETCH_BIN", TAVIK_MODEL_FETCH_BIN},
                       {"TAVIK_MODEL_CA_FILE", m_peer.ca_file().string()}});
  }

  // Counts requests for one path whatever their headers or outcome, so a resumed download counts
  // once per attempt.
  std::size_t requests_for(const std::string& target) const {
    std::size_t count = 0;
    for (const auto& request : m_peer.requests()) count += request.target == target ? 1 : 0;
    return count;
  }

  tavik::testing::TempDir m_dir;
  // Initialised from m_dir, so it must stay declared after it. The constructor body already uses
  // it through program().
  fs::path m_work = m_dir.path();
  tavik::testing::ProviderPeer m_peer{tavik::testing::PeerTransport::Tls};
  std::vector<ModelSource> m_rows;
};

// The parameter is the folder name, which also picks the script, download-<folder>.sh.
class EachScript : public DownloadScripts, public ::testing::WithParamInterface<std::string> {};

TEST_P(EachScript, FetchesAndChecksTheFolderAndASecondRunDoesNothing) {
  const std::string folder = GetParam();
  serve(folder, good_files(folder));
  const ScriptRun first = run(folder);
  ASSERT_EQ(first.status, 0) << first.output;
  // The output is a pipe and not a terminal, so progress arrives as whole lines at the quarters,
  // and the one for quarter 4 reads (100%).
  EXPECT_NE(first.output.find("(100%)"), std::string::npos) << first.output;
  EXPECT_NE(first.output.find("checking the models with Tavik's own loading code"), std::string::npos);
  for (const ServedFile& served : good_files(folder)) {
    EXPECT_EQ(read_bytes(final_folder(folder) / served.file), read_bytes(served.source)) << served.file;
  }
  EXPECT_FALSE(fs::exists(staging(folder)));
  const std::size_t requests = m_peer.request_count();
  // One request for each of the two files; the second run below must leave this count as it is.
  EXPECT_EQ(requests, 2u);

  const ScriptRun second = run(folder);
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_NE(second.output.find("models/" + folder + ": all 2 files in place in " + final_folder(folder).string()),
            std::string::npos)
      << second.output;
  EXPECT_EQ(m_peer.request_count(), requests);
  EXPECT_FALSE(fs::exists(staging(folder)));
}

TEST_P(EachScript, RefusesAModelOfTheWrongShapeAndLeavesNothingUnderItsName) {
  const std::string folder = GetParam();
  std::vector<ServedFile> files = good_files(folder);
  // Pinned by the table, so only the model check can tell.
  const bool voices = folder == "voiceprints";
  // The swapped file is the second one for voiceprints, the segmentation model, and the first one
  // for embeddings. serve() pins the swapped bytes, so size and digest both match.
  files[voices ? 1 : 0].source = voices ? generated() / "voiceprints" / "segmentation" / "last-dim-3.onnx"
                                        : generated() / "embeddings" / "main" / "model.onnx";
  serve(folder, files);
  const ScriptRun run_result = run(folder);
  EXPECT_EQ(run_result.status, 3) << run_result.output;
  const std::string reason = voices ? "segmentation-3.0.onnx from " + m_peer.origin() + path_of(folder, files[1].file) +
                                          " is not the model Tavik needs: decode: segmentation output shape [1, 589, 3]"
                                    : "model.onnx from " + m_peer.origin() + path_of(folder, "model.onnx") +
                                          " is not the model Tavik needs: decode: the model gives [1, 384]";
  EXPECT_NE(run_result.output.find(reason), std::string::npos) << run_result.output;
  EXPECT_NE(run_result.output.find("(the file was removed)"), std::string::npos);
  // The other file of the folder is good, yet it must not be installed alone: the final folder
  // does not exist at all.
  EXPECT_FALSE(fs::exists(final_folder(folder)));
  EXPECT_FALSE(fs::exists(staging(folder) / files[voices ? 1 : 0].file));
}

INSTANTIATE_TEST_SUITE_P(Folders, EachScript, ::testing::Values("voiceprints", "embeddings"));

TEST_F(DownloadScripts, ResumesWithARangeWhenTheHostDropsTheConnectionHalfWay) {
  serve("voiceprints", good_files("voiceprints"));
  const std::string bytes = read_bytes(good_files("voiceprints")[0].source);
  const std::size_t half = bytes.size() / 2;
  PeerReply cut;
  cut.body = bytes;
  cut.cut_after = half;
  // The two queued replies are expected ahead of the standing answer that serve() set for the same
  // path: first the cut one, then the rest.
  m_peer.queue(path_of("voiceprints", "model.onnx"), std::move(cut));
  PeerReply rest;
  rest.status = 206;
  // The last position in Content-Range is inclusive, hence size - 1: for 1000 bytes and a half of
  // 500 the header reads "bytes 500-999/1000".
  rest.headers = {{"Content-Range", "bytes " + std::to_string(half) + "-" + std::to_string(bytes.size() - 1) + "/" +
                                        std::to_string(bytes.size())}};
  rest.body = bytes.substr(half);
  m_peer.queue(path_of("voiceprints", "model.onnx"), std::move(rest));

  const ScriptRun run_result = run("voiceprints");
  ASSERT_EQ(run_result.status, 0) << run_result.output;
  EXPECT_EQ(read_bytes(final_folder("voiceprints") / "model.onnx"), bytes);
  std::vector<std::string> ranges;
  for (const auto& request : m_peer.requests()) {
    if (request.target == path_of("voiceprints", "model.onnx")) ranges.push_back(request.header("range").value_or(""));
  }
  // The first request carries no Range header, recorded as an empty string. The second asks from
  // the first missing byte with an open end, "bytes=500-" for a half of 500.
  EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=" + std::to_string(half) + "-"}));
}

TEST_F(DownloadScripts, AnInterruptedRunKeepsWhatArrivedAsidefromTheFinalNameAndTheNextRunResumes) {
  serve("voiceprints", good_files("voiceprints"));
  const std::string bytes = read_bytes(good_files("voiceprints")[0].source);
  const std::size_t half = bytes.size() / 2;
  // Every attempt of the first run breaks off at the same byte.
  for (int attempt = 0; attempt < 3; ++attempt) {
    PeerReply cut;
    cut.body = bytes;
    cut.cut_after = half;
    m_peer.queue(path_of("voiceprints", "model.onnx"), std::move(cut));
  }
  const ScriptRun interrupted = run("voiceprints");
  EXPECT_EQ(interrupted.status, 2) << interrupted.output;
  EXPECT_NE(interrupted.output.find("model.onnx could not be fetched: read response body"), std::string::npos)
      << interrupted.output;
  EXPECT_NE(interrupted.output.find("that arrived are kept and the next run resumes from there"), std::string::npos);
  EXPECT_FALSE(fs::exists(final_folder("voiceprints") / "model.onnx"));
  // Each of the three cut replies sent the same first half. A part file of exactly that length
  // shows they were not appended to one another: 500 bytes of 1000, not 1500.
  EXPECT_EQ(fs::file_size(staging("voiceprints") / "model.onnx.part"), half);

  PeerReply rest;
  rest.status = 206;
  rest.body = bytes.substr(half);
  m_peer.queue(path_of("voiceprints", "model.onnx"), std::move(rest));
  // The count before the second run is also the index of that run's first request, used with
  // requests().at() below.
  const std::size_t before = m_peer.request_count();
  const ScriptRun resumed = run("voiceprints");
  ASSERT_EQ(resumed.status, 0) << resumed.output;
  EXPECT_EQ(read_bytes(final_folder("voiceprints") / "model.onnx"), bytes);
  EXPECT_EQ(m_peer.requests().at(before).header("range"), "bytes=" + std::to_string(half) + "-");
  EXPECT_FALSE(fs::exists(staging("voiceprints")));
}

TEST_F(DownloadScripts, RefusesAFileOfTheRightSizeWithTheWrongDigest) {
  std::vector<ServedFile> files = good_files("voiceprints");
  serve("voiceprints", files);
  std::string altered = read_bytes(files[0].source);
  // Changing one byte by a non-zero XOR keeps the size and is certain to change the content, so
  // the digest is what must catch it.
  altered[altered.size() / 2] ^= 0x5a;
  PeerReply reply;
  reply.body = altered;
  // Replaces the reply that serve() set for this path, while m_rows[0] still pins the original
  // bytes.
  m_peer.answer(path_of("voiceprints", "model.onnx"), std::move(reply));

  const ScriptRun run_result = run("voiceprints");
  EXPECT_EQ(run_result.status, 3) << run_result.output;
  EXPECT_NE(run_result.output.find("model.onnx from " + m_rows[0].url +
                                   " is not the file the table pins (sha256 mismatch for model.onnx: got " +
                                   sha256_hex(altered) + ", want " + m_rows[0].sha256 + "); nothing of it was kept"),
            std::string::npos)
      << run_result.output;
  EXPECT_FALSE(fs::exists(final_folder("voiceprints")));
  EXPECT_FALSE(fs::exists(staging("voiceprints") / "model.onnx"));
  // Unlike after a dropped connection, no part file may stay: resuming from refused bytes could
  // not lead to the pinned digest.
  EXPECT_FALSE(fs::exists(staging("voiceprints") / "model.onnx.part"));
}

// A run that ended after a file was downloaded and checked, but before it
// took its final name, leaves it staged. The next run keeps it only when
// its bytes still have the pinned digest, not for its size alone: a staged
// file of the right size with other bytes is fetched again.
TEST_F(DownloadScripts, AFileStagedByAnEarlierRunIsKeptOnlyWhenItsDigestStillHolds) {
  const std::vector<ServedFile> files = good_files("voiceprints");
  serve("voiceprints", files);
  const std::string model = read_bytes(files[0].source);
  const std::string segmentation = read_bytes(files[1].source);
  std::string altered = segmentation;
  altered[altered.size() / 2] ^= 0x5a;
  fs::create_directories(staging("voiceprints"));
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the script looks at it.
  std::ofstream(staging("voiceprints") / "model.onnx", std::ios::binary) << model;
  std::ofstream(staging("voiceprints") / "segmentation-3.0.onnx", std::ios::binary) << altered;

  const ScriptRun run_result = run("voiceprints");
  ASSERT_EQ(run_result.status, 0) << run_result.output;
  EXPECT_NE(run_result.output.find("model.onnx: downloaded and verified earlier"), std::string::npos)
      << run_result.output;
  // Here the text must be absent, so find() is expected to return npos; the check above expects
  // the opposite for model.onnx.
  EXPECT_EQ(run_result.output.find("segmentation-3.0.onnx: downloaded and verified earlier"), std::string::npos)
      << run_result.output;
  EXPECT_EQ(requests_for(path_of("voiceprints", "model.onnx")), 0u);
  EXPECT_EQ(requests_for(path_of("voiceprints", "segmentation-3.0.onnx")), 1u);
  // Digests, not bytes, in a failure's message.
  EXPECT_EQ(sha256_hex(read_bytes(final_folder("voiceprints") / "model.onnx")), sha256_hex(model));
  EXPECT_EQ(sha256_hex(read_bytes(final_folder("voiceprints") / "segmentation-3.0.onnx")), sha256_hex(segmentation));
  EXPECT_FALSE(fs::exists(staging("voiceprints")));
}

// name becomes part of the test's name, so it has to keep to letters and digits. message is the
// start of what follows the folder in the error line, cut before the port, which differs from run
// to run.
struct NetworkCase {
  const char* name;
  bool offline;  // no host at all, else one that answers 404
  std::string message;
};

class NetworkFailure : public DownloadScripts, public ::testing::WithParamInterface<NetworkCase> {};

TEST_P(NetworkFailure, GivesItsMessageAndStatusTwoAndWritesNoModel) {
  const std::string bytes = read_bytes(good_files("embeddings")[1].source);
  // An empty origin makes row() use the fixture's host. serve() is not called, so that host has no
  // reply for these paths and answers 404.
  const std::string origin = GetParam().offline ? "https://127.0.0.1:" + std::to_string(closed_port()) : "";
  m_rows.push_back(row("embeddings", "model.onnx", read_bytes(good_files("embeddings")[0].source), origin));
  m_rows.push_back(row("embeddings", "tokenizer.json", bytes, origin));

  const ScriptRun run_result = run("embeddings");
  EXPECT_EQ(run_result.status, 2) << run_result.output;
  EXPECT_NE(run_result.output.find("tavik-model-fetch: models/embeddings: " + GetParam().message), std::string::npos)
      << run_result.output;
  // Nothing at all: no model folder, no empty staging folder.
  EXPECT_FALSE(fs::exists(program() / "models"));
  if (GetParam().offline) {
    // Offline, what it was about to fetch is not announced: the one line says why nothing came.
    EXPECT_EQ(std::count(run_result.output.begin(), run_result.output.end(), '\n'), 1) << run_result.output;
  } else {
    // main.cpp holds this announcement back until a byte has come, but releases it on a failure
    // other than an unreachable host, so it still appears for a 404.
    EXPECT_NE(run_result.output.find("models/embeddings: fetching 2 of 2 files into"), std::string::npos)
        << run_result.output;
  }
}

// For a caller that fetches several folders and says it once: offline, the
// script says nothing and the note holds why.
TEST_F(DownloadScripts, OfflineWithANoteItSaysNothingAndTheNoteSaysWhy) {
  const std::string origin = "https://127.0.0.1:" + std::to_string(closed_port());
  m_rows.push_back(row("voiceprints", "model.onnx", read_bytes(good_files("voiceprints")[0].source), origin));
  m_rows.push_back(row("voiceprints", "segmentation-3.0.onnx", read_bytes(good_files("voiceprints")[1].source), origin));
  const fs::path note = m_work / "offline-note";
  const ScriptRun run_result = run("voiceprints", {"--offline-note", note.string()});
  EXPECT_EQ(run_result.status, 2) << run_result.output;
  EXPECT_EQ(run_result.output, "");
  // The note holds the bare reason, without the program and folder that main.cpp puts before it on
  // stderr, so it reads the same whichever folder failed.
  const std::string said = read_bytes(note);
  EXPECT_TRUE(said.starts_with("cannot reach 127.0.0.1:")) << said;
  EXPECT_TRUE(said.ends_with("; check the network connection, or the address in the table\n")) << said;
  EXPECT_FALSE(fs::exists(program() / "models"));
}

// A host that answers is no reason for a note: the script says what failed as ever.
TEST_F(DownloadScripts, AHostThatAnswersLeavesNoOfflineNote) {
  // The rows point at the fixture's host, but serve() is not called, so the host answers without
  // having the files.
  m_rows.push_back(row("voiceprints", "model.onnx", read_bytes(good_files("voiceprints")[0].source)));
  m_rows.push_back(row("voiceprints", "segmentation-3.0.onnx", read_bytes(good_files("voiceprints")[1].source)));
  const fs::path note = m_work / "offline-note";
  const ScriptRun run_result = run("voiceprints", {"--offline-note", note.string()});
  EXPECT_EQ(run_result.status, 2) << run_result.output;
  EXPECT_NE(run_result.output.find("model.onnx could not be fetched: GET "), std::string::npos) << run_result.output;
  // The fetcher opens the note just when no host was reached, so after a 404 there is not even an
  // empty file.
  EXPECT_FALSE(fs::exists(note));
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, NetworkFailure,
    ::testing::Values(NetworkCase{"Offline", true, "cannot reach 127.0.0.1:"},
                      NetworkCase{"NotServed", false, "model.onnx could not be fetched: GET https://127.0.0.1:"}),
    [](const ::testing::TestParamInfo<NetworkCase>& info) { return std::string(info.param.name); });

TEST_F(DownloadScripts, ADestinationThatIsNoFolderIsAUsageFault) {
  serve("voiceprints", good_files("voiceprints"));
  // fs::remove deletes a folder just when it is empty. It is here: the constructor made it and the
  // table is written beside it, in m_work.
  fs::remove(program());
  const ScriptRun run_result = run("voiceprints");
  EXPECT_EQ(run_result.status, 1) << run_result.output;
  EXPECT_NE(run_result.output.find(program().string() + " is not a folder"), std::string::npos) << run_result.output;
  // The destination is checked before the network is used, so a wrong --dest costs no download.
  EXPECT_EQ(m_peer.request_count(), 0u);
}

}  // namespace
}  // namespace tavik::model_fetch
