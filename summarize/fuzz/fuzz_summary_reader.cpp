// libFuzzer target for reading summary.json and model replies: any input
// gives a record or one message, never a crash, a hang or a partial
// record; a record read writes back and reads again to the same record and
// the same bytes; a reply that reads survives clipping, validation and
// rendering.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tavik/json/json.h"
#include "tavik/summarize/reply_reading.h"
#include "tavik/summarize/session_summary.h"
#include "tavik/summarize/summary_limits.h"
#include "tavik/summarize/summary_markdown.h"
#include "tavik/summarize/summary_reading.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavik;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto parsed = json::parse(text);
  const auto summary = summarize::read_session_summary(text);
  if (summary) {
    check(parsed.has_value());
    const std::string written = summarize::write_session_summary(*summary);
    check(summarize::summary_json_is_v2(written));
    const auto again = summarize::read_session_summary(written);
    check(again.has_value());
    check(*again == *summary);
    check(summarize::write_session_summary(*again) == written);
    check(json::parse(summarize::serialize_session_summary_view(*summary)).has_value());
  } else {
    check(!summary.error().message().empty());
    // Only a syntax error carries a position.
    check(summary.error().has_position() == !parsed.has_value());
  }
  if (!parsed) return 0;

  auto classic = summarize::parse_structured_summary(*parsed);
  if (classic) {
    summarize::clip_classic_summary(*classic);
    (void)summarize::validate_classic_summary(*classic);
    const std::string markdown = summarize::render_summary_markdown(*classic, std::nullopt);
    check(markdown.starts_with("**TL;DR.** "));
  } else {
    check(!classic.error().empty());
  }
  auto sectioned = summarize::parse_sectioned_summary(*parsed);
  if (sectioned) {
    summarize::clip_sectioned_summary(*sectioned);
    check(sectioned->sections.size() <= summarize::SECTIONS_MAX);
    (void)summarize::validate_sectioned_summary(*sectioned);
    (void)summarize::render_sections_markdown(*sectioned, "t");
  } else {
    check(!sectioned.error().empty());
  }
  return 0;
}
