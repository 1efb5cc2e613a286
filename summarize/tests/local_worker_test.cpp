// The built-in model's worker client against a scripted worker program
// (fake_llm_worker.py): one process for many requests, the request line on
// the wire, the failures that keep or drop the process, the idle stop, how
// the worker's standard error reaches the log, and the priority of a worker
// started from a lowered thread.

#include "tavik/summarize/local_worker.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tavik/json/json.h"
#include "tavik/testing/captured_log.h"
#include "tavik/transcript/cpu_runners.h"

namespace tavik::summarize {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path FAKE = TAVIK_FAKE_LLM_WORKER;

// The scripted worker picks its behaviour from this content, so words such as "exit" or "hang" in
// the tests below are commands to it.
std::vector<WorkerMessage> say(std::string content) { return {{"user", std::move(content)}}; }

// Flattens an error to one comparable string. A Local error gives its bare text and the other
// kinds get a prefix, so an expectation on the text also pins the kind of error.
std::string error_text(const SummarizeError& error) {
  if (const auto* local = std::get_if<SummarizeError::Local>(&error.kind())) return local->text;
  if (const auto* parse = std::get_if<SummarizeError::Parse>(&error.kind())) return "parse: " + parse->text;
  return "other: " + error.to_string();
}

// A file that can't be opened reads as empty text, so a worker that never wrote its file shows up
// as a failed comparison in the test.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits for a condition that the code under test must bring about; a fault
// shows as the limit passing, never as a measured time.
template <class F>
bool eventually(F condition) {
  // 2000 rounds of 5 ms give the condition about 10 s. It is checked before the first sleep, so a
  // condition that already holds costs no wait.
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(LocalWorker, TwoRequestsShareOneProcessStartedWithModelAndContext) {
  // The process id in the name keeps test programs that run at the same time from sharing the
  // file. The variable must be set before the first request, because that request starts the
  // worker, which inherits the environment as it is then.
  const auto args = std::filesystem::temp_directory_path() / ("fake-llm-args-" + std::to_string(::getpid()));
  ::setenv("FAKE_LLM_ARGS", args.c_str(), 1);
  auto worker = new_local_worker(FAKE, "/models/first.gguf", 20480);
  EXPECT_FALSE(local_worker_pid(*worker)) << "nothing starts before the first request";

  auto first = local_chat_once(*worker, "", say("hello"), 7);
  ASSERT_TRUE(first) << error_text(first.error());
  // The scripted worker answers with the request line it received, so the reply text shows the
  // exact bytes on the wire. Without a schema the line has no "schema" key at all.
  EXPECT_EQ(*first, R"({"id":"q1","system":"","messages":[{"role":"user","content":"hello"}],"max_tokens":7})");
  const auto pid = local_worker_pid(*worker);
  ASSERT_TRUE(pid);
  EXPECT_EQ(read_file(args), R"(["--model", "/models/first.gguf", "--ctx", "20480"])");
  ::unsetenv("FAKE_LLM_ARGS");
  std::filesystem::remove(args);

  const json::Value schema(json::Object{{"type", json::Value("object")}});
  // The schema goes in by pointer, and null means none. The newlines in both texts must arrive
  // escaped as \n, since a raw one would split the request, which is one line long.
  auto second = run_local_worker_job(*worker, "be brief\nplease", say("line\nbreak"), &schema, 9);
  ASSERT_TRUE(second) << error_text(second.error());
  EXPECT_EQ(second->id, "q2");
  EXPECT_EQ(second->text,
            R"({"id":"q2","system":"be brief\nplease","messages":[{"role":"user","content":"line\nbreak"}],)"
            R"("schema":{"type":"object"},"max_tokens":9})");
  EXPECT_EQ(second->prompt_tokens, 3u);
  EXPECT_EQ(second->completion_tokens, 1u);
  EXPECT_DOUBLE_EQ(second->seconds, 0.25);
  EXPECT_EQ(local_worker_pid(*worker), pid) << "the second request reuses the process";
  stop_local_worker(*worker);
}

// A line that can't be read costs one request, not the process: starting a new worker would mean
// loading the model again. The pid is compared after each bad reply to show that no restart took
// place.
TEST(LocalWorker, UnreadableReplyLinesFailTheRequestButKeepTheProcess) {
  auto worker = new_local_worker(FAKE, "m.gguf", 512);
  ASSERT_TRUE(local_chat_once(*worker, "", say("warm"), 1));
  const auto pid = local_worker_pid(*worker);
  for (const char* bad : {"not json", "duplicate key", "count overflow", "trailing text"}) {
    auto reply = local_chat_once(*worker, "", say(bad), 1);
    ASSERT_FALSE(reply) << bad;
    EXPECT_TRUE(error_text(reply.error()).starts_with("bad reply line: ")) << bad << ": " << error_text(reply.error());
    EXPECT_EQ(local_worker_pid(*worker), pid) << bad;
  }
  auto after = run_local_worker_job(*worker, "", say("again"), nullptr, 1);
  ASSERT_TRUE(after) << error_text(after.error());
  // Failed requests use up their numbers too: "warm" is q1, the four bad ones are q2 to q5, so
  // this one is q6.
  EXPECT_EQ(after->id, "q6");
  EXPECT_EQ(local_worker_pid(*worker), pid);
  stop_local_worker(*worker);
}

// The client matches replies by id. The line with a foreign id is passed over and reading goes on
// until the one for q1 arrives.
TEST(LocalWorker, ARepliedLineForAnotherRequestIsSkipped) {
  auto worker = new_local_worker(FAKE, "m.gguf", 512);
  auto reply = run_local_worker_job(*worker, "", say("stray first"), nullptr, 1);
  ASSERT_TRUE(reply) << error_text(reply.error());
  EXPECT_EQ(reply->id, "q1");
  stop_local_worker(*worker);
}

// The reply limit covers the whole request. If each line that arrives started it afresh, a worker
// sending lines for other requests could hold the caller forever.
TEST(LocalWorker, LinesForOtherRequestsDoNotExtendTheWait) {
  auto worker = new_local_worker(FAKE, "m.gguf", 512, {.reply_timeout = 300ms});
  auto reply = local_chat_once(*worker, "", say("drip"), 1);
  ASSERT_FALSE(reply);
  // The message gives whole seconds, so the limit of 300 ms reads as 0 s.
  EXPECT_EQ(error_text(reply.error()), "no reply within 0 s");
  EXPECT_FALSE(local_worker_pid(*worker)) << "a worker that does not answer is dropped";
}

// The request that meets the exit fails and isn't sent again; the one after it starts a new
// process. The counter belongs to the handle, not to the process: "one" is q1, "exit" is q2, and
// the new process gets q3 as its first request.
TEST(LocalWorker, AWorkerThatExitsMidRequestIsReplacedAndNumberingGoesOn) {
  auto worker = new_local_worker(FAKE, "m.gguf", 512);
  ASSERT_TRUE(local_chat_once(*worker, "", say("one"), 1));
  const auto first_pid = local_worker_pid(*worker);
  auto gone = local_chat_once(*worker, "", say("exit"), 1);
  ASSERT_FALSE(gone);
  EXPECT_EQ(error_text(gone.error()), "the worker exited before replying");
  EXPECT_FALSE(local_worker_pid(*worker));

  auto next = run_local_worker_job(*worker, "", say("three"), nullptr, 1);
  ASSERT_TRUE(next) << error_text(next.error());
  EXPECT_EQ(next->id, "q3");
  // An empty pid would also differ from first_pid, so its presence is asserted before the
  // comparison.
  ASSERT_TRUE(local_worker_pid(*worker));
  EXPECT_NE(local_worker_pid(*worker), first_pid);
  stop_local_worker(*worker);
}

// An idle stop differs from stop_local_worker: the handle stays usable, and the next request
// starts a process and continues the numbering with q2.
TEST(LocalWorker, AnIdleProcessIsStoppedAndTheNextRequestStartsAnother) {
  auto worker = new_local_worker(FAKE, "m.gguf", 512, {.idle_timeout = 40ms});
  ASSERT_TRUE(local_chat_once(*worker, "", say("one"), 1));
  ASSERT_TRUE(local_worker_pid(*worker));
  EXPECT_TRUE(eventually([&] { return !local_worker_pid(*worker); })) << "the idle process is never stopped";

  auto next = run_local_worker_job(*worker, "", say("two"), nullptr, 1);
  ASSERT_TRUE(next) << error_text(next.error());
  EXPECT_EQ(next->id, "q2");
  // The second wait shows that the idle watch also covers the replacement process, not just the
  // first one.
  EXPECT_TRUE(eventually([&] { return !local_worker_pid(*worker); })) << "the new watchdog does not run";
}

TEST(LocalWorker, AStoppedHandleRefusesEveryRequestAndEndsAWaitingOne) {
  auto never_started = new_local_worker(FAKE, "m.gguf", 512);
  stop_local_worker(*never_started);
  auto refused = local_chat_once(*never_started, "", say("hi"), 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(error_text(refused.error()), "the built-in model was stopped");

  auto worker = new_local_worker(FAKE, "m.gguf", 512);
  // Starts out as a success, so the failure checked below can only have come from the asking
  // thread.
  std::expected<std::string, SummarizeError> waiting = std::string();
  std::jthread asker([&] { waiting = local_chat_once(*worker, "", say("hang"), 1); });
  // The stop must come after the process has started. On a handle that is already stopped the
  // request would be refused with the other message, and the end of a waiting request would go
  // untested.
  ASSERT_TRUE(eventually([&] { return local_worker_pid(*worker).has_value(); }));
  stop_local_worker(*worker);
  // The thread writes to waiting through a reference, so it has to be joined before the result is
  // read.
  asker.join();
  ASSERT_FALSE(waiting);
  EXPECT_EQ(error_text(waiting.error()), "the worker exited before replying");
  EXPECT_EQ(error_text(local_chat_once(*worker, "", say("hi"), 1).error()), "the built-in model was stopped");
}

// Two rounds show that a failed start leaves the handle as it was: the second request tries again
// and gets the same system error, and no pid is kept in between.
TEST(LocalWorker, AMissingProgramFailsEachRequestAndStoresNothing) {
  auto worker = new_local_worker("/nonexistent/tavik-llm", "m.gguf", 512);
  for (int i = 0; i < 2; ++i) {
    auto reply = local_chat_once(*worker, "", say("hi"), 1);
    ASSERT_FALSE(reply);
    EXPECT_EQ(error_text(reply.error()), "start /nonexistent/tavik-llm: No such file or directory");
    EXPECT_FALSE(local_worker_pid(*worker));
  }
}

TEST(LocalWorker, RequestOperationsReadTheReplyTheirOwnWay) {
  auto worker = new_local_worker(FAKE, "m.gguf", 512);
  const json::Value schema(json::Object{});
  struct Case {
    const char* content;
    std::string chat;  // local_chat_once's text or error
    std::string ask;   // local_worker_ask's value or error
  };
  // An error in the reply wins over its text for both operations. With no text, chat reports an
  // empty reply while ask fails as a parse error. For JSON, chat returns the text untouched,
  // spaces included, and ask returns the parsed value, written here in compact form.
  const Case cases[] = {
      {"error and text", "out of memory", "out of memory"},
      {"nothing", "empty reply", "parse: worker json: "},
      {"answer json", R"( {"a": [1, 2]} )", R"({"a":[1,2]})"},
  };
  for (const auto& c : cases) {
    auto chat = local_chat_once(*worker, "", say(c.content), 4);
    EXPECT_EQ(chat ? *chat : error_text(chat.error()), c.chat) << c.content;
    auto asked = local_worker_ask(*worker, "", c.content, schema, 4);
    const std::string got = asked ? *json::write(*asked) : error_text(asked.error());
    // Compared by prefix because the parse error goes on with details that the table leaves open.
    EXPECT_TRUE(got.starts_with(c.ask)) << c.content << ": " << got;
  }
  LocalChatBackend backend(worker, 4);
  auto completed = backend.complete("", "answer json", "any name", schema);
  ASSERT_TRUE(completed);
  EXPECT_EQ(*json::write(*completed), R"({"a":[1,2]})");
  stop_local_worker(*worker);
}

TEST(LocalWorker, TheWorkersOwnLogLinesReachTheLogAtInfoOthersAtDebugCutTo500Bytes) {
  tavik::testing::CapturedLog log;
  auto worker = new_local_worker(FAKE, "m.gguf", 512);
  ASSERT_TRUE(local_chat_once(*worker, "", say("long log"), 1));
  stop_local_worker(*worker);
  // The readers of standard error may still be running after the stop. Without this wait the
  // records could be looked at before the last line has been logged.
  worker.reset();  // waits for the process and its readers
  std::vector<tavik::testing::CapturedRecord> worker_lines;
  for (const auto& record : log.records()) {
    // The client logs under the same target, so its own records about replies are left out before
    // counting.
    if (record.target == "summarize::local" && !record.message.starts_with("tavik-llm reply")) {
      worker_lines.push_back(record);
    }
  }
  ASSERT_EQ(worker_lines.size(), 3u);
  EXPECT_EQ(worker_lines[0].message, "tavik-llm: loading model");
  EXPECT_EQ(worker_lines[0].level, base::LogLevel::Info);
  EXPECT_EQ(worker_lines[1].message, "llama: a line of the model library");
  EXPECT_EQ(worker_lines[1].level, base::LogLevel::Debug);
  EXPECT_EQ(worker_lines[2].level, base::LogLevel::Info);
  // The character é takes two bytes in UTF-8. Here the limit of 500 falls between the two bytes of
  // one, so the cut moves back to 499 and the line stays valid text.
  EXPECT_EQ(worker_lines[2].message.size(), 499u) << "cut on a character boundary at most 500 bytes in";
  EXPECT_TRUE(worker_lines[2].message.ends_with("\u00e9"));
}

// A process takes the nice value of the thread that starts it; the finalize
// summary stage asks from a lowered thread.
TEST(LocalWorker, AFirstRequestFromALoweredThreadStartsTheWorkerAtNormalPriority) {
  // Has to run before the asking thread lowers itself: an unprivileged thread can't normally raise
  // its priority again, so the worker must be started from a thread that was never lowered.
  transcript::spawn_normal_priority_runner();
  auto worker = new_local_worker(FAKE, "m.gguf", 512);
  int asker_nice = 0;
  std::thread asker([&] {
    transcript::lower_thread_priority();
    errno = 0;
    // On Linux the nice value belongs to a thread, and PRIO_PROCESS with a thread id reads that
    // one thread.
    asker_nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    auto reply = local_chat_once(*worker, "", say("hello"), 1);
    EXPECT_TRUE(reply) << error_text(reply.error());
  });
  asker.join();
  // Without this check the test would also pass when lowering had no effect, as the worker would
  // then inherit the normal value anyway.
  ASSERT_EQ(asker_nice, transcript::BACKGROUND_NICE) << "the asking thread was not lowered";
  const auto pid = local_worker_pid(*worker);
  ASSERT_TRUE(pid);
  // getpriority may return -1 as a real nice value, so only errno, cleared beforehand, tells a
  // failure apart.
  errno = 0;
  const int worker_nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(*pid));
  ASSERT_EQ(errno, 0);
  // Id 0 means the calling thread, here the test's own, which was never lowered.
  EXPECT_EQ(worker_nice, ::getpriority(PRIO_PROCESS, 0)) << "the worker runs at the lowered thread's priority";
  stop_local_worker(*worker);
}

}  // namespace
}  // namespace tavik::summarize
