/*
 * Joins the transcript, notes, tags, style, provider and model into one labelled byte string and
 * returns its SHA-256 as hex text. Title and attendees do not enter it, so changing them leaves
 * the hash as it was.
 */
#include "tavik/summarize/meeting_input.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "tavik/crypto/hash.h"

namespace tavik::summarize {

std::string_view output_shape_name(OutputShape shape) {
  return shape == OutputShape::Sectioned ? "sectioned" : "classic";
}

std::string summary_inputs_bytes(const MeetingInput& input, std::string_view provider, std::string_view model) {
  constexpr char NUL = '\0';
  // Pointers are sorted instead of the tags, so the input keeps its order while tags given as b, a
  // and as a, b yield the same bytes.
  std::vector<const MeetingTag*> tags;
  tags.reserve(input.tags.size());
  for (const MeetingTag& tag : input.tags) tags.push_back(&tag);
  // std::string compares as unsigned bytes; equal names keep their order.
  std::ranges::stable_sort(tags, [](const MeetingTag* a, const MeetingTag* b) { return a->name < b->name; });

  // Labels, separators and field order are all hashed: changing any of them changes every hash.
  std::string bytes = "transcript:" + input.transcript;
  bytes.append(1, NUL).append("notes:").append(input.notes);
  bytes.append(1, NUL).append("tags:");
  for (const MeetingTag* tag : tags) {
    bytes.append(tag->name).append("=").append(tag->directive).append("#").append(tag->terminology).append(";");
  }
  bytes.append(1, NUL).append("style_envelope:").append(output_shape_name(input.output));
  bytes.append(1, NUL).append("style_directive:").append(input.style_directive);
  bytes.append(1, NUL).append("provider:").append(provider);
  bytes.append(1, NUL).append("model:").append(model);
  return bytes;
}

std::string summary_inputs_hash(const MeetingInput& input, std::string_view provider, std::string_view model) {
  const crypto::Sha256Digest digest = crypto::sha256(crypto::as_bytes(summary_inputs_bytes(input, provider, model)));
  std::string text;
  text.reserve(digest.size() * 2);
  // Two digits per byte, zero-padded: 0x0a gives "0a", and the whole text has 64 characters.
  for (const std::uint8_t byte : digest) fmt::format_to(std::back_inserter(text), "{:02x}", byte);
  return text;
}

}  // namespace tavik::summarize
