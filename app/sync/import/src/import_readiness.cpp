/*
 * Answers from the inbox whether a staged phone session can be imported, how much of its audio has
 * arrived and which title it has, and stores uploaded files and refusals there. The readiness
 * checks start from the chunk names in the staged manifest and then consult the session's claim: a
 * claim that holds the audio means no chunk has to be staged, and the claim's inputs say which
 * other content to wait for. Each call reads the inbox afresh, so answers can change between
 * calls.
 */
#include "tavik/sync/import/import_readiness.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "tavik/base/try.h"
#include "tavik/base/utf8.h"
#include "tavik/commands/session_meta_records.h"
#include "tavik/sync/content_digest.h"
#include "tavik/sync/inbox/claims.h"
#include "tavik/sync/inbox/inbox_files.h"
#include "tavik/sync/inbox/inbox_records.h"

namespace tavik::sync {
namespace {

// The content kinds beside the audio, in their fixed order.
struct ContentKind {
  std::string_view name;
  std::string_view file;
};
constexpr std::array<ContentKind, 5> CONTENT_KINDS{{
    {"manifest", "manifest.json"},
    {"transcript", "transcript.json"},
    {"speakers", "speakers.json"},
    {"notes", "notes.json"},
    {"live_transcript", "live_transcript.jsonl"},
}};

// Only an entry whose metadata says it is a regular file counts as staged.
bool is_staged(const StagedSessionView& view, std::string_view name) {
  const auto path = session_file_path(view.inbox_root, view.device_id, view.session, name);
  if (!path) return false;
  struct stat info {};
  return ::stat(path->c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool holds_audio(const std::optional<Claim>& claim) { return claim && claim->held_audio.has_value(); }

bool contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Decodes one UTF-8 scalar at pos (the input is valid UTF-8).
char32_t next_scalar(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  // The lead byte alone gives the length, which is why the input must be valid UTF-8. For E2 80 A6
  // the lead is below F0, so the length is 3, and the bits 2, 0 and 0x26 join to U+2026.
  std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (byte(pos + i) & 0x3F);
  pos += length;
  return c;
}

bool is_dropped(char32_t c) {
  // Control characters, and the invisible marks that steer text direction and could reorder a
  // title where it is shown.
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::expected<std::vector<std::string>, ImportError> missing_audio_files(const StagedSessionView& view) {
  auto manifest = read_staged_manifest_value(view);
  if (!manifest) return std::unexpected(manifest.error());
  const std::vector<std::string> names = chunk_audio_paths(*manifest);
  // An empty list means there is nothing to wait for, either because the manifest names no audio
  // or because the claim holds it already.
  if (names.empty() || holds_audio(read_claim(view.inbox_root, view.device_id, view.session))) return {};
  std::vector<std::string> missing;
  for (const std::string& name : names) {
    if (!is_staged(view, name)) missing.push_back(name);
  }
  return missing;
}

bool is_ready_to_import(const StagedSessionView& view) {
  auto missing = missing_audio_files(view);
  // Only a manifest that is not staged yet is worth waiting for. Any other error, such as
  // Unsupported, stays the same however long one waits, so the session counts as ready.
  if (!missing) return missing.error() != ImportError::Missing;
  if (!missing->empty()) return false;
  // A stale claim is no longer waited on: the session goes ahead with whatever content is staged.
  // The audio check above still applies.
  if (claim_older_than(view.inbox_root, view.device_id, view.session, STALE_CLAIM_SECONDS, 0)) return true;
  const std::optional<Claim> claim = read_claim(view.inbox_root, view.device_id, view.session);
  if (!claim) return true;
  for (const ContentKind& kind : CONTENT_KINDS) {
    // Waits only for content the claim lists as an input and does not mark as kept; live captions
    // matter only when the claim is live_only.
    if (kind.name == "manifest" || !claim->inputs.contains(std::string(kind.name))) continue;
    if (contains(claim->kept, kind.name)) continue;
    if (kind.name == "live_transcript" && !claim->live_only) continue;
    if (!is_staged(view, kind.file)) return false;
  }
  return true;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> receiving_progress(const StagedSessionView& view) {
  auto manifest = read_staged_manifest_value(view);
  if (!manifest) return std::nullopt;
  const std::vector<std::string> names = chunk_audio_paths(*manifest);
  const std::uint64_t total = names.size();
  if (total == 0) return std::nullopt;
  // Reported as complete although the chunks may not be staged, in line with missing_audio_files,
  // which asks for none in this case.
  if (holds_audio(read_claim(view.inbox_root, view.device_id, view.session))) return std::pair{total, total};
  std::uint64_t received = 0;
  for (const std::string& name : names) received += is_staged(view, name) ? 1 : 0;
  return std::pair{received, total};
}

InboxResult store_phone_session_file(const StagedSessionView& view, std::string_view name,
                                     std::string_view named_digest, std::span<const std::uint8_t> body) {
  // A failed store returns here, so a plaintext digest is written only for captions that were
  // stored.
  TRY(store_inbox_session_file(view.inbox_root, view.device_id, view.session, name, named_digest, body));
  if (name != "live_transcript.jsonl") return {};
  std::optional<std::string> digest;
  // Captions that do not open leave the digest empty, and the call below is still made with it.
  if (auto plaintext = open_phone_sealed_file(body, view.opening)) digest = content_digest(*plaintext);
  return write_plaintext_digest(view.inbox_root, view.device_id, view.session, name, digest);
}

std::expected<void, ImportError> write_phone_refusal(const StagedSessionView& view, RefusalReason reason) {
  Refusal refusal{.device_id = view.device_id, .reason = reason, .inputs = {}};
  for (const ContentKind& kind : CONTENT_KINDS) {
    if (kind.name == "live_transcript") continue;
    // Digests the bytes as the phone sent them, so even a file whose phone sealing this desktop
    // cannot open is recorded.
    if (auto staged = read_staged_file(view, kind.file)) refusal.inputs[std::string(kind.name)] = content_digest(*staged);
  }
  if (!write_refusal(view.inbox_root, view.session, refusal)) return std::unexpected(ImportError::Io);
  return {};
}

std::optional<std::string> staged_session_title(const StagedSessionView& view) {
  if (auto meta_bytes = open_inbox_file(view.inbox_root, view.device_id, view.session, "meta.json")) {
    auto meta = commands::parse_session_meta(
        std::string_view(reinterpret_cast<const char*>(meta_bytes->data()), meta_bytes->size()));
    if (meta && meta->title) {
      // A title that cleans to nothing does not count, and the manifest's title is tried next.
      if (auto cleaned = clean_session_title(meta->title->value)) return cleaned;
    }
  }
  auto manifest = read_staged_manifest_value(view);
  if (!manifest || !manifest->is_object()) return std::nullopt;
  const json::Value* title = manifest->find("title");
  if (title == nullptr || !title->is_string()) return std::nullopt;
  return clean_session_title(title->as_string());
}

std::optional<std::string> clean_session_title(std::string_view text) {
  constexpr std::size_t MAX_CHARS = 80;
  // next_scalar needs valid UTF-8, so broken input is repaired before the first scalar is read.
  const std::string valid = base::is_valid_utf8(text) ? std::string(text) : base::utf8_lossy(text);
  std::string kept;
  std::size_t pos = 0;
  while (pos < valid.size()) {
    const std::size_t start = pos;
    if (!is_dropped(next_scalar(valid, pos))) kept.append(valid, start, pos - start);
  }
  std::string_view trimmed = base::trim_unicode_white(kept);
  if (trimmed.empty()) return std::nullopt;
  std::size_t chars = 0;
  std::size_t cut = 0;
  for (pos = 0; pos < trimmed.size(); ++chars) {
    // Marks where the 80th character starts, so that 79 are kept and the ellipsis makes 80. A
    // title of exactly 80 characters is returned whole; one of 81 is cut to 79 plus the ellipsis.
    // Characters are scalars here, not bytes.
    if (chars == MAX_CHARS - 1) cut = pos;
    (void)next_scalar(trimmed, pos);
  }
  if (chars <= MAX_CHARS) return std::string(trimmed);
  std::string shortened(base::trim_unicode_white(trimmed.substr(0, cut)));
  // Trimming only at the end: the start was trimmed already.
  return shortened + "\u2026";
}

}  // namespace tavik::sync
