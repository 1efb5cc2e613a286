// The providers' small records: the built-in model probe's devices, the
// download kind, the built-in capability and the provider kind, each as a
// table of inputs with the record read or the exact error, and the bytes
// written.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "tavik/providers_http/builtin_probe.h"
#include "tavik/providers_http/download_kind.h"
#include "tavik/providers_http/provider_kind.h"

namespace tavik::providers_http {
namespace {

// An input with either the value read or the whole error text.
template <class T>
struct ReadCase {
  // Becomes the last part of the test's full name through the lambda given to each suite, so it
  // must be unique within its table and hold only letters, digits and underscores.
  std::string name;
  std::string input;
  // The type held selects the check: a `T` means the read must succeed, a string means it must
  // fail with exactly that text. A string literal in a table lands in the string alternative. `T`
  // itself can't be `std::string`, because `std::get_if<std::string>` needs that type to occur
  // once.
  std::variant<T, std::string> expected;
};

// Works for any read function that takes a `json::Reader` and returns either a value comparable
// with `T` or an error with `to_string()`, so both tables share it.
template <class T, class ReadFn>
void check_read(const ReadCase<T>& c, ReadFn read) {
  json::Reader reader(c.input);
  const auto got = read(reader);
  if (const auto* error = std::get_if<std::string>(&c.expected)) {
    // Fatal, so that `error()` is not asked of a read that succeeded.
    ASSERT_FALSE(got) << c.input;
    // The position is part of the comparison, so a reader that finds the same error one byte
    // earlier or later fails here.
    EXPECT_EQ(got.error().to_string(), *error) << c.input;
  } else {
    // The streamed message is evaluated only when the assertion fails, which is the one case where
    // `error()` holds something.
    ASSERT_TRUE(got) << c.input << ": " << got.error().to_string();
    EXPECT_EQ(*got, std::get<T>(c.expected)) << c.input;
  }
}

// The memory is 8 GiB, 2^33 bytes, which does not fit in 32 bits: a size narrowed on the way would
// not compare equal.
const Device GPU{"Radeon", "vulkan", "gpu", 8589934592u};

using DevicesCase = ReadCase<std::vector<Device>>;
class ProbeDevices : public ::testing::TestWithParam<DevicesCase> {};
// `deserialize_device` reads the whole list, not one device, hence the vector in `DevicesCase`.
TEST_P(ProbeDevices, ReadAsTheWorkerWroteThem) { check_read(GetParam(), deserialize_device); }
// The columns pin when an error is noticed. A missing key is known only at the closing brace
// (column 44 in MissingKind), and only the first one missing is named. A repeated key is refused
// at the end of its second name (column 19 in KindTwice), before its value is read. Memory must be
// written as an integer within u64: `6e9` is refused although its value would fit, and 2^64 is one
// past the largest accepted.
INSTANTIATE_TEST_SUITE_P(
    Records, ProbeDevices,
    ::testing::Values(
        DevicesCase{"ObjectForm", R"([{"name":"Radeon","backend":"vulkan","kind":"gpu","memory_bytes":8589934592}])",
                    std::vector<Device>{GPU}},
        DevicesCase{"KeysInReverseOrder",
                    R"([{"memory_bytes":8589934592,"kind":"gpu","backend":"vulkan","name":"Radeon"}])",
                    std::vector<Device>{GPU}},
        DevicesCase{"ArrayForm", R"([["Radeon","vulkan","gpu",8589934592]])", std::vector<Device>{GPU}},
        DevicesCase{"EmptyList", "[]", std::vector<Device>{}},
        DevicesCase{"KindKeptAsWritten", R"([["n","b","GPU",1]])", std::vector<Device>{{"n", "b", "GPU", 1}}},
        DevicesCase{"EmptyTextsKept", R"([["","","",0]])", std::vector<Device>{{"", "", "", 0}}},
        DevicesCase{"UnknownKeySkipped",
                    R"([{"driver":{"v":[1,2]},"name":"n","backend":"b","kind":"k","memory_bytes":2}])",
                    std::vector<Device>{{"n", "b", "k", 2}}},
        DevicesCase{"LargestU64", R"([["n","b","k",18446744073709551615]])",
                    std::vector<Device>{{"n", "b", "k", 18446744073709551615u}}},
        DevicesCase{"NullList", "null", "invalid type: null, expected a sequence at line 1 column 4"},
        DevicesCase{"MissingKind", R"([{"name":"n","backend":"b","memory_bytes":1}])",
                    "missing field `kind` at line 1 column 44"},
        DevicesCase{"MissingBackendAndMemory", R"([{"name":"n","kind":"k"}])",
                    "missing field `backend` at line 1 column 24"},
        DevicesCase{"NegativeMemory", R"([["n","b","k",-1]])",
                    "invalid value: integer `-1`, expected u64 at line 1 column 16"},
        DevicesCase{"ExponentMemory", R"([["n","b","k",6e9]])",
                    "invalid type: floating point `6000000000.0`, expected u64 at line 1 column 17"},
        DevicesCase{"MemoryAsText", R"([["n","b","k","8"]])",
                    "invalid type: string \"8\", expected u64 at line 1 column 17"},
        DevicesCase{"TwoToThe64", R"([["n","b","k",18446744073709551616]])",
                    "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 34"},
        DevicesCase{"ThreeElements", R"([["n","b","gpu"]])",
                    "invalid length 3, expected struct Device with 4 elements at line 1 column 16"},
        DevicesCase{"FiveElements", R"([["n","b","k",1,2]])", "trailing characters at line 1 column 17"},
        DevicesCase{"KindTwice", R"([{"kind":"a","kind":"b"}])", "duplicate field `kind` at line 1 column 19"},
        DevicesCase{"NotARecord", R"(["gpu"])",
                    "invalid type: string \"gpu\", expected struct Device at line 1 column 6"}),
    [](const auto& info) { return info.param.name; });

using KindCase = ReadCase<DownloadKind>;
class DownloadKinds : public ::testing::TestWithParam<KindCase> {};
TEST_P(DownloadKinds, ReadByTheirExactNames) { check_read(GetParam(), deserialize_download_kind); }
// A kind reads from a plain string or from an object whose one member is the name with a null
// value. In MemberNotNull the name is accepted and the error falls on the value, at column 8.
// Input that starts as neither form fails at column 1.
INSTANTIATE_TEST_SUITE_P(
    Records, DownloadKinds,
    ::testing::Values(KindCase{"Llm", R"("llm")", DownloadKind::Llm}, KindCase{"Asr", R"("asr")", DownloadKind::Asr},
                      KindCase{"SaAssets", R"("sa-assets")", DownloadKind::SaAssets},
                      KindCase{"OneMemberObject", R"({"asr":null})", DownloadKind::Asr},
                      KindCase{"WrongCase", R"("SA-Assets")",
                               "unknown variant `SA-Assets`, expected one of `llm`, `asr`, `sa-assets` at line 1 "
                               "column 11"},
                      KindCase{"MemberNotNull", R"({"asr":1})",
                               "invalid type: integer `1`, expected unit at line 1 column 8"},
                      KindCase{"Number", "3", "expected value at line 1 column 1"},
                      KindCase{"Null", "null", "expected value at line 1 column 1"}),
    [](const auto& info) { return info.param.name; });

TEST(DownloadKind, IsWrittenAsTheKindMember) {
  // `std::pair` deduces the raw strings as `const char*`, so the three pairs have one type despite
  // their different lengths and can share the list.
  for (const auto& [kind, text] :
       {std::pair{DownloadKind::Llm, R"({"kind":"llm"})"}, std::pair{DownloadKind::Asr, R"({"kind":"asr"})"},
        std::pair{DownloadKind::SaAssets, R"({"kind":"sa-assets"})"}}) {
    json::Writer writer(json::Style::Compact);
    writer.begin_object();
    // Writes the key as well as the value, so it must be called inside an open object.
    serialize_download_kind(writer, kind);
    writer.end_object();
    EXPECT_EQ(writer.take_text(), text);
  }
}

TEST(BuiltinCapability, IsWrittenInLowerCase) {
  json::Writer writer(json::Style::Compact);
  writer.begin_object();
  writer.key("kind");
  writer.string("builtin");
  // Adds its own `capability` key after the members already written; no `key()` call goes before
  // it, unlike for `kind`.
  serialize_capability(writer, BuiltinCapability::Fast);
  writer.end_object();
  EXPECT_EQ(writer.take_text(), R"({"kind":"builtin","capability":"fast"})");
  // Written by itself, the capability is a bare string without the key.
  EXPECT_EQ(json::write(BuiltinCapability::Unsupported).value(), R"("unsupported")");
  EXPECT_EQ(json::read<BuiltinCapability>(R"("unsupported")").value(), BuiltinCapability::Unsupported);
}

TEST(ProviderKind, NamesAreExactAndInDeclarationOrder) {
  for (std::size_t i = 0; i < PROVIDER_KIND_NAMES.size(); ++i) {
    // The cast relies on the enumerators counting up from 0 without gaps, in the order of the
    // names; an enumerator inserted in one place but not the other breaks the round trip below.
    const auto kind = static_cast<ProviderKind>(i);
    EXPECT_EQ(provider_kind_name(kind), PROVIDER_KIND_NAMES[i]);
    EXPECT_EQ(provider_kind_from_name(PROVIDER_KIND_NAMES[i]), kind);
    EXPECT_EQ(json::write(kind).value(), "\"" + std::string(PROVIDER_KIND_NAMES[i]) + "\"");
  }
  // Letter case is not folded: `ollama` is a name, `Ollama` is not.
  EXPECT_EQ(provider_kind_from_name("Ollama"), std::nullopt);
  // Reads from a value already in memory rather than from text, so the error expected below ends
  // without a line and column.
  const auto wrong = json::from_value<ProviderKind>(json::Value("Ollama"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string(),
            "unknown variant `Ollama`, expected one of `groq`, `openai`, `anthropic`, `lm_studio`, `ollama`, "
            "`tavik_gateway`, `local`");
}

}  // namespace
}  // namespace tavik::providers_http
