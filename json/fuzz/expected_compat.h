#pragma once
// Forced into the fuzz build only (clang++ -include). The clang that ships
// with the fuzzing runtime here cannot use the standard library's
// std::expected (it lacks conditionally trivial special members), so this
// gives the fuzz build a small stand-in with the members the JSON layer
// uses. The product build never sees this file.

#include <expected>

#if !defined(__cpp_lib_expected)
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

template <class E>
class unexpected {
 public:
  explicit unexpected(E error) : m_error(std::move(error)) {}
  const E& error() const& { return m_error; }
  E& error() & { return m_error; }
  E&& error() && { return std::move(m_error); }

 private:
  E m_error;
};
template <class E>
unexpected(E) -> unexpected<E>;

template <class T, class E>
class expected {
 public:
  expected() : m_data(std::in_place_index<0>) {}
  template <class U = T>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, expected>)
  expected(U&& value) : m_data(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class G>
  expected(const unexpected<G>& error) : m_data(std::in_place_index<1>, error.error()) {}
  template <class G>
  expected(unexpected<G>&& error) : m_data(std::in_place_index<1>, std::move(error).error()) {}

  bool has_value() const { return m_data.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& value() & { return std::get<0>(m_data); }
  const T& value() const& { return std::get<0>(m_data); }
  T&& value() && { return std::get<0>(std::move(m_data)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  E& error() & { return std::get<1>(m_data); }
  const E& error() const& { return std::get<1>(m_data); }
  E&& error() && { return std::get<1>(std::move(m_data)); }

 private:
  std::variant<T, E> m_data;
};

template <class E>
class expected<void, E> {
 public:
  expected() = default;
  template <class G>
  expected(const unexpected<G>& error) : m_error(error.error()), m_has_error(true) {}
  template <class G>
  expected(unexpected<G>&& error) : m_error(std::move(error).error()), m_has_error(true) {}

  bool has_value() const { return !m_has_error; }
  explicit operator bool() const { return has_value(); }
  void value() const {}
  void operator*() const {}
  E& error() & { return m_error; }
  const E& error() const& { return m_error; }
  E&& error() && { return std::move(m_error); }

 private:
  E m_error{};
  bool m_has_error = false;
};

}  // namespace std
#endif
