/*
 * Gathers what a summary needs from a session, has a provider write it, and stores it as
 * summary.json and summary.md. The inputs are the manifest, transcript, notes, tags, settings and
 * style prompt; together with provider and model they are hashed, so an unchanged meeting can
 * reuse its stored summary. Chapters live in their own file and are put back into summary.json
 * after each fresh write. Loading a summary can also write, because a legacy file is upgraded on
 * the way.
 */
#include "tavik/assistants/session_summaries.h"

#include <algorithm>

#include <set>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "log_targets.h"
#include "tavik/assistants/session_chapters.h"
#include "tavik/assistants/style_prompts.h"
#include "tavik/base/log.h"
#include "tavik/base/utf8.h"
#include "tavik/finalize/transcription_hints.h"
#include "tavik/foundation/profile.h"
#include "tavik/foundation/settings_store.h"
#include "tavik/library/session_folders.h"
#include "tavik/library/session_notes.h"
#include "tavik/library/tag_store.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/summarize/fallback_text.h"
#include "tavik/summarize/summary_reading.h"
#include "tavik/sync/identity/sync_identity_store.h"

namespace tavik::assistants {

namespace fs = std::filesystem;

namespace {

std::string trimmed(std::string_view text) { return std::string(base::trim_unicode_white(text)); }

std::string lower_cased(std::string_view text) {
  std::string out;
  // The root locale keeps the result the same on every machine; under a Turkish locale, for
  // instance, "I" would become a dotless i and terms would stop matching. ICU takes the length as
  // a 32-bit number, hence the cast.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// The tag's vocabulary terms; a term that differs from an earlier one only
// in case is the same term, and the first spelling stays.
std::string joined_terms(std::string_view vocabulary) {
  std::string joined;
  std::set<std::string> seen;
  for (const std::string& term : finalize::split_vocab_terms(vocabulary)) {
    // insert reports false for a form already seen. The terms "Kafka", "kafka" and "Redis" thus
    // give "Kafka, Redis".
    if (!seen.insert(lower_cased(term)).second) continue;
    if (!joined.empty()) joined += ", ";
    joined += term;
  }
  return joined;
}

std::vector<summarize::MeetingAttendee> meeting_attendees(const recording::SessionManifest& manifest,
                                                          const foundation::Settings& settings) {
  std::vector<summarize::MeetingAttendee> attendees;
  bool has_self = false;
  for (const auto& attendee : manifest.attendees) {
    const bool is_self = attendee.role == recording::AttendeeRole::Self;
    has_self = has_self || is_self;
    attendees.push_back({attendee.display_name, is_self});
  }
  // The name from the settings fills in for the user when the manifest marks nobody as Self. It is
  // trimmed first, and a blank name adds no attendee. Were the check dropped, a user already in
  // the manifest would be listed twice.
  if (!has_self && settings.user_display_name) {
    std::string name = trimmed(*settings.user_display_name);
    if (!name.empty()) attendees.push_back({std::move(name), true});
  }
  return attendees;
}

// This desktop's sync device id, only when its identity already exists: a
// summary must not mint keys and a certificate as a side effect.
std::string existing_device_id(const AiEnv& env) {
  std::error_code error;
  if (!fs::exists(sync::identity_path(env.state->profile_dir()), error)) return {};
  auto identity = sync::load_sync_identity(env.state->profile_dir(), *env.vault);
  // An identity that fails to load gives an empty id as well, so the summary goes ahead without a
  // device name.
  return identity ? identity->device_id : std::string();
}

}  // namespace

AppResult<recording::SessionManifest> read_manifest_for_ai(const fs::path& profile, std::string_view session_id) {
  auto text = sealfile::read_session_file_text(foundation::session_dir(profile, session_id) / "manifest.json");
  if (!text) return std::unexpected(AppError::config("read manifest: " + text.error().to_string()));
  auto manifest = recording::parse_session_manifest(*text);
  if (!manifest) return std::unexpected(AppError::config("parse manifest: " + manifest.error().to_string()));
  // The version is tested after a successful parse, and versions 0 and 1 are refused with a
  // message that names the session.
  if (manifest->schema_version <= 1) {
    return std::unexpected(AppError::config(
        fmt::format("session {}: manifest schema v{} unsupported", session_id, manifest->schema_version)));
  }
  return std::move(*manifest);
}

// An empty optional means that there is no summary.json yet. A locked vault, any other read error
// and a parse error are reported as errors, so callers can tell "none" from "not readable".
AppResult<std::optional<summarize::SessionSummary>> load_session_summary(const fs::path& profile,
                                                                        std::string_view session_id) {
  const fs::path folder = foundation::session_dir(profile, session_id);
  if (!sealfile::has_content_key() && !sealfile::session_key_for_folder(folder)) {
    return std::unexpected(AppError::vault_locked());
  }
  const fs::path path = folder / "summary.json";
  auto text = sealfile::read_session_file_text(path);
  if (!text) {
    if (text.error().is(std::errc::no_such_file_or_directory)) return std::optional<summarize::SessionSummary>();
    return std::unexpected(AppError::io(text.error().to_string()));
  }
  auto summary = summarize::read_session_summary(*text);
  if (!summary) return std::unexpected(AppError::config("parse summary.json: " + summary.error().to_string()));
  // The test looks at the text as it was read, since the parsed summary has the same type for both
  // forms. The rewritten file should pass it next time, so the upgrade is not repeated on each
  // load.
  if (!summarize::summary_json_is_v2(*text)) {
    // The upgrade is a convenience for later readers; the summary read
    // stands even when the file cannot be rewritten now.
    if (auto written = sealfile::write_session_file(path, summarize::write_session_summary(*summary)); !written) {
      TAVIK_LOG_WARN(log_target::SUMMARY, "summary.json of {} kept in its legacy form: {}", session_id,
                     written.error().to_string());
    }
  }
  return std::optional<summarize::SessionSummary>(std::move(*summary));
}

AppResult<void> write_summary_files(const fs::path& profile, std::string_view session_id,
                                    const summarize::SessionSummary& summary) {
  const fs::path folder = foundation::session_dir(profile, session_id);
  if (auto written = sealfile::write_session_file(folder / "summary.json", summarize::write_session_summary(summary));
      !written) {
    return std::unexpected(AppError::io(written.error().to_string()));
  }
  // For a summary the user has edited, summary.json is written and summary.md is left as it is.
  // The early return has to stay between the two writes.
  if (summary.user_edited) return {};
  if (auto written = sealfile::write_session_file(folder / "summary.md", summary.markdown); !written) {
    return std::unexpected(AppError::io(written.error().to_string()));
  }
  return {};
}

// The result follows the order of tag_ids, not that of the tag store. An id without a matching tag
// is passed over, so a meeting that still names a removed tag can be summarized.
std::vector<summarize::MeetingTag> collect_tag_directives(const std::vector<std::string>& tag_ids,
                                                          const std::vector<commands::Tag>& tags) {
  std::vector<summarize::MeetingTag> directives;
  for (const std::string& id : tag_ids) {
    const auto tag = std::ranges::find_if(tags, [&](const commands::Tag& t) { return t.id == id; });
    if (tag == tags.end()) continue;
    summarize::MeetingTag directive{tag->name, tag->prompt_md.value_or(std::string()), {}};
    if (tag->vocab_md) directive.terminology = joined_terms(*tag->vocab_md);
    // A tag with neither a prompt nor terms tells the summarizer nothing and is dropped. One of
    // the two is enough: a tag that has just the vocabulary "Kafka" stays, with an empty
    // directive.
    if (directive.directive.empty() && directive.terminology.empty()) continue;
    directives.push_back(std::move(directive));
  }
  return directives;
}

// All inputs are collected before the provider is called, and the first one that fails ends the
// run with nothing new written. The order at the end matters as well: summary files first, then
// chapters, then the reload.
AppResult<summarize::SessionSummary> summarize_session_files(const AiEnv& env, const SummarizeRequest& request) {
  const fs::path& profile = env.state->profile_dir();
  const std::string& id = request.session_id;
  const fs::path folder = foundation::session_dir(profile, id);
  auto manifest = read_manifest_for_ai(profile, id);
  if (!manifest) return std::unexpected(std::move(manifest).error());
  auto transcript = library::read_session_markdown(folder, library::MarkdownPick::TranscriptAsStored);
  if (!transcript) {
    return std::unexpected(
        AppError::config(fmt::format("session {}: no transcript.md — run transcribe + dedup first", id)));
  }
  auto notes = library::session_notes_load(*env.state, id);
  if (!notes) return std::unexpected(std::move(notes).error());
  const foundation::Settings settings = foundation::load_settings(env.state->settings_json());
  auto context = resolve_provider_context(env, request.provider, &settings, "summary");
  if (!context) return std::unexpected(std::move(context).error());
  // Here a missing provider is an error with a text for the user, unlike chapter extraction, which
  // treats it as a skip.
  if (!*context) return std::unexpected(AppError::config(std::string(NO_PROVIDER_SUMMARY_TEXT)));
  const ProviderContext& provider = **context;
  auto tags = library::load_tags(profile);
  if (!tags) return std::unexpected(std::move(tags).error());
  auto style = default_summary_prompt(profile, request.prompt_id);
  if (!style) return std::unexpected(std::move(style).error());

  summarize::MeetingInput input;
  input.session_id = id;
  input.title = manifest->title;
  input.attendees = meeting_attendees(*manifest, settings);
  input.tags = collect_tag_directives(manifest->tag_ids, tags->tags);
  input.notes = std::move(*notes);
  input.transcript = std::move(*transcript);
  input.style_directive = style->directive_md;
  input.output = style->output;

  // The model the request names, else the configured provider's, else the
  // provider's own default.
  std::string model = summarize::or_fallback_text(request.model, provider.config, &vault::ProviderConfig::model)
                          .value_or(default_model_for_provider(provider.kind));
  const std::string_view provider_id = foundation::provider_kind_name(provider.kind);
  // The hash must be taken once every field of input is filled; a field set later would change the
  // summary without changing the hash. Provider and model are part of it, so switching either one
  // makes the stored summary stale.
  const std::string digest = summarize::summary_inputs_hash(input, provider_id, model);

  if (request.trigger != SummaryTrigger::Regenerate) {
    // An automatic run stops here if the stored summary cannot be read, rather than writing over
    // it. Regenerate does not load it at all. When notes, transcript and the other inputs are
    // unchanged, the hashes match and the stored summary is returned without a provider call.
    auto stored = load_session_summary(profile, id);
    if (!stored) return std::unexpected(std::move(stored).error());
    // The user's own text outranks any automatic pass: only an explicit
    // regeneration replaces it.
    if (*stored && ((*stored)->user_edited || (*stored)->source_inputs_hash == digest)) return std::move(**stored);
  }

  auto summarizer = resolve_summarizer(env, provider.kind, request.model,
                                       provider.config ? provider.config->base_url : std::nullopt, provider.config,
                                       provider.gateway);
  if (!summarizer) return std::unexpected(std::move(summarizer).error());
  auto summary = summarizer->summarize(input, session_store::now_unix_seconds());
  if (!summary) return std::unexpected(AppError::config("summarize: " + summary.error().to_string()));
  // The device id is set before the write so that the file on disk and the returned summary both
  // carry it.
  summary->produced_by.device = existing_device_id(env);
  if (auto written = write_summary_files(profile, id, *summary); !written) {
    return std::unexpected(std::move(written).error());
  }

  // The write above replaced summary.json as a whole, including the chapters an earlier extraction
  // had copied in. They are read from chapters.json and stored again; without that file the
  // summary is returned as it is.
  auto chapters = read_chapters_file(profile, id);
  if (!chapters) return std::unexpected(std::move(chapters).error());
  if (!*chapters) return std::move(*summary);
  if (auto stored = store_chapters_in_summary(folder, (*chapters)->chapters); !stored) {
    return std::unexpected(std::move(stored).error());
  }
  auto reloaded = load_session_summary(profile, id);
  if (!reloaded) return std::unexpected(std::move(reloaded).error());
  // store_chapters_in_summary changed the file, not this object. Taking the chapters from the
  // reloaded file gives the caller the converted start times without a second copy of the
  // conversion.
  summary->chapters = *reloaded ? (*reloaded)->chapters : std::vector<summarize::SummaryChapter>();
  return std::move(*summary);
}

}  // namespace tavik::assistants
