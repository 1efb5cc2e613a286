#pragma once
// A record reader's result as the tests compare it: "" when it read, the
// error's text otherwise.

#include <string>

#include "tavik/json/json.h"

namespace tavik::commands::test {

template <class T>
std::string outcome(const json::Result<T>& result) {
  return result ? "" : result.error().message();
}

}  // namespace tavik::commands::test
