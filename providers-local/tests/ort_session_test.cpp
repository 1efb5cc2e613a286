// The ONNX Runtime conventions shared by the speech models: tensors from
// owned buffers, session creation from a file, the background thread
// manager and ONNX Runtime's log lines in ours.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "tavik/providers_local/ort/model_session.h"
#include "tavik/providers_local/ort/ort_env.h"
#include "tavik/providers_local/ort/session_options.h"
#include "nemotron/test_models.h"
#include "tavik/base/thread_name.h"
#include "tavik/testing/captured_log.h"

namespace tavik::providers_local::ort {
namespace {

using providers_local::testing::nemotron_models;

TEST(OrtTensor, TheShapeMustHoldExactlyTheData) {
  const std::array<std::int64_t, 3> shape = {1, 128, 65};
  std::vector<float> data(8320, 0.5f);
  const auto tensor = tensor_from_raw<float>(shape, data);
  ASSERT_TRUE(tensor) << tensor.error();
  EXPECT_EQ(tensor->GetTensorTypeAndShapeInfo().GetShape(), std::vector<std::int64_t>(shape.begin(), shape.end()));
  EXPECT_EQ(tensor->GetTensorData<float>(), data.data()) << "the tensor borrows the buffer";

  data.pop_back();
  const auto short_data = tensor_from_raw<float>(shape, data);
  ASSERT_FALSE(short_data);
  EXPECT_EQ(short_data.error(),
            "Cannot create a tensor from raw data; shape [1, 128, 65] (8320 elements) is different from the length of "
            "the data provided (8319 elements)");

  std::vector<std::int64_t> one = {7};
  const std::array<std::int64_t, 2> negative = {-1, 1};
  EXPECT_EQ(tensor_from_raw<std::int64_t>(negative, one).error(),
            "Cannot create a tensor from raw data; shape [-1, 1] (0 elements) is different from the length of the data "
            "provided (1 elements)");
}

TEST(OrtGraphLevel, LayoutRunsAtTheLevelThisRuntimeRunsItAtAndIsLoggedOnce) {
  // The runtime Tavik loads (ONNX Runtime 1.31) has a layout level 3 of
  // its own; 99 would add rewrites beyond the layout transformations.
  OrtSessionOptions* probe = nullptr;
  ASSERT_EQ(Ort::GetApi().CreateSessionOptions(&probe), nullptr);
  OrtStatus* refused = Ort::GetApi().SetSessionGraphOptimizationLevel(probe, static_cast<GraphOptimizationLevel>(3));
  EXPECT_EQ(refused, nullptr) << Ort::GetApi().GetErrorMessage(refused);
  Ort::GetApi().ReleaseSessionOptions(probe);

  EXPECT_EQ(static_cast<int>(layout_optimization_level()), 3);
  EXPECT_EQ(static_cast<int>(graph_optimization_level(GraphLevel::Layout)), 3);
  EXPECT_EQ(graph_optimization_level(GraphLevel::Basic), ORT_ENABLE_BASIC);

  detail::reset_level_log_for_tests();
  const tavik::testing::CapturedLog log(base::LogLevel::Info);
  for (int i = 0; i < 2; ++i) {
    const auto options = make_session_options({});
    ASSERT_TRUE(options) << options.error();
    const auto session =
        ModelSession::create_from_file(*options, nemotron_models() / "ort" / "unused_initializer.onnx");
    ASSERT_TRUE(session) << session.error();
  }
  ASSERT_TRUE(make_session_options({.graph_level = GraphLevel::Basic, .worker_threads = WorkerThreads::Runtime}));
  const auto records = log.records();
  const auto choice = std::ranges::count_if(records, [](const auto& r) {
    return r.target == ORT_LOG_TARGET && r.level == base::LogLevel::Info && r.message == layout_level_choice_text();
  });
  EXPECT_EQ(choice, 1);
  EXPECT_EQ(layout_level_choice_text(),
            fmt::format("onnxruntime {}: layout graph optimisations run at level 3 (ORT_ENABLE_LAYOUT)",
                        runtime_version()));
}

TEST(OrtSession, AMissingFileIsNamedInBackticks) {
  const auto options = make_session_options({});
  ASSERT_TRUE(options) << options.error();
  const auto session = ModelSession::create_from_file(*options, "/nonexistent/model.onnx");
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), "File at `/nonexistent/model.onnx` does not exist");
}

TEST(OrtSession, OnnxRuntimesWarningsReachOurLog) {
  const tavik::testing::CapturedLog log(base::LogLevel::Warn);
  const auto options = make_session_options({});
  ASSERT_TRUE(options);
  // A graph with an initializer that no node uses: ONNX Runtime warns
  // while it loads it.
  const auto session = ModelSession::create_from_file(*options, nemotron_models() / "ort" / "unused_initializer.onnx");
  ASSERT_TRUE(session) << session.error();
  const auto records = log.records();
  EXPECT_TRUE(std::ranges::any_of(records,
                                  [](const auto& r) {
                                    return r.target == ORT_LOG_TARGET && r.level == base::LogLevel::Warn &&
                                           r.message.find("never_used") != std::string::npos;
                                  }))
      << records.size() << " records";
}

struct WorkerThread {
  std::string name;
  int nice = 0;
};

// The process's threads whose kernel name is `name`, with their nice value.
std::vector<WorkerThread> threads_named(const std::string& name) {
  std::vector<WorkerThread> found;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (!std::getline(comm, line) || line != name) continue;
    std::ifstream stat_file(task.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    // Fields after the parenthesised name: state is field 3, nice field 19.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 19 && fields >> field; ++i) {
    }
    int nice = 0;
    fields >> nice;
    found.push_back({line, nice});
  }
  return found;
}

TEST(OrtSession, BackgroundWorkersAreNamedLoweredThreadsThatEndWithTheSession) {
  const std::string name = base::kernel_thread_name(BACKGROUND_THREAD_NAME);
  ASSERT_TRUE(threads_named(name).empty());
  {
    const auto options = make_session_options({.intra_threads = 3, .worker_threads = WorkerThreads::Background});
    ASSERT_TRUE(options) << options.error();
    const auto session =
        ModelSession::create_from_file(*options, nemotron_models() / "ort" / "unused_initializer.onnx");
    ASSERT_TRUE(session) << session.error();
    // Three intra-op threads: the caller and two workers. A worker names
    // and lowers itself once it runs, which may be a moment after the
    // session exists.
    std::vector<WorkerThread> workers;
    for (int wait_ms = 0; wait_ms < 5000; ++wait_ms) {
      workers = threads_named(name);
      if (workers.size() == 2 && std::ranges::all_of(workers, [](const auto& w) { return w.nice > 0; })) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(workers.size(), 2u);
    for (const auto& worker : workers) EXPECT_GT(worker.nice, 0) << "workers run below normal priority";
  }
  // A joined thread's entry in /proc leaves a moment after the join returns: the kernel wakes the
  // joiner before it has released the thread.
  bool ended = false;
  for (int wait_ms = 0; wait_ms < 5000 && !ended; ++wait_ms) {
    ended = threads_named(name).empty();
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(ended) << "the join callback ends the workers";

  const auto plain = make_session_options({.intra_threads = 3, .worker_threads = WorkerThreads::Runtime});
  ASSERT_TRUE(plain);
  const auto session = ModelSession::create_from_file(*plain, nemotron_models() / "ort" / "unused_initializer.onnx");
  ASSERT_TRUE(session);
  EXPECT_TRUE(threads_named(name).empty()) << "without the manager ONNX Runtime starts its own threads";
}

// The first model load of a process is where ONNX's operator schemas would
// be registered a second time, each refusal printed to standard error. The
// load runs in a fresh child process (gtest's threadsafe death-test style
// starts the binary again), whose standard error goes to a file it reads.
TEST(OrtSession, TheFirstModelLoadOfAProcessPrintsNoSchemaError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::filesystem::path model = nemotron_models() / "ort" / "unused_initializer.onnx";
  const std::filesystem::path captured =
      std::filesystem::temp_directory_path() / fmt::format("tavik-ort-stderr-{}.txt", ::getpid());
  EXPECT_EXIT(
      {
        std::FILE* file = std::freopen(captured.c_str(), "w", stderr);
        if (file == nullptr) std::_Exit(3);
        const auto options = make_session_options({});
        if (!options || !ModelSession::create_from_file(*options, model)) std::_Exit(2);
        std::fflush(stderr);
        std::ifstream in(captured);
        std::stringstream text;
        text << in.rdbuf();
        std::_Exit(text.str().find("Schema error") == std::string::npos ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  std::filesystem::remove(captured);
}

}  // namespace
}  // namespace tavik::providers_local::ort
