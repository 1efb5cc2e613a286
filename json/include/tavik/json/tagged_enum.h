#pragma once
// Internally tagged enums: a std::variant whose alternatives are records,
// written as one object that carries the variant's name under a tag key
// ("type" or "kind") before the variant's own members.
//
// Reading takes the object form (the tag anywhere among the members) or the
// array form (the tag first, then the fields in order). The members other
// than the tag are set aside as parsed values and read by the variant's
// record under the rules for parsed values. An alternative without members
// is a record with an empty table: further members are skipped, further
// array elements fail.
//
// Declare, in the enum's namespace (each alternative has its json_record,
// made with Record<A>::variant("ActionStep", "RunPrompt", {...})):
//   using ActionStep = std::variant<PushIntegration, RunPrompt>;
//   const json::TaggedEnum<ActionStep>& json_tagged(json::Tag<ActionStep>) {
//     static const json::TaggedEnum<ActionStep> table("ActionStep", "type",
//         {json::tagged<PushIntegration>("push_integration"), json::tagged<RunPrompt>("run_prompt")});
//     return table;
//   }
// A variant type is declared with a using-alias, so the hook is found
// through the alternatives' namespace.

#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavik/json/codec.h"
#include "tavik/json/record.h"

namespace tavik::json {

template <class A>
struct TaggedName {
  std::string_view name;
};

// One alternative of a tagged enum, named `name` in the tag.
template <class A>
TaggedName<A> tagged(std::string_view name) {
  return TaggedName<A>{name};
}

namespace detail {

template <class V, class A, std::size_t I = 0>
constexpr std::size_t alternative_index() {
  if constexpr (std::is_same_v<std::variant_alternative_t<I, V>, A>) {
    return I;
  } else {
    return alternative_index<V, A, I + 1>();
  }
}

}  // namespace detail

template <class V>
struct TaggedVariant {
  template <class A>
  TaggedVariant(TaggedName<A> alternative) : name(alternative.name), index(detail::alternative_index<V, A>()) {
    read_members = [](std::span<const Member> members, V& out, ValueMode mode,
                      std::span<const std::string> repeated) -> Status {
      return json_record(Tag<A>{}).read_members(members, out.template emplace<A>(), mode, repeated);
    };
    read_elements = [](std::span<const Value> elements, V& out, ValueMode mode) -> Status {
      return json_record(Tag<A>{}).read_elements(elements, out.template emplace<A>(), mode);
    };
    write_members = [](Writer& writer, const V& value) {
      json_record(Tag<A>{}).write_members(writer, std::get<A>(value));
    };
  }

  std::string_view name;
  std::size_t index;
  Status (*read_members)(std::span<const Member>, V&, ValueMode, std::span<const std::string>);
  Status (*read_elements)(std::span<const Value>, V&, ValueMode);
  void (*write_members)(Writer&, const V&);
};

namespace detail {

// The parts of a tagged enum's reading that do not depend on its type.
struct TaggedShape {
  std::string expected;  // "internally tagged enum Name"
  std::string_view tag;
  std::vector<std::string_view> names;
  // An unknown tag in JSON text lists the names as "one of `a`, `b`" even
  // when there are only two.
  bool text_lists_one_of = false;

  // The members set aside, in document order; `variant` is the matched
  // name's index. Returns the error with the reader's position.
  Status read_object(Reader& reader, std::size_t& variant, std::vector<std::pair<std::string, Value>>& members) const;
  Status read_array(Reader& reader, std::size_t& variant, std::vector<Value>& elements) const;
  Result<std::size_t> read_tag_value(const Value& value, ValueMode mode) const;
  std::string text_unknown_variant(std::string_view name) const;
};

}  // namespace detail

template <class V>
class TaggedEnum {
 public:
  TaggedEnum(std::string_view enum_name, std::string_view tag, std::initializer_list<TaggedVariant<V>> variants)
      : m_variants(variants) {
    m_shape.expected = std::string("internally tagged enum ").append(enum_name);
    m_shape.tag = tag;
    for (const TaggedVariant<V>& variant : m_variants) m_shape.names.push_back(variant.name);
  }

  // An unknown tag read from JSON text is reported with the names listed
  // as "one of ..." whatever their number (the action steps' wording);
  // from a parsed value the usual list stands.
  TaggedEnum list_one_of_in_text() && {
    m_shape.text_lists_one_of = true;
    return std::move(*this);
  }

  Status read(Reader& reader, V& out) const {
    const int c = reader.peek();
    std::size_t variant = 0;
    if (c == '{') {
      std::vector<std::pair<std::string, Value>> buffered;
      TRY(m_shape.read_object(reader, variant, buffered));
      std::vector<Member> members;
      members.reserve(buffered.size());
      for (const auto& [key, value] : buffered) members.push_back(Member{key, &value});
      return at_reader(reader, m_variants[variant].read_members(members, out, ValueMode::Buffer, {}));
    }
    if (c == '[') {
      std::vector<Value> elements;
      TRY(m_shape.read_array(reader, variant, elements));
      return at_reader(reader, m_variants[variant].read_elements(elements, out, ValueMode::Buffer));
    }
    return std::unexpected(reader.invalid_type(m_shape.expected));
  }

  Status read_value(const Value& value, V& out, ValueMode mode) const {
    if (value.is_object()) {
      const Value* tag = value.find(m_shape.tag);
      if (tag == nullptr) return std::unexpected(Error(missing_field_message(m_shape.tag)));
      // A buffered object whose text held the tag twice.
      for (const std::string& key : value.repeated_keys()) {
        if (key == m_shape.tag) return std::unexpected(Error(duplicate_field_message(m_shape.tag)));
      }
      const std::size_t variant = TRY(m_shape.read_tag_value(*tag, mode));
      std::vector<Member> members;
      for (const auto& [key, member] : value.as_object()) {
        if (key != m_shape.tag) members.push_back(Member{key, &member});
      }
      return m_variants[variant].read_members(members, out, ValueMode::Buffer, value.repeated_keys());
    }
    if (value.is_array()) {
      const Array& array = value.as_array();
      if (array.empty()) return std::unexpected(Error(missing_field_message(m_shape.tag)));
      const std::size_t variant = TRY(m_shape.read_tag_value(array[0], mode));
      return m_variants[variant].read_elements(std::span<const Value>(array).subspan(1), out, ValueMode::Buffer);
    }
    return std::unexpected(Error(invalid_type_message(found_value(value), m_shape.expected)));
  }

  void write(Writer& writer, const V& value) const {
    for (const TaggedVariant<V>& variant : m_variants) {
      if (variant.index != value.index()) continue;
      writer.begin_object();
      writer.key(m_shape.tag);
      writer.string(variant.name);
      variant.write_members(writer, value);
      writer.end_object();
      return;
    }
  }

 private:
  // Errors of the set-aside members get the place where the reader stands.
  static Status at_reader(const Reader& reader, Status status) {
    if (status) return status;
    if (status.error().has_position()) return status;
    return std::unexpected(reader.error(status.error().message()));
  }

  std::vector<TaggedVariant<V>> m_variants;
  detail::TaggedShape m_shape;
};

template <class V>
concept IsTaggedEnum = requires { { json_tagged(Tag<V>{}) } -> std::same_as<const TaggedEnum<V>&>; };

template <class V>
  requires IsTaggedEnum<V>
struct Codec<V> {
  static Status read(Reader& reader, V& out) { return json_tagged(Tag<V>{}).read(reader, out); }
  static Status read_value(const Value& value, V& out, ValueMode mode) {
    return json_tagged(Tag<V>{}).read_value(value, out, mode);
  }
  static void write(Writer& writer, const V& value) { json_tagged(Tag<V>{}).write(writer, value); }
};

}  // namespace tavik::json
