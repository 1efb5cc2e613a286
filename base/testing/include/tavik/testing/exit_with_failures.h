#pragma once
// The end of a death test's child that runs a whole scenario: gtest sends
// none of the child's failures to its listeners, so the parent would see
// only the exit status. This writes each failure to standard error, which
// the parent shows beside the status, then exits 1 after a failure and 0
// otherwise.
//
//   EXPECT_EXIT({ scenario(); ::tavik::testing::exit_with_failures(); },
//               ::testing::ExitedWithCode(0), ".*");

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace tavik::testing {

[[noreturn]] inline void exit_with_failures() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  bool failed = ::testing::Test::HasFailure();
  if (test != nullptr) {
    const ::testing::TestResult* result = test->result();
    for (int i = 0; i < result->total_part_count(); ++i) {
      const ::testing::TestPartResult& part = result->GetTestPartResult(i);
      if (!part.failed()) continue;
      failed = true;
      std::fprintf(stderr, "%s:%d: Failure\n%s\n", part.file_name() ? part.file_name() : "?", part.line_number(),
                   part.message());
    }
  }
  std::fflush(stderr);
  std::exit(failed ? 1 : 0);
}

}  // namespace tavik::testing
