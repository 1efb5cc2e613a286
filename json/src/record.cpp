#include "tavik/json/record.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavik::json {
namespace {

// Overwrites every string of the value with zeros in a way the compiler
// keeps (explicit_bzero). Object keys are names, not secrets, and stay.
void wipe_strings(Value& value) {
  switch (value.type()) {
    case ValueType::String: {
      std::string& text = value.as_string();
      explicit_bzero(text.data(), text.size());
      break;
    }
    case ValueType::Array:
      for (Value& element : value.as_array()) wipe_strings(element);
      break;
    case ValueType::Object:
      for (auto& [key, member] : value.as_object()) wipe_strings(member);
      break;
    default: break;
  }
}

}  // namespace

UnreadElements::~UnreadElements() {
  for (Value& value : values) wipe_strings(value);
}

}  // namespace tavik::json

namespace tavik::json::detail {

int RecordShape::find_long(std::string_view key) const {
  for (std::size_t i = 0; i < m_keys.size(); ++i) {
    if (m_keys[i].data() != nullptr && m_keys[i] == key) return static_cast<int>(i);
  }
  return -1;
}

// The catch-all place is marked by a view without data, so that a member
// whose key is the empty text stays a member.
void RecordShape::build(std::string expected, const std::vector<std::string_view>& keys) {
  if (keys.size() > MAX_FIELDS) {
    // A table this large is a programming error, found by the first test
    // that touches the record.
    std::fprintf(stderr, "json record %s has more than %zu fields\n", expected.c_str(), MAX_FIELDS);
    std::abort();
  }
  m_keys = keys;
  for (const std::string_view key : keys) {
    if (key.data() != nullptr) m_key_list.push_back(key);
  }
  const std::size_t elements = m_key_list.size();
  m_expected = std::move(expected);
  m_expected_with_length =
      m_expected + " with " + std::to_string(elements) + (elements == 1 ? " element" : " elements");
  for (std::size_t length = 0; length < m_by_length.size(); ++length) {
    const auto begin = static_cast<std::uint16_t>(m_sorted.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i].data() != nullptr && keys[i].size() == length) m_sorted.push_back(static_cast<std::uint16_t>(i));
    }
    m_by_length[length] = {begin, static_cast<std::uint16_t>(m_sorted.size() - begin)};
  }
}

}  // namespace tavik::json::detail

