/*
 * Works through a hello in a fixed order: gate and parse, tombstones, audio links, one decision
 * per session, the profile, then meta records. The origin map made after relinking translates
 * phone session ids to library ids for both the decisions and the meta answers. For each session
 * the imported marker decides the direction: a session in step with it gets offers, any other gets
 * a claim and wants. Later steps rely on what earlier ones left on disk, so the order matters.
 */
#include "tavik/sync/exchange/hello_reply.h"

#include <algorithm>
#include <mutex>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/sync/exchange/artifacts.h"
#include "tavik/sync/exchange/content_names.h"
#include "tavik/sync/hello_records.h"
#include "tavik/sync/inbox/claims.h"
#include "tavik/sync/inbox/import_record_lock.h"
#include "tavik/sync/inbox/inbox_files.h"
#include "tavik/sync/inbox/inbox_layout.h"
#include "tavik/sync/inbox/inbox_records.h"
#include "tavik/sync/inbox/tombstones.h"
#include "tavik/sync/merge/phone_meta_intake.h"
#include "tavik/sync/merge/profile_meta_hello.h"
#include "tavik/sync/server/version_gate.h"

namespace tavik::sync {

namespace {

// An id that fails is_session_id is text of the phone's choosing, so only its first 32 characters
// reach the log.
constexpr std::size_t LOGGED_ID_CHARS = 32;

const std::string* find(const TextMap& map, std::string_view key) {
  const auto found = map.find(std::string(key));
  return found == map.end() ? nullptr : &found->second;
}

void apply_tombstones(const HelloContext& context, const HelloRequest& hello, HelloOutcome& outcome) {
  const OriginMap origins = origin_session_map(context.sessions_folder);
  for (const TombstoneRecord& record : hello.tombstones) {
    // Read before the tombstone is applied, as the outcome reports the state from before it. The
    // origin map is likewise taken before the loop, so the library session can still be looked up
    // afterwards.
    const bool claimed = is_session_claimed(context.inbox_root, context.device_id, record.session);
    switch (apply_phone_tombstone(context.inbox_root, context.sessions_folder, origins, context.device_id, record,
                                  context.phone_public_key_b64)) {
      case TombstoneOutcome::Applied:
        outcome.applied.push_back({.session = record.session,
                                   .library_session = nested_map_get(origins, context.device_id, record.session),
                                   .claimed = claimed});
        break;
      case TombstoneOutcome::Refused:
        break;
      case TombstoneOutcome::NotSettled:
        // Neither this case nor a refusal is added to `applied`, so the caller hears only of
        // tombstones that took effect.
        TAVIK_LOG_WARN(log_target::EXCHANGE, "sync: tombstone {} from {} is not settled yet", record.session,
                       context.device_id);
        break;
    }
  }
}

OriginMap relink_held_audio(const HelloContext& context, const HelloRequest& hello) {
  OriginMap origins = origin_session_map(context.sessions_folder);
  if (!context.import_phone_audio) return origins;
  bool changed = false;
  for (const HelloSession& session : hello.sessions) {
    if (!session.audio) continue;
    // The call stands left of the `||` so that it runs for each session with audio; with `changed`
    // first, the first relinked session would keep the rest from being tried.
    changed = context.import_phone_audio(context.inbox_root, context.sessions_folder, origins, context.device_id,
                                         session.id, *session.audio) ||
              changed;
  }
  // The map in hand predates the relinking, so it is built again if any link changed; otherwise
  // the second scan is spared.
  return changed ? origin_session_map(context.sessions_folder) : origins;
}

// Rejected speakers count as done, since sending them again would change nothing, while a
// transcript must be in sync and not pending. The live transcript matters only as long as the
// marker holds no transcript.
bool fully_synced(const HelloSession& session, const TextMap& marker) {
  if (!content_in_sync(session, marker, "manifest")) return false;
  if (transcript_pending(session, marker)) return false;
  if (!content_in_sync(session, marker, "transcript")) return false;
  if (!content_rejected(session, marker, "speakers") && !content_in_sync(session, marker, "speakers")) return false;
  if (!content_in_sync(session, marker, "notes")) return false;
  if (find(marker, "transcript") == nullptr && !content_in_sync(session, marker, "live_transcript")) return false;
  return true;
}

// The marker brought in line with what the phone lists now.
TextMap refreshed_marker(const HelloSession& session, const TextMap& marker) {
  // Starts from a copy so that marker lines outside CONTENT_TABLE survive. A session can be in
  // sync by content digest alone; storing the newly listed input digests lets the next hello match
  // on them directly.
  TextMap fresh = marker;
  for (const auto& [name, file] : CONTENT_TABLE) {
    const std::string key(name);
    const std::string* input = find(session.inputs, name);
    const bool rejected = (name == "speakers" || name == "transcript") && content_rejected(session, marker, name);
    if (rejected && input != nullptr) fresh["rejected." + key] = *input;
    // The speakers line keeps naming what was imported, not what was rejected. With speakers "a"
    // in the marker and a rejected input now listed as "c", rejected.speakers becomes "c" and
    // speakers stays "a".
    if (rejected && name == "speakers") continue;
    if (input != nullptr) {
      fresh[key] = *input;
    } else {
      fresh.erase(key);
    }
  }
  return fresh;
}

// Makes the checks of fully_synced except the one on the live transcript, which must be listed by
// the phone and not already kept.
bool only_live_transcript_awaited(const HelloSession& session, const TextMap& marker,
                                  const std::vector<std::string>& kept) {
  if (find(session.inputs, "live_transcript") == nullptr) return false;
  if (std::find(kept.begin(), kept.end(), "live_transcript") != kept.end()) return false;
  return content_in_sync(session, marker, "manifest") && !transcript_pending(session, marker) &&
         content_in_sync(session, marker, "transcript") &&
         (content_in_sync(session, marker, "speakers") || content_rejected(session, marker, "speakers")) &&
         content_in_sync(session, marker, "notes");
}

void claim_and_want(const HelloContext& context, const HelloSession& session,
                    const std::optional<TextMap>& marker, SyncManifest& manifest) {
  const TextMap empty;
  // Without a marker nothing counts as imported, yet content_names still keeps the live transcript
  // when the phone lists a transcript as well.
  const TextMap& held = marker ? *marker : empty;
  Claim claim;
  claim.inputs = session.inputs;
  claim.content = session.content;
  claim.kept = content_names(session, held);
  if (marker && session.audio) {
    // Audio is claimed as held only if the marker's digest equals the one listed now; audio that
    // has changed leaves held_audio unset, and live_only is then false too.
    if (const std::string* audio = find(held, "audio"); audio != nullptr && *audio == *session.audio) {
      claim.held_audio = *session.audio;
    }
  }
  claim.live_only = marker && claim.held_audio && only_live_transcript_awaited(session, held, claim.kept);
  // A session that lists no inputs has nothing to claim, so a claim left from an earlier hello is
  // removed.
  if (!session.inputs.empty()) {
    (void)write_claim(context.inbox_root, context.device_id, session.id, claim);
  } else {
    (void)remove_claim(context.inbox_root, context.device_id, session.id);
  }
  for (const auto& [name, file] : CONTENT_TABLE) {
    const std::string* input = find(session.inputs, name);
    // A file is wanted if the phone lists it, it is not kept and the inbox does not already hold
    // it with the listed digest. An upload that broke off halfway thus resumes with the missing
    // files only.
    if (input == nullptr || std::find(claim.kept.begin(), claim.kept.end(), name) != claim.kept.end()) continue;
    bool staged = false;
    if (name == "live_transcript") {
      // The live transcript is compared by its recorded plaintext digest; the other files are
      // matched against the listed input digest.
      const auto digest = read_plaintext_digest(context.inbox_root, context.device_id, session.id, file);
      staged = digest && *digest == *input;
    } else {
      staged = inbox_session_file_matches(context.inbox_root, context.device_id, session.id, file, *input);
    }
    if (!staged) manifest.wants.push_back({.session = session.id, .file = std::string(file)});
  }
  // Audio files are asked for separately, as their names come from the staged manifest and not
  // from CONTENT_TABLE.
  if (!context.restage_session) return;
  if (auto names = context.restage_session(context.inbox_root, context.device_id, session.id, context.opening)) {
    for (std::string& name : *names) manifest.wants.push_back({.session = session.id, .file = std::move(name)});
  }
}

// The checks run from final to open: an unusable id, a tombstone, a standing refusal, a session in
// step, and last a claim with wants. Each of the first four returns, so a session never gets both
// offers and wants. The caller holds import_record_lock.
void decide_session(const HelloContext& context, const OriginMap& origins, const HelloSession& session,
                    SyncManifest& manifest) {
  if (!is_session_id(session.id)) {
    TAVIK_LOG_WARN(log_target::EXCHANGE, "sync: {} named a session this desktop cannot hold: {}", context.device_id,
                   session.id.substr(0, LOGGED_ID_CHARS));
    return;
  }
  // The stored tombstone is sent back so that the phone learns of the deletion; the session gets
  // no wants even if the record cannot be read.
  if (is_tombstoned(context.inbox_root, session.id, context.device_id)) {
    if (auto stored = read_tombstone(context.inbox_root, session.id, context.device_id)) {
      if (auto record = read_tombstone_record(*stored)) manifest.tombstones.push_back(std::move(*record));
    }
    return;
  }
  // A refusal holds only for the inputs it was made for; once the phone lists others, the session
  // is decided anew.
  if (auto refusal = read_refusal(context.inbox_root, context.device_id, session.id);
      refusal && map_contains_all(refusal->inputs, session.inputs)) {
    return;
  }
  // The marker is filed under the library session's id, whereas claims, refusals and staged files
  // go by the phone's session id. Mixing the two up would miss the marker of a linked session.
  const std::string library = nested_map_get(origins, context.device_id, session.id);
  const std::optional<TextMap> marker = read_imported_marker(context.inbox_root, context.device_id, library);
  if (marker && fully_synced(session, *marker)) {
    const TextMap fresh = refreshed_marker(session, *marker);
    // Written only on a difference, so repeated hellos about an unchanged session do not rewrite
    // the marker.
    if (fresh != *marker) (void)write_imported_marker(context.inbox_root, context.device_id, library, fresh);
    for (ArtifactOffer& offer : session_offers(context.inbox_root, context.sessions_folder, origins,
                                               context.device_id, session.id, session.artifacts, context.signing)) {
      manifest.offers.push_back(std::move(offer));
    }
    return;
  }
  claim_and_want(context, session, marker, manifest);
}

}  // namespace

std::expected<HelloOutcome, int> build_hello_reply(const HelloContext& context, std::string_view body) {
  // The version is judged before the body is parsed, so a phone of another version is told which
  // side is out of date instead of getting HELLO_MALFORMED.
  const HelloVerdict verdict = check_hello_version(body, context.device_id);
  if (verdict.kind == HelloVerdictKind::Malformed) return std::unexpected(HELLO_MALFORMED);
  if (verdict.kind == HelloVerdictKind::Stale) {
    return std::unexpected(verdict.side == GateSide::Desktop ? HELLO_DESKTOP_STALE : HELLO_PHONE_STALE);
  }
  auto hello = parse_hello_request(body);
  if (!hello) return std::unexpected(HELLO_MALFORMED);

  HelloOutcome outcome;
  apply_tombstones(context, *hello, outcome);
  const OriginMap origins = relink_held_audio(context, *hello);
  for (const HelloSession& session : hello->sessions) {
    // Taken anew for each session, so other holders of the lock can get in between two decisions
    // of a long hello.
    std::lock_guard guard(import_record_lock());
    decide_session(context, origins, session, outcome.manifest);
  }
  if (hello->profile) {
    ProfileHelloAnswer profile = profile_hello(context.inbox_root, context.device_id,
                                               context.sessions_folder.parent_path(), *hello->profile,
                                               context.voices_record, context.signing);
    outcome.manifest.profile_wants = std::move(profile.wants);
    outcome.manifest.profile_offers = std::move(profile.offers);
  }
  // Runs before the answers below so that they are made from the records just taken in, and also
  // when the hello lists no sessions.
  intake_phone_meta(context.inbox_root, context.sessions_folder, context.device_id, context.now);
  for (const HelloSession& session : hello->sessions) {
    MetaHelloAnswer meta = session_meta_records(context.inbox_root, context.sessions_folder, origins,
                                                context.device_id, session.id, session.meta, context.signing);
    if (meta.want) outcome.manifest.meta_wants.push_back(std::move(*meta.want));
    if (meta.offer) outcome.manifest.meta_offers.push_back(std::move(*meta.offer));
  }
  return outcome;
}

}  // namespace tavik::sync
