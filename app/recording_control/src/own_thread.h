#pragma once
// Runs a command's long body on a fresh thread of its own and waits for it.
// The caller is a blocking task. A body that throws ends as the failure
// "os thread panicked", a thread that cannot be made as "blocking-pool join
// error: <reason>", instead of ending the process.

#include <fmt/format.h>

#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <thread>

#include "tavik/foundation/app_error.h"

namespace tavik::recording_control {

// The body's own result, or why the thread did not end normally.
template <class Result>
using ThreadOutcome = std::expected<std::expected<Result, foundation::AppError>, std::string>;

template <class Result, class Body>
ThreadOutcome<Result> run_on_own_thread(Body body) {
  std::optional<std::expected<Result, foundation::AppError>> outcome;
  try {
    std::thread worker([&] {
      try {
        outcome.emplace(body());
      } catch (...) {
        outcome.reset();
      }
    });
    worker.join();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("blocking-pool join error: {}", e.what()));
  }
  if (!outcome) return std::unexpected(std::string("os thread panicked"));
  return std::move(*outcome);
}

// The same with a thread failure as the AppError `make_error` makes of it.
template <class Result, class Body, class MakeError>
std::expected<Result, foundation::AppError> on_own_thread(Body body, MakeError make_error) {
  auto outcome = run_on_own_thread<Result>(std::move(body));
  if (!outcome) return std::unexpected(make_error(std::move(outcome.error())));
  return std::move(*outcome);
}

}  // namespace tavik::recording_control
