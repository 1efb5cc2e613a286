/*
 * Produces a session's chapters and reads them back. Extraction goes from transcript.md through
 * the resolved provider to chapters.json, then copies the list into summary.json, so the two files
 * agree. A run that yields no chapters leaves a skip note instead, and the view loader falls back
 * to that note when no chapters file can be read. Conditions such as a blank transcript come back
 * as a successful outcome marked skipped, while failures come back as errors.
 */
#include "tavik/assistants/session_chapters.h"

#include "tavik/assistants/chapters_skip.h"
#include "tavik/foundation/profile.h"
#include "tavik/json/json.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/summarize/chapter_extraction.h"
#include "tavik/summarize/hms.h"
#include "tavik/summarize/summary_reading.h"

namespace tavik::assistants {

const json::Record<ChaptersRequest>& json_record(json::Tag<ChaptersRequest>) {
  static const json::Record<ChaptersRequest> record("ChaptersRequest",
                                                    {
                                                        json::field<&ChaptersRequest::session_id>("session_id"),
                                                        json::field<&ChaptersRequest::provider>("provider").defaulted(),
                                                        json::field<&ChaptersRequest::model>("model").defaulted(),
                                                    });
  return record;
}

namespace fs = std::filesystem;

namespace {

// Empty text is blank too, since the search then finds nothing. The set holds ASCII white space
// alone, so a no-break space counts as text.
bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

ChaptersOutcome skipped(std::string reason) { return ChaptersOutcome{{}, true, std::move(reason)}; }

}  // namespace

std::expected<ChaptersRequest, std::string> read_chapters_request(const json::Value& value) {
  auto request = json::from_value<ChaptersRequest>(value);
  if (!request) return std::unexpected(request.error().to_string());
  return std::move(*request);
}

// The steps run from cheap to costly: folder, transcript, provider, model name, then the backend
// call. Nothing is written before the backend has answered, so an earlier failure leaves the
// session's files as they were.
AppResult<ChaptersOutcome> extract_session_chapters_body(const AiEnv& env, const ChaptersRequest& request) {
  const fs::path folder = foundation::session_dir(env.state->profile_dir(), request.session_id);
  std::error_code error;
  // The error_code overload reports trouble without throwing; a folder that cannot be examined is
  // therefore treated as a session that was not found.
  if (!fs::is_directory(folder, error)) return std::unexpected(AppError::session_not_found(request.session_id));
  std::string transcript;
  if (auto text = sealfile::read_session_file_text(folder / "transcript.md")) {
    transcript = std::move(*text);
  } else if (!text.error().is(std::errc::no_such_file_or_directory)) {
    // A missing transcript falls through with an empty string and ends as "transcript is empty"
    // below. Other read errors stop here, so an unreadable transcript is not mistaken for an empty
    // one.
    return std::unexpected(AppError::config("read transcript.md: " + text.error().to_string()));
  }
  if (blank(transcript)) return skipped("transcript is empty");

  auto context = resolve_provider_context(env, request.provider, nullptr, "chapters");
  if (!context) return std::unexpected(std::move(context).error());
  // The context has two layers: the outer one carries an error, the inner one may be empty because
  // no provider is set up. The inner case is a skip, not a failure.
  if (!*context) return skipped("no AI provider configured");
  const ProviderContext& provider = **context;

  std::string model = "tavik_gateway";
  if (provider.kind != ProviderKind::TavikGateway) {
    // The endpoint is resolved just to learn the model name to record; its other parts go unused
    // here. The gateway keeps the fixed label set above.
    auto endpoint = provider_base_url(provider.kind, request.model, std::nullopt, provider.config);
    if (!endpoint) return std::unexpected(std::move(endpoint).error());
    model = std::move(endpoint->model);
  }
  // The backend is asked with the model the file will name, so the record
  // never claims a model the chapters did not come from.
  auto backend = open_chat_backend(env, provider, request.model);
  if (!backend) return std::unexpected(std::move(backend).error());
  auto chapters = summarize::extract_chapters(**backend, transcript, budget_context_tokens(provider.kind, provider.config));
  if (!chapters) return std::unexpected(AppError::config("chapter extraction: " + chapters.error().to_string()));
  // The chapterer keeps only chapters that start at a time stamp of the
  // transcript. None left is no result to store: stored, it would replace
  // the meeting's chapters with nothing and say nothing of why. A note says
  // instead that chapters were looked for, so the page does not offer the
  // step as if it had never run.
  if (chapters->empty()) {
    write_chapters_skip(folder, ChaptersSkip{std::string(NO_CHAPTER_AT_A_STAMP), session_store::now_unix_seconds()});
    return skipped(std::string(NO_CHAPTER_AT_A_STAMP));
  }

  // The list is copied into the document, not moved, because the summary update and the returned
  // outcome still need it.
  const summarize::SessionChapters document{summarize::SESSION_CHAPTERS_SCHEMA_VERSION, request.session_id, model,
                                            session_store::now_unix_seconds(), *chapters};
  // Serializing comes before the write, so a document that cannot be serialized leaves the former
  // chapters.json in place.
  auto bytes = summarize::serialize_session_chapters(document);
  if (!bytes) return std::unexpected(AppError::config(bytes.error().to_string()));
  if (auto written = sealfile::write_session_file(folder / "chapters.json", *bytes); !written) {
    return std::unexpected(AppError::io(written.error().to_string()));
  }
  // The note is removed after chapters.json is written. In the other order, a failed write would
  // lose the note and leave no new chapters either.
  remove_chapters_skip(folder);
  if (auto stored = store_chapters_in_summary(folder, *chapters); !stored) return std::unexpected(std::move(stored).error());
  return ChaptersOutcome{std::move(*chapters), false, std::nullopt};
}

// An empty optional means no chapters could be read, while a file that reads but does not parse is
// an error. Callers must test both layers before using the value.
AppResult<std::optional<summarize::SessionChapters>> read_chapters_file(const fs::path& profile,
                                                                       std::string_view session_id) {
  const fs::path folder = foundation::session_dir(profile, session_id);
  // Either the content key or a key for this one session is enough. Testing first lets a locked
  // vault be reported as such; after the read, it would look the same as a session without
  // chapters.
  if (!sealfile::has_content_key() && !sealfile::session_key_for_folder(folder)) {
    return std::unexpected(AppError::vault_locked());
  }
  auto text = sealfile::read_session_file_text(folder / "chapters.json");
  if (!text) return std::optional<summarize::SessionChapters>();
  auto chapters = summarize::parse_session_chapters(*text);
  if (!chapters) return std::unexpected(AppError::config("parse chapters.json: " + chapters.error().to_string()));
  return std::optional<summarize::SessionChapters>(std::move(*chapters));
}

// Replaces the summary's whole chapter list and writes the rest back as it was parsed. Running it
// twice with the same list gives the same chapters, with no duplicates.
AppResult<void> store_chapters_in_summary(const fs::path& folder, const std::vector<summarize::Chapter>& chapters) {
  const fs::path path = folder / "summary.json";
  auto text = sealfile::read_session_file_text(path);
  if (!text) {
    // No summary yet is the ordinary case; a summary that exists but cannot
    // be read must not leave the two files silently disagreeing.
    if (text.error().is(std::errc::no_such_file_or_directory)) return {};
    if (!sealfile::has_content_key()) return std::unexpected(AppError::vault_locked());
    return std::unexpected(AppError::io("read summary.json: " + text.error().to_string()));
  }
  auto summary = summarize::read_session_summary(*text);
  if (!summary) return std::unexpected(AppError::config("parse summary.json: " + summary.error().to_string()));
  summary->chapters.clear();
  for (const summarize::Chapter& chapter : chapters) {
    // Starts are kept in thousandths here: a chapter at 00:02:05, which is 125 seconds, is stored
    // as 125000. The cast precedes the multiplication so that the product is formed in 64 bits.
    summary->chapters.push_back(summarize::SummaryChapter{
        chapter.title, static_cast<std::uint64_t>(summarize::parse_hms(chapter.start_hms)) * 1000, chapter.summary});
  }
  if (auto written = sealfile::write_session_file(path, summarize::write_session_summary(*summary)); !written) {
    return std::unexpected(AppError::io(written.error().to_string()));
  }
  return {};
}

std::string serialize_chapters_outcome(const ChaptersOutcome& outcome) {
  json::Writer writer;
  writer.begin_object();
  // The helper adds its part to the object already open on the writer, so the call has to sit
  // between begin_object and end_object.
  summarize::serialize_chapters_view(writer, outcome.chapters);
  writer.key("skipped");
  writer.boolean(outcome.skipped);
  writer.key("reason");
  if (outcome.reason) {
    writer.string(*outcome.reason);
  } else {
    writer.null();
  }
  writer.end_object();
  return writer.take_text();
}

// The result takes one of three forms: the stored document, an empty chapter view with a "skipped"
// object, or the JSON text null. Here "skipped" is an object with reason and time, whereas
// serialize_chapters_outcome writes it as a boolean.
AppResult<std::string> load_chapters_view(const fs::path& profile, std::string_view session_id) {
  auto chapters = read_chapters_file(profile, session_id);
  if (!chapters) return std::unexpected(std::move(chapters).error());
  // A stored document wins over a skip note, so a note left from another run does not hide
  // existing chapters.
  if (*chapters) return serialize_chapters_view_document(*chapters);
  const auto skip = read_chapters_skip(foundation::session_dir(profile, session_id));
  if (!skip) return std::string("null");
  json::Writer writer;
  writer.begin_object();
  summarize::serialize_chapters_view(writer, {});
  writer.key("skipped");
  writer.begin_object();
  writer.key("reason");
  writer.string(skip->reason);
  writer.key("at_unix_seconds");
  writer.i64(skip->at_unix_seconds);
  writer.end_object();
  writer.end_object();
  return writer.take_text();
}

std::string serialize_chapters_view_document(const std::optional<summarize::SessionChapters>& chapters) {
  if (!chapters) return "null";
  json::Writer writer;
  writer.begin_object();
  writer.key("schema_version");
  writer.u64(chapters->schema_version);
  writer.key("session_id");
  writer.string(chapters->session_id);
  writer.key("model");
  writer.string(chapters->model);
  writer.key("generated_at_unix_seconds");
  writer.i64(chapters->generated_at_unix_seconds);
  summarize::serialize_chapters_view(writer, chapters->chapters);
  writer.end_object();
  return writer.take_text();
}

}  // namespace tavik::assistants
