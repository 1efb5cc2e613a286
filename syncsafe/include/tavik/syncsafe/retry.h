#pragma once
// The retry loop every file operation of the application runs under.
//
// Another program (a file-sync client, a backup tool) may hold a file for a
// moment. An attempt that fails with a passing error is repeated after
// pauses of 20, 50, 100, 250, 500, 1000 and 2000 ms, eight attempts in all;
// any other error is returned at once. The pauses sleep the calling thread.

#include <array>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "tavik/base/io_error.h"

namespace tavik::syncsafe {

// One pause before each attempt; the first attempt runs at once.
inline constexpr std::array<std::uint64_t, 8> RETRY_PAUSES_MS = {0, 20, 50, 100, 250, 500, 1000, 2000};

// Whether a failed attempt is repeated: the passing errors of Linux
// (interrupted, try again, busy, text file busy). Permission denied, not
// found, invalid data and every other error are final.
bool syncsafe_is_retryable(const base::IoError& error);

namespace detail {
void pause_ms(std::uint64_t ms);
void log_success_after_retries(unsigned failures);
}  // namespace detail

// Runs `operation` (returning std::expected<T, IoError>) under the retry
// policy and returns its value or the error of the attempt that ended it,
// unchanged. A success after one or more repetitions is logged at DEBUG.
template <class Operation>
auto syncsafe_retry(Operation&& operation) -> std::invoke_result_t<Operation&> {
  unsigned failures = 0;
  std::optional<base::IoError> last_error;
  for (const std::uint64_t pause : RETRY_PAUSES_MS) {
    if (pause > 0) detail::pause_ms(pause);
    auto result = operation();
    if (result.has_value()) {
      if (failures > 0) detail::log_success_after_retries(failures);
      return result;
    }
    if (!syncsafe_is_retryable(result.error())) return result;
    last_error = std::move(result).error();
    ++failures;
  }
  return std::unexpected(std::move(*last_error));
}

}  // namespace tavik::syncsafe
