#pragma once
// TRY(expr): evaluates an expression yielding std::expected; on failure the
// enclosing function returns its error (converted to the function's error
// type), otherwise the macro yields the value. Uses a GNU statement
// expression, which GCC and Clang both support.

#include <expected>
#include <utility>

#define TAVIK_TRY_CONCAT_INNER(a, b) a##b
#define TAVIK_TRY_CONCAT(a, b) TAVIK_TRY_CONCAT_INNER(a, b)

#define TAVIK_TRY_IMPL(var, expr)                                     \
  __extension__({                                                     \
    auto&& var = (expr);                                              \
    if (!var.has_value()) return ::std::unexpected(std::move(var).error()); \
    std::move(var).value();                                           \
  })

#define TRY(expr) TAVIK_TRY_IMPL(TAVIK_TRY_CONCAT(tavik_try_result_, __COUNTER__), expr)
