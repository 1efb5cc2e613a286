// libFuzzer target for the JSON reader and the record layer: any input must
// give a value or an error, never a crash, a hang or unbounded memory; a
// value read must write and read back unchanged; skipping refuses nothing
// that reading accepts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/json/json.h"

namespace fuzz {

using namespace tavik;

enum class Side : std::uint8_t { Room, Remote };

struct Inner {
  std::uint32_t id = 0;
  Side side = Side::Room;
  std::optional<float> score;
};

struct Outer {
  std::uint32_t version = 0;
  std::string name;
  std::optional<std::int64_t> at;
  std::vector<Inner> items;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> windows;
  std::map<std::string, bool> flags;
  double ratio = 0;
  json::Object extra;
};

const json::UnitEnum<Side>& json_enum(json::Tag<Side>) {
  static const json::UnitEnum<Side> names{{"room", Side::Room}, {"remote", Side::Remote}};
  return names;
}

const json::Record<Inner>& json_record(json::Tag<Inner>) {
  static const json::Record<Inner> record("Inner", {json::field<&Inner::id>("id"), json::field<&Inner::side>("side"),
                                                    json::field<&Inner::score>("score").defaulted()});
  return record;
}

const json::Record<Outer>& json_record(json::Tag<Outer>) {
  static const json::Record<Outer> record("Outer", {
                                                       json::field<&Outer::version>("version"),
                                                       json::field<&Outer::name>("name").defaulted(),
                                                       json::field<&Outer::at>("at"),
                                                       json::field<&Outer::items>("items").defaulted(),
                                                       json::field<&Outer::windows>("windows").defaulted(),
                                                       json::field<&Outer::flags>("flags").defaulted(),
                                                       json::field<&Outer::ratio>("ratio").defaulted(),
                                                       json::extra<&Outer::extra>(),
                                                   });
  return record;
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavik;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto value = json::parse(text);
  json::Reader skipper(text);
  auto skipped = skipper.skip_value();
  if (skipped) skipped = skipper.finish();
  // Skipping checks the syntax but not the meaning (a number out of range
  // or a lone surrogate escape passes), so whatever it refuses, reading
  // refuses too.
  if (!skipped) fuzz::check(!value.has_value());
  if (value) {
    for (const json::Style style : {json::Style::Compact, json::Style::Pretty}) {
      const auto written = json::write(*value, style);
      fuzz::check(written.has_value());
      const auto again = json::parse(*written);
      fuzz::check(again.has_value());
      fuzz::check(*again == *value);
    }
  }

  const auto record = json::read<fuzz::Outer>(text);
  if (record) {
    const auto written = json::write(*record, json::Style::Pretty);
    fuzz::check(written.has_value());
    const auto again = json::read<fuzz::Outer>(*written);
    fuzz::check(again.has_value());
    const auto rewritten = json::write(*again, json::Style::Pretty);
    fuzz::check(rewritten.has_value() && *rewritten == *written);
  } else {
    fuzz::check(!record.error().message().empty() && record.error().has_position());
  }
  return 0;
}
