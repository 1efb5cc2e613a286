/*
 * Defines the JSON form of a session summary and of the records nested in it, and writes summaries
 * out as text. One table per type lists its members, and the SessionSummary table serves the
 * indented text of write_session_summary. The view functions send the same type through the
 * generic json::write_to, either into a caller's writer or into a compact string. Each table is a
 * static built on first use, so the references returned stay valid for later calls.
 */
#include "tavik/summarize/session_summary.h"

namespace tavik::summarize {

// The stored-document reader reads the members one by one from a parsed
// value (summary_reading.cpp); these tables give the written layout and the
// strict rules of the nested records it reads through them. A producer
// member left out reads as empty, and a stored "device" is carried through.
const json::Record<ProducedBy>& json_record(json::Tag<ProducedBy>) {
  static const json::Record<ProducedBy> record("ProducedBy",
                                               {
                                                   json::field<&ProducedBy::device>("device").defaulted(),
                                                   json::field<&ProducedBy::provider>("provider").defaulted(),
                                                   json::field<&ProducedBy::model>("model").defaulted(),
                                               });
  return record;
}

// An unset owner or due is left out of the output instead of being written as null. The task has
// no default, so a strict read needs it.
const json::Record<ActionItem>& json_record(json::Tag<ActionItem>) {
  static const json::Record<ActionItem> record("ActionItem", {
                                                                 json::field<&ActionItem::task>("task"),
                                                                 json::field<&ActionItem::owner>("owner").omit_none(),
                                                                 json::field<&ActionItem::due>("due").omit_none(),
                                                             });
  return record;
}

// Only the title is required. A chapter with no known start or no summary text is written without
// that member, so readers must not take a missing "start_ms" for 0.
const json::Record<SummaryChapter>& json_record(json::Tag<SummaryChapter>) {
  static const json::Record<SummaryChapter> record("SummaryChapter",
                                                   {
                                                       json::field<&SummaryChapter::title>("title"),
                                                       json::field<&SummaryChapter::start_ms>("start_ms").omit_none(),
                                                       json::field<&SummaryChapter::summary>("summary").omit_none(),
                                                   });
  return record;
}

// Neither end has a default or may be omitted, so a skipped window always carries both bounds.
const json::Record<SkippedWindow>& json_record(json::Tag<SkippedWindow>) {
  static const json::Record<SkippedWindow> record("SkippedWindow",
                                                  {
                                                      json::field<&SkippedWindow::start_ms>("start_ms"),
                                                      json::field<&SkippedWindow::end_ms>("end_ms"),
                                                  });
  return record;
}

// Members are listed in the order in which they are to be written. Only "source_inputs_hash" and
// "language" are left out when unset; the others appear even when empty, such as a summary with no
// decisions. A new member has to be added here, or it will be missing from the written text.
const json::Record<SessionSummary>& json_record(json::Tag<SessionSummary>) {
  using S = SessionSummary;
  static const json::Record<S> record("SessionSummary",
                                      {
                                          json::field<&S::v>("v"),
                                          json::field<&S::session_id>("session_id"),
                                          json::field<&S::generated_at_unix_seconds>("generated_at_unix_seconds"),
                                          json::field<&S::produced_by>("produced_by"),
                                          json::field<&S::tldr>("tldr"),
                                          json::field<&S::action_items>("action_items"),
                                          json::field<&S::decisions>("decisions"),
                                          json::field<&S::open_questions>("open_questions"),
                                          json::field<&S::key_topics>("key_topics"),
                                          json::field<&S::chapters>("chapters"),
                                          json::field<&S::markdown>("markdown"),
                                          json::field<&S::user_edited>("user_edited"),
                                          json::field<&S::skipped>("skipped"),
                                          json::field<&S::turn_count>("turn_count"),
                                          json::field<&S::source_inputs_hash>("source_inputs_hash").omit_none(),
                                          json::field<&S::language>("language").omit_none(),
                                      });
  return record;
}

// Text, integers, flags and parsed values only: the write cannot fail.
std::string write_session_summary(const SessionSummary& summary) {
  json::Writer writer(json::Style::Pretty);
  // write_members puts out the members alone, so the braces around them have to be opened and
  // closed here.
  writer.begin_object();
  json_record(json::Tag<SessionSummary>{}).write_members(writer, summary);
  writer.end_object();
  return writer.take_text();
}

// write_to reports nothing itself; a failure is held in the writer, so the check has to follow the
// write. On error the writer may already contain part of the object, and its text should then not
// be used.
json::Status serialize_session_summary_view(const SessionSummary& summary, json::Writer& writer) {
  json::write_to(writer, summary);
  if (writer.error()) return std::unexpected(*writer.error());
  return {};
}

// Convenience form that returns compact text. The call inside has two arguments and so picks the
// overload above, not this function. Its status is discarded because a summary holds only values
// that can be written without failing, as for write_session_summary.
std::string serialize_session_summary_view(const SessionSummary& summary) {
  json::Writer writer(json::Style::Compact);
  (void)serialize_session_summary_view(summary, writer);
  return writer.take_text();
}

}  // namespace tavik::summarize
