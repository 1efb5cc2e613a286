#pragma once
// The declarative record layer: a record is a C++ struct plus one table of
// its members (key, type, presence, write rule). From that table the layer
// reads the object form and the array form, applies the missing, duplicate
// and unknown-member rules, keeps unknown members in a catch-all map, and
// writes the members in table order. See json.h for an example.
//
// Presence, per member:
//   required   (the default for non-optional types): absent fails with
//              "missing field `key`"; in the array form the element must be
//              there.
//   optional   (std::optional members): absent in the object form or null
//              gives none; in the array form the element must be there (as
//              null when it has no value).
//   defaulted  (.defaulted()): absent in either form keeps the value the
//              struct's own initialiser gives, or what .on_absent() sets.
//
// Write rules, per member: written always (none as null) unless one of
// .omit_none(), .omit_empty(), .omit_false(), .omit_when(fn) leaves it out;
// .read_only() members are read and never written (older keys).
//
// Unknown members are skipped (their value still checked and counted against
// the depth limit) unless the record rejects them (.reject_unknown()) or
// keeps them in a catch-all map (json::extra<&T::member>(), a json::Object
// written at its place in the table in key byte order), or holds them aside
// in document order, repeats included (json::held_aside<&T::member>(), a
// json::HeldMembers that is never written). A record with a catch-all map
// or held-aside members is read from the object form only, unless the record
// says .array_form_too(): then an array reads its members in table order and
// the map stays empty.
//
// A list member may be tolerant (json::tolerant_list): an element that does
// not read as the list's type is kept as parsed, with its position, in a
// json::UnreadElements member beside the list, and written back after the
// elements that did read. A newer version's entry then neither fails the
// whole record nor is lost by the next rewrite.

#include <array>
#include <bitset>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tavik/json/codec.h"

namespace tavik::json {

// ADL hook: a record type T declares, in its own namespace,
//   const json::Record<T>& json_record(json::Tag<T>);
template <class T>
struct Tag {};

enum class Presence : std::uint8_t { Required, Optional, Defaulted };

// One member of a buffered object: its key and its parsed value.
struct Member {
  std::string_view key;
  const Value* value;
};

// A record's member as the table holds it; made by json::field and
// json::extra.
template <class T>
struct Field {
  std::string_view key;
  Presence presence = Presence::Required;
  bool written = true;
  bool catch_all = false;
  Status (*read)(Reader&, T&) = nullptr;
  Status (*read_value)(const Value&, T&, ValueMode) = nullptr;
  void (*write)(Writer&, const T&) = nullptr;
  bool (*omit)(const T&) = nullptr;
  void (*reset)(T&) = nullptr;
  void (*on_absent)(T&) = nullptr;
  // The catch-all place: `keep` takes one member the table does not name;
  // `extra_const` gives the map written back (none for held-aside members,
  // which exist only while the record is read).
  void (*keep)(T&, std::string, Value) = nullptr;
  const Object* (*extra_const)(const T&) = nullptr;
};

namespace detail {

template <class P>
struct MemberPointer;
template <class C, class M>
struct MemberPointer<M C::*> {
  using Class = C;
  using Type = M;
};

template <class M>
struct IsOptional : std::false_type {};
template <class X>
struct IsOptional<std::optional<X>> : std::true_type {};

}  // namespace detail

// The builder of one member: json::field<&Word::text>("text").
template <auto MEMBER>
class FieldBuilder {
 public:
  using Class = typename detail::MemberPointer<decltype(MEMBER)>::Class;
  using Type = typename detail::MemberPointer<decltype(MEMBER)>::Type;

  explicit FieldBuilder(std::string_view key) {
    m_field.key = key;
    m_field.presence = detail::IsOptional<Type>::value ? Presence::Optional : Presence::Required;
    set_codec<Codec<Type>>();
    if constexpr (detail::IsOptional<Type>::value) {
      m_field.reset = [](Class& record) { (record.*MEMBER).reset(); };
    }
  }

  // Absent keeps the struct's initial value (both forms).
  FieldBuilder defaulted() const {
    FieldBuilder copy = *this;
    copy.m_field.presence = Presence::Defaulted;
    return copy;
  }
  // Absent runs `fill` (both forms); for defaults that are made afresh.
  FieldBuilder on_absent(void (*fill)(Class&)) const {
    FieldBuilder copy = defaulted();
    copy.m_field.on_absent = fill;
    return copy;
  }
  // Left out of the written object when the optional holds nothing.
  FieldBuilder omit_none() const {
    FieldBuilder copy = *this;
    copy.m_field.omit = [](const Class& record) { return !(record.*MEMBER).has_value(); };
    return copy;
  }
  // Left out when the list or map is empty.
  FieldBuilder omit_empty() const {
    FieldBuilder copy = *this;
    copy.m_field.omit = [](const Class& record) { return (record.*MEMBER).empty(); };
    return copy;
  }
  // Written (as true) only when true.
  FieldBuilder omit_false() const {
    FieldBuilder copy = *this;
    copy.m_field.omit = [](const Class& record) { return !static_cast<bool>(record.*MEMBER); };
    return copy;
  }
  FieldBuilder omit_when(bool (*predicate)(const Class&)) const {
    FieldBuilder copy = *this;
    copy.m_field.omit = predicate;
    return copy;
  }
  // Read, never written: a key of an older layout that the next write drops.
  FieldBuilder read_only() const {
    FieldBuilder copy = *this;
    copy.m_field.written = false;
    return copy;
  }
  // Reads and writes the member with codec C instead of Codec<Type>.
  template <class C>
  FieldBuilder with() const {
    FieldBuilder copy = *this;
    copy.template set_codec<C>();
    return copy;
  }

  operator Field<Class>() const { return m_field; }

 private:
  template <class C>
  void set_codec() {
    m_field.read = [](Reader& reader, Class& record) { return C::read(reader, record.*MEMBER); };
    m_field.read_value = [](const Value& value, Class& record, ValueMode mode) {
      return C::read_value(value, record.*MEMBER, mode);
    };
    m_field.write = [](Writer& writer, const Class& record) { C::write(writer, record.*MEMBER); };
  }

  Field<Class> m_field;
};

template <auto MEMBER>
FieldBuilder<MEMBER> field(std::string_view key) {
  return FieldBuilder<MEMBER>(key);
}

// The catch-all map of a record: every member the table does not name, kept
// with its value and written back at this place in the table, in key byte
// order.
template <auto MEMBER>
Field<typename detail::MemberPointer<decltype(MEMBER)>::Class> extra() {
  using Class = typename detail::MemberPointer<decltype(MEMBER)>::Class;
  static_assert(std::is_same_v<typename detail::MemberPointer<decltype(MEMBER)>::Type, Object>,
                "the catch-all member must be a json::Object");
  Field<Class> result;
  result.presence = Presence::Defaulted;
  result.catch_all = true;
  result.keep = [](Class& record, std::string key, Value value) {
    (record.*MEMBER).insert_or_assign(std::move(key), std::move(value));
  };
  result.extra_const = [](const Class& record) { return &(record.*MEMBER); };
  return result;
}

// The elements of a tolerant list that did not read, as parsed, and their
// positions in the list as it was read. Their strings are wiped when the
// holder is released: the list may be part of a secret document (the key
// vault's content).
struct UnreadElements {
  std::vector<std::size_t> positions;
  Array values;

  UnreadElements() = default;
  UnreadElements(const UnreadElements&) = default;
  UnreadElements(UnreadElements&&) noexcept = default;
  UnreadElements& operator=(const UnreadElements&) = default;
  UnreadElements& operator=(UnreadElements&&) noexcept = default;
  ~UnreadElements();

  bool empty() const { return values.empty(); }
  bool operator==(const UnreadElements& other) const {
    return positions == other.positions && values == other.values;
  }
};

// When a tolerant list is written: always, or left out when it holds
// nothing (no element read and none kept).
enum class TolerantWrite : std::uint8_t { Always, OmitEmpty };

// A list member whose unreadable elements go to the UnreadElements member
// UNREAD instead of failing the record: json::tolerant_list<&Keys::integrations,
// &Keys::integrations_unread>("integrations"). Absent, it is empty. A value
// that is not an array still fails ("expected a sequence"), and so does an
// element that is not well-formed JSON.
template <auto LIST, auto UNREAD>
Field<typename detail::MemberPointer<decltype(LIST)>::Class> tolerant_list(std::string_view key,
                                                                         TolerantWrite when = TolerantWrite::Always) {
  using Class = typename detail::MemberPointer<decltype(LIST)>::Class;
  using List = typename detail::MemberPointer<decltype(LIST)>::Type;
  using Element = typename List::value_type;
  static_assert(std::is_same_v<typename detail::MemberPointer<decltype(UNREAD)>::Type, UnreadElements>,
                "the kept elements go to a json::UnreadElements member");
  Field<Class> result;
  result.key = key;
  result.presence = Presence::Defaulted;
  result.read = [](Reader& reader, Class& record) -> Status {
    List& list = record.*LIST;
    UnreadElements& unread = record.*UNREAD;
    if (reader.peek() != '[') return std::unexpected(reader.invalid_type("a sequence"));
    TRY(reader.enter());
    reader.bump();
    list.clear();
    unread = UnreadElements{};
    bool first = true;
    for (std::size_t position = 0; TRY(reader.next_element(first)); ++position) {
      const Reader::Mark start = reader.mark();
      Element element{};
      if (Codec<Element>::read(reader, element)) {
        list.push_back(std::move(element));
        continue;
      }
      reader.reset(start);
      unread.values.push_back(TRY(reader.read_value()));
      unread.positions.push_back(position);
    }
    reader.end_array();
    reader.leave();
    return {};
  };
  result.read_value = [](const Value& value, Class& record, ValueMode mode) -> Status {
    List& list = record.*LIST;
    UnreadElements& unread = record.*UNREAD;
    if (!value.is_array()) return std::unexpected(Error(invalid_type_message(found_value(value), "a sequence")));
    list.clear();
    unread = UnreadElements{};
    const Array& elements = value.as_array();
    for (std::size_t position = 0; position < elements.size(); ++position) {
      Element element{};
      if (Codec<Element>::read_value(elements[position], element, mode)) {
        list.push_back(std::move(element));
      } else {
        unread.values.push_back(elements[position]);
        unread.positions.push_back(position);
      }
    }
    return {};
  };
  result.write = [](Writer& writer, const Class& record) {
    writer.begin_array();
    for (const Element& element : record.*LIST) Codec<Element>::write(writer, element);
    for (const Value& kept : (record.*UNREAD).values) writer.value(kept);
    writer.end_array();
  };
  if (when == TolerantWrite::OmitEmpty) {
    result.omit = [](const Class& record) { return (record.*LIST).empty() && (record.*UNREAD).empty(); };
  }
  return result;
}


// The members the table does not name, in document order, repeats
// included: for a record whose flattened parts take their members out after
// the object was read (and see a repeated one). Never written; the record
// builds its catch-all map from what is left (collect_extra_members).
using HeldMembers = std::vector<std::pair<std::string, Value>>;

template <auto MEMBER>
Field<typename detail::MemberPointer<decltype(MEMBER)>::Class> held_aside() {
  using Class = typename detail::MemberPointer<decltype(MEMBER)>::Class;
  static_assert(std::is_same_v<typename detail::MemberPointer<decltype(MEMBER)>::Type, HeldMembers>,
                "the held-aside member must be a json::HeldMembers");
  Field<Class> result;
  result.presence = Presence::Defaulted;
  result.catch_all = true;
  result.keep = [](Class& record, std::string key, Value value) {
    (record.*MEMBER).emplace_back(std::move(key), std::move(value));
  };
  return result;
}

// The catch-all map of what is held aside: one entry per key, a later
// member replacing an earlier one, in key byte order.
inline Object collect_extra_members(HeldMembers held) {
  Object out;
  for (auto& [key, value] : held) out.insert_or_assign(std::move(key), std::move(value));
  return out;
}

namespace detail {

// The type-independent part of a record table: names, key lookup and the
// expected texts of its errors.
class RecordShape {
 public:
  static constexpr std::size_t MAX_FIELDS = 128;

  // Index of the member with this key, or -1.
  int find(std::string_view key) const {
    if (key.size() >= m_by_length.size()) return find_long(key);
    const auto [begin, count] = m_by_length[key.size()];
    for (std::uint16_t i = begin; i < begin + count; ++i) {
      const std::uint16_t index = m_sorted[i];
      if (std::memcmp(m_keys[index].data(), key.data(), key.size()) == 0) return index;
    }
    return -1;
  }

  const std::string& expected() const { return m_expected; }
  const std::string& expected_with_length() const { return m_expected_with_length; }
  std::span<const std::string_view> keys() const { return m_key_list; }

 protected:
  int find_long(std::string_view key) const;
  // `keys` in table order, an empty view for the catch-all place.
  void build(std::string expected, const std::vector<std::string_view>& keys);

  std::string m_expected;
  std::string m_expected_with_length;
  std::vector<std::string_view> m_keys;      // per table index
  std::vector<std::string_view> m_key_list;  // named keys, in order
  std::vector<std::uint16_t> m_sorted;       // table indexes grouped by key length
  std::array<std::pair<std::uint16_t, std::uint16_t>, 64> m_by_length{};
};

}  // namespace detail

template <class T>
class Record : public detail::RecordShape {
 public:
  using Type = T;

  // A record read and written as a JSON object (or array) of its fields,
  // named `name` in errors ("struct Name").
  Record(std::string_view name, std::initializer_list<Field<T>> fields)
      : Record(Expected{std::string("struct ").append(name)}, fields) {}

  // A struct variant of an internally tagged enum ("struct variant E::V").
  static Record variant(std::string_view enum_name, std::string_view variant_name,
                        std::initializer_list<Field<T>> fields) {
    std::string expected = "struct variant ";
    expected.append(enum_name).append("::").append(variant_name);
    return Record(Expected{std::move(expected)}, fields);
  }

  // Unknown keys fail with "unknown field `k`, expected ...".
  Record reject_unknown() && {
    m_reject_unknown = true;
    return std::move(*this);
  }
  // The array form is refused ("invalid type: sequence, expected struct N").
  Record object_only() && {
    m_array_form = false;
    return std::move(*this);
  }
  // A record with a catch-all map reads the array form as well: the
  // elements are the named members in table order and the map stays empty.
  Record array_form_too() && {
    m_array_form = true;
    return std::move(*this);
  }

  bool has_array_form() const { return m_array_form; }

  Status read(Reader& reader, T& out) const {
    const int c = reader.peek();
    if (c == '{') return read_object(reader, out);
    if (c == '[' && m_array_form) return read_array(reader, out);
    return std::unexpected(reader.invalid_type(m_expected));
  }

  Status read_value(const Value& value, T& out, ValueMode mode) const {
    if (value.is_object()) {
      std::vector<Member> members;
      members.reserve(value.as_object().size());
      for (const auto& [key, member] : value.as_object()) members.push_back(Member{key, &member});
      return read_members(members, out, mode, value.repeated_keys());
    }
    if (value.is_array() && m_array_form) return read_elements(value.as_array(), out, mode);
    return std::unexpected(Error(invalid_type_message(found_value(value), m_expected)));
  }

  // The object form from members already parsed, in document order, repeats
  // included (the buffer of an internally tagged enum). `repeated` names
  // keys that stood more than once in the text but reach here once (an
  // object buffered as a Value keeps the later one): a member of the
  // record's own among them fails as a repeat.
  Status read_members(std::span<const Member> members, T& out, ValueMode mode,
                      std::span<const std::string> repeated = {}) const {
    for (const std::string& key : repeated) {
      if (find(key) >= 0) return std::unexpected(Error(duplicate_field_message(key)));
    }
    std::bitset<MAX_FIELDS> seen;
    for (const Member& member : members) {
      const int index = find(member.key);
      if (index >= 0) {
        if (seen[static_cast<std::size_t>(index)]) return std::unexpected(Error(duplicate_field_message(member.key)));
        seen.set(static_cast<std::size_t>(index));
        TRY(m_fields[static_cast<std::size_t>(index)].read_value(*member.value, out, mode));
      } else if (m_catch_all >= 0) {
        m_fields[static_cast<std::size_t>(m_catch_all)].keep(out, std::string(member.key), *member.value);
      } else if (m_reject_unknown) {
        return std::unexpected(Error(unknown_field_message(member.key, m_key_list)));
      }
    }
    if (auto message = settle(seen, out)) return std::unexpected(Error(std::move(*message)));
    return {};
  }

  // The array form from elements already parsed.
  Status read_elements(std::span<const Value> elements, T& out, ValueMode mode) const {
    std::size_t position = 0;
    for (const Field<T>& field : m_fields) {
      if (field.catch_all) continue;
      if (position < elements.size()) {
        TRY(field.read_value(elements[position], out, mode));
      } else if (field.presence == Presence::Defaulted) {
        if (field.on_absent) field.on_absent(out);
      } else {
        return std::unexpected(Error(invalid_length_message(position, m_expected_with_length)));
      }
      ++position;
    }
    if (elements.size() > position) {
      if (mode == ValueMode::Buffer) {
        return std::unexpected(Error(invalid_length_message(
            elements.size(),
            std::to_string(position) + (position == 1 ? " element in sequence" : " elements in sequence"))));
      }
      return std::unexpected(Error(invalid_length_message(elements.size(), "fewer elements in array")));
    }
    return {};
  }

  // Writes the object: "{", the members, "}".
  void write(Writer& writer, const T& value) const {
    writer.begin_object();
    write_members(writer, value);
    writer.end_object();
  }

  // Writes the members alone, in table order.
  void write_members(Writer& writer, const T& value) const {
    for (const Field<T>& field : m_fields) {
      if (field.catch_all) {
        if (field.extra_const == nullptr) continue;
        for (const auto& [key, member] : *field.extra_const(value)) {
          writer.key(key);
          writer.value(member);
        }
        continue;
      }
      if (!field.written || (field.omit != nullptr && field.omit(value))) continue;
      writer.key(field.key);
      field.write(writer, value);
    }
  }

 private:
  struct Expected {
    std::string text;
  };

  Record(Expected expected, std::initializer_list<Field<T>> fields) : m_fields(fields) {
    std::vector<std::string_view> keys;
    keys.reserve(m_fields.size());
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
      keys.push_back(m_fields[i].catch_all ? std::string_view() : m_fields[i].key);
      if (m_fields[i].catch_all) {
        m_catch_all = static_cast<int>(i);
        m_array_form = false;
      }
    }
    build(std::move(expected.text), keys);
  }

  Status read_object(Reader& reader, T& out) const {
    TRY(reader.enter());
    reader.bump();
    std::bitset<MAX_FIELDS> seen;
    bool first = true;
    while (TRY(reader.next_member(first))) {
      const std::string_view key = TRY(reader.read_string());
      const int index = find(key);
      if (index >= 0) {
        if (seen[static_cast<std::size_t>(index)])
          return std::unexpected(after_key(reader, duplicate_field_message(key)));
        seen.set(static_cast<std::size_t>(index));
        TRY(reader.read_colon());
        TRY(m_fields[static_cast<std::size_t>(index)].read(reader, out));
      } else if (m_catch_all >= 0) {
        std::string owned(key);
        TRY(reader.read_colon());
        Value value = TRY(reader.read_value());
        m_fields[static_cast<std::size_t>(m_catch_all)].keep(out, std::move(owned), std::move(value));
      } else if (m_reject_unknown) {
        return std::unexpected(after_key(reader, unknown_field_message(key, m_key_list)));
      } else {
        TRY(reader.read_colon());
        TRY(reader.skip_value());
      }
    }
    // A missing member is reported after the closing brace.
    reader.end_object();
    if (auto message = settle(seen, out)) return std::unexpected(reader.error(std::move(*message)));
    reader.leave();
    return {};
  }

  // Errors about a key are placed after it and the whitespace that follows.
  static Error after_key(Reader& reader, std::string message) {
    reader.peek();
    return reader.error(std::move(message));
  }

  Status read_array(Reader& reader, T& out) const {
    TRY(reader.enter());
    reader.bump();
    bool first = true;
    bool ended = false;
    std::size_t position = 0;
    for (const Field<T>& field : m_fields) {
      if (field.catch_all) continue;
      if (!ended) ended = !TRY(reader.next_element(first));
      if (!ended) {
        TRY(field.read(reader, out));
      } else if (field.presence == Presence::Defaulted) {
        if (field.on_absent) field.on_absent(out);
      } else {
        // A short array is reported after its closing bracket.
        reader.end_array();
        return std::unexpected(reader.error(invalid_length_message(position, m_expected_with_length)));
      }
      ++position;
    }
    if (ended) {
      reader.end_array();
    } else {
      TRY(reader.close_fixed_array());
    }
    reader.leave();
    return {};
  }

  // After the object's members: the first absent required member fails;
  // absent optional members become none, absent defaulted ones keep or get
  // their default.
  std::optional<std::string> settle(const std::bitset<MAX_FIELDS>& seen, T& out) const {
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
      if (seen[i]) continue;
      const Field<T>& field = m_fields[i];
      if (field.catch_all) continue;
      switch (field.presence) {
        case Presence::Required: return missing_field_message(field.key);
        case Presence::Optional:
          if (field.reset) field.reset(out);
          break;
        case Presence::Defaulted:
          if (field.on_absent) field.on_absent(out);
          break;
      }
    }
    return std::nullopt;
  }

  std::vector<Field<T>> m_fields;
  int m_catch_all = -1;
  bool m_reject_unknown = false;
  bool m_array_form = true;
};

template <class T>
concept IsRecord = requires {
  { json_record(Tag<T>{}) } -> std::same_as<const Record<T>&>;
};

template <class T>
requires IsRecord<T>
struct Codec<T> {
  static Status read(Reader& reader, T& out) { return json_record(Tag<T>{}).read(reader, out); }
  static Status read_value(const Value& value, T& out, ValueMode mode) {
    return json_record(Tag<T>{}).read_value(value, out, mode);
  }
  static void write(Writer& writer, const T& value) { json_record(Tag<T>{}).write(writer, value); }
};

}  // namespace tavik::json
