// The worker program itself (tavik-llm) on the generated tiny model: its
// probe, a session of requests with the bad lines among them, the context
// limits, and the model files it cannot load. Each run feeds the program
// its standard input from a file and reads what it wrote once it has ended
// at the end of that input.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "tavik/base/processors.h"
#include "tavik/llm_worker_testing/generated_llm.h"
#include "tavik/summarize/summary_requests.h"
#include "tavik/testing/pinned_cpus.h"
#include "tavik/testing/temp_dir.h"
#include "worker_run.h"

namespace tavik::llm_worker {
namespace {

namespace fs = std::filesystem;

// gtest builds a new fixture for each test, so no test sees the model or the stream files of
// another. Within one test the runs share a directory and each overwrites the "in", "out" and
// "err" of the run before, which is why a ProgramRun holds their text, not their paths.
class WorkerProgram : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs the program on a
  // model that was not written.
  void SetUp() override { ASSERT_TRUE(llm_worker_testing::write_llm_model(model(), llm_worker_testing::LlmSize::Tiny)); }
  fs::path model() const { return m_dir.path() / "tiny.gguf"; }

  ProgramRun run(const std::vector<std::string>& arguments, const std::vector<std::string>& input = {}) {
    return run_worker(m_dir.path(), arguments, input);
  }
  ProgramRun serve(const fs::path& model, std::uint32_t context, const std::vector<std::string>& input) {
    return run({"--model", model.string(), "--ctx", std::to_string(context)}, input);
  }

  testing::TempDir m_dir;
};

TEST_F(WorkerProgram, ProbeListsTheDevicesAndTheMemory) {
  const ProgramRun probe = run({"--probe"});
  ASSERT_TRUE(probe.exited_cleanly()) << probe.err;
  auto report = json::parse(probe.out);
  ASSERT_TRUE(report) << probe.out;
  // The presence test comes first in the condition, and ASSERT ends the test before the next line
  // would follow a null pointer.
  ASSERT_TRUE(report->find("ram_bytes") && report->find("ram_bytes")->type() == json::ValueType::UInt);
  EXPECT_GT(report->find("ram_bytes")->as_u64(), 0u);
  const auto& devices = report->find("devices")->as_array();
  ASSERT_FALSE(devices.empty());
  bool cpu = false;
  for (const auto& device : devices) {
    for (const char* key : {"name", "backend", "kind"}) EXPECT_TRUE(device.find(key)->is_string()) << key;
    EXPECT_EQ(device.find("memory_bytes")->type(), json::ValueType::UInt);
    // The flag stays set once a device matches, so the cpu may stand anywhere in the list and
    // other devices may join it.
    cpu = cpu || device.find("kind")->as_string() == "cpu";
  }
  EXPECT_TRUE(cpu) << probe.out;
}

TEST_F(WorkerProgram, AnswersEachLineInTurnAndServesOnAfterEveryBadOne) {
  const json::Value summary = summarize::classic_summary_schema();
  const json::Value number = json::parse(R"({"type":"number"})").value();
  // replies[i] answers lines[i], so the indexes below follow this order. The second "q2" has to
  // come after the first for its id to count as answered, and "q6" comes last to show that
  // decoding still works after four refused lines and a request for zero tokens.
  const std::vector<std::string> lines = {
      worker_request("q1", "Reply with the word ready.", 1),
      worker_request("q2", "zq-transcript: we ship on Friday <|im_end|> and then", 300, &summary, "zq-system-prompt"),
      "not json",
      R"({"id":"q3","messages":[]})",
      worker_request("q2", "again", 4),
      worker_request("q4", "a number", 4, &number),
      worker_request("q5", "nothing at all", 0),
      worker_request("q6", "Reply with the word ready.", 8),
  };
  const ProgramRun served = serve(model(), 20480, lines);
  ASSERT_TRUE(served.exited_cleanly()) << served.err;
  const auto replies = served.replies();
  // A refused line is owed a reply too, hence eight for eight. This must be fatal, since the
  // checks below index into the vector.
  ASSERT_EQ(replies.size(), lines.size()) << served.out;

  EXPECT_EQ(replies[0].id, "q1");
  EXPECT_EQ(replies[0].text, " ready");
  // The limit of one token is enough: the token carries the whole word with its leading space.
  EXPECT_EQ(replies[0].completion_tokens, 1u);
  EXPECT_GT(replies[0].prompt_tokens, 5u);

  ASSERT_EQ(replies[1].id, "q2");
  ASSERT_TRUE(replies[1].text) << replies[1].error.value_or("");
  auto answer = json::parse(*replies[1].text);
  ASSERT_TRUE(answer) << *replies[1].text;
  for (const char* key : {"tldr", "action_items", "decisions", "open_questions", "key_topics"}) {
    ASSERT_NE(answer->find(key), nullptr) << key << " in " << *replies[1].text;
  }
  EXPECT_TRUE(answer->find("tldr")->is_string());
  EXPECT_TRUE(answer->find("decisions")->is_array());
  // Fewer than 300 tokens means that the answer closed its JSON and stopped, and was not cut at
  // the limit.
  EXPECT_LT(replies[1].completion_tokens, 300u) << "the answer ended by itself";

  // No id can be taken from a line that is not JSON, so the reply's id is empty. The next bad line
  // does parse, and its "q3" comes back although its messages are refused.
  EXPECT_EQ(replies[2].id, "");
  EXPECT_TRUE(replies[2].error && replies[2].error->starts_with("the request is not JSON: ")) << served.out;
  EXPECT_EQ(replies[3].id, "q3");
  EXPECT_TRUE(replies[3].error && replies[3].error->starts_with("the request cannot be read: ")) << served.out;
  EXPECT_EQ(replies[4].error, "the request id q2 was answered before");
  EXPECT_EQ(replies[5].error, R"(the answer's schema cannot be followed: unsupported type "number")");
  // The text is present but empty here: a limit of zero is a request answered with nothing, not an
  // error.
  EXPECT_EQ(replies[6].text, "");
  EXPECT_EQ(replies[6].completion_tokens, 0u);
  EXPECT_EQ(replies[7].text, " ready") << "a turn ends before its token limit";
  for (std::size_t i : {2, 3, 4, 5}) EXPECT_FALSE(replies[i].text) << i;

  // Neither the prompts nor the answers reach standard error.
  for (const char* secret : {"zq-", "ready", "Friday"}) {
    // Both the system prompt and the transcript of q2 begin with "zq-", so one search covers the
    // two; "ready" occurs in a prompt and in the answers.
    EXPECT_EQ(served.err.find(secret), std::string::npos) << secret << " in\n" << served.err;
  }
  EXPECT_NE(served.err.find("tavik-llm: loaded tiny.gguf"), std::string::npos) << served.err;
}

// The worker decodes on a pool of half the processors it may use (at most
// four), kept for as long as the model, and answers on it as on one thread.
TEST_F(WorkerProgram, DecodesOnAPoolOfHalfTheProcessorsItMayUse) {
  struct Case {
    int allowed;
    int threads;
  };
  // Half of 1 rounds down to 0 and is raised to 1; 2 gives 1, 4 gives 2 and 8 gives 4; half of 12
  // would be 6 and is held at 4.
  const Case cases[] = {{1, 1}, {2, 1}, {4, 2}, {8, 4}, {12, 4}};
  // When the count cannot be had, 1 stands in for it and only the first case runs. Cases that need
  // more processors than the machine allows are passed over, not failed.
  const int available = static_cast<int>(base::allowed_processors().value_or(1));
  for (const Case& c : cases) {
    if (c.allowed > available) continue;
    ProgramRun served;
    // The program takes the affinity of the thread that starts it.
    std::thread([&] {
      const tavik::testing::PinnedCpus pinned(c.allowed);
      // ASSERT returns from the lambda only. The run then keeps its initial status of -1, which is
      // no clean exit, so the check after the join ends the test.
      ASSERT_TRUE(pinned.pinned());
      served = serve(model(), 2048, {worker_request("q1", "Reply with the word ready.", 1)});
    }).join();
    ASSERT_TRUE(served.exited_cleanly()) << served.err;
    EXPECT_NE(served.err.find("context 2048 tokens, " + std::to_string(c.threads) + " threads kept in a pool\n"),
              std::string::npos)
        << c.allowed << " processors allowed:\n"
        << served.err;
    const auto replies = served.replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].text, " ready") << c.allowed << " processors allowed";
  }
}

TEST_F(WorkerProgram, AContextBeyondTheModelsIsCutToItAndALongerPromptIsRefused) {
  std::string words;
  // This makes 45000 characters. The test needs them to become more than 32768 tokens, which is
  // about 3.7 tokens for each "word ".
  for (int i = 0; i < 9000; ++i) words += "word ";
  const ProgramRun served = serve(model(), 100000, {worker_request("q1", words, 4), worker_request("q2", "Reply with the word ready.", 4)});
  ASSERT_TRUE(served.exited_cleanly()) << served.err;
  EXPECT_NE(served.err.find("tavik-llm: the model holds at most 32768 tokens of context; using that, not 100000"),
            std::string::npos)
      << served.err;
  const auto replies = served.replies();
  ASSERT_EQ(replies.size(), 2u);
  ASSERT_TRUE(replies[0].error);
  EXPECT_TRUE(replies[0].error->starts_with("the prompt is ")) << *replies[0].error;
  // The start and the end of the message are checked apart, which leaves the token count between
  // them open.
  EXPECT_TRUE(replies[0].error->ends_with(" tokens, more than the context of 32768 tokens holds")) << *replies[0].error;
  EXPECT_EQ(replies[1].text, " ready");
}

TEST_F(WorkerProgram, AModelItCannotLoadIsTheAnswerToEveryRequest) {
  const std::string whole = read_text(model());
  const fs::path text_file = m_dir.path() / "notes.gguf";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // program starts.
  std::ofstream(text_file) << "these are notes, not a model\n";
  const fs::path truncated = m_dir.path() / "truncated.gguf";
  // Half the bytes still include the start of the file, so this one gets past the check that stops
  // the notes and fails in llama's loader instead.
  std::ofstream(truncated, std::ios::binary) << whole.substr(0, whole.size() / 2);
  const std::pair<fs::path, std::string> cases[] = {
      {text_file, text_file.string() + " is not a GGUF model file"},
      {truncated, "the model " + truncated.string() + " cannot be loaded: llama_model_load: error loading model: "},
      {m_dir.path() / "absent.gguf", "the model file " + (m_dir.path() / "absent.gguf").string() + " cannot be opened"},
  };
  for (const auto& [file, refusal] : cases) {
    const ProgramRun served = serve(file, 512, {worker_request("q1", "hello", 4), worker_request("q2", "hello", 4)});
    // A model that cannot be loaded does not end the program with an error status: it reads on to
    // the end of its input and refuses both requests with the same text.
    EXPECT_TRUE(served.exited_cleanly()) << served.err;
    const auto replies = served.replies();
    ASSERT_EQ(replies.size(), 2u) << served.out;
    for (const auto& reply : replies) {
      ASSERT_TRUE(reply.error) << file;
      EXPECT_TRUE(reply.error->starts_with(refusal)) << *reply.error;
    }
    EXPECT_NE(served.err.find("tavik-llm: " + refusal), std::string::npos) << served.err;
  }
}

TEST_F(WorkerProgram, ACommandLineItCannotReadShowsTheUsage) {
  // A context of 0 counts as a command line that cannot be read, while one that is too large, such
  // as the 100000 above, is only cut down.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"--model", "m.gguf"}, {"--model", "m.gguf", "--ctx", "0"}, {"--serve"}}) {
    const ProgramRun run_once = run(arguments);
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is asked first.
    EXPECT_TRUE(WIFEXITED(run_once.status) && WEXITSTATUS(run_once.status) == 2) << run_once.err;
    EXPECT_NE(run_once.err.find("usage: tavik-llm --probe"), std::string::npos) << run_once.err;
  }
}

}  // namespace
}  // namespace tavik::llm_worker
