/*
 * Renders both summary shapes as Markdown and assembles the stored record. The renderers append to
 * one string in a fixed order, and each block ends with a blank line, so the next one can follow
 * without knowing what came before. An empty list leaves out its heading as well. Entries are
 * trimmed of white space but otherwise written as they are, with no escaping of Markdown
 * characters.
 */
#include "tavik/summarize/summary_markdown.h"

#include <utility>

#include "tavik/base/utf8.h"

namespace tavik::summarize {
namespace {

void append_trimmed(std::string& out, std::string_view text) { out.append(base::trim_unicode_white(text)); }

void render_title(std::string& out, const std::optional<std::string>& title) {
  // An absent title writes nothing; a present one is written untrimmed.
  if (!title) return;
  out.append("# ").append(*title).append("\n\n");
}

void render_list(std::string& out, std::string_view heading, const std::vector<std::string>& entries) {
  if (entries.empty()) return;
  out.append(heading).append("\n\n");
  for (const std::string& entry : entries) {
    out.append("- ");
    append_trimmed(out, entry);
    out.push_back('\n');
  }
  out.push_back('\n');
}

void render_section(std::string& out, const Section& section) {
  const std::string_view heading = base::trim_unicode_white(section.heading);
  // A blank heading drops the whole section, its content included.
  if (heading.empty()) return;
  out.append("## ").append(heading).append("\n\n");
  for (const std::string& entry : section.content) {
    const std::string_view text = base::trim_unicode_white(entry);
    if (text.empty()) continue;
    // Bullets need one line break each, but paragraphs need a blank line between them, or Markdown
    // would join them into one.
    out.append(section.bullets ? "- " : "").append(text).append(section.bullets ? "\n" : "\n\n");
  }
  out.push_back('\n');
}

}  // namespace

void render_action_items(std::string& out, const std::vector<ActionItem>& items) {
  if (items.empty()) return;
  out.append("## Action items\n\n");
  for (const ActionItem& item : items) {
    out.append("- ");
    append_trimmed(out, item.task);
    // A blank owner or due counts as absent. The task "Send notes" with owner "Design" and due
    // "Friday" becomes "- Send notes — _Design_ (due Friday)".
    if (item.owner && !base::is_unicode_blank(*item.owner)) {
      out.append(" \u2014 _");
      append_trimmed(out, *item.owner);
      out.push_back('_');
    }
    if (item.due && !base::is_unicode_blank(*item.due)) {
      out.append(" (due ");
      append_trimmed(out, *item.due);
      out.push_back(')');
    }
    out.push_back('\n');
  }
  out.push_back('\n');
}

std::string render_summary_markdown(const SummaryStructured& summary, const std::optional<std::string>& title) {
  std::string out;
  render_title(out, title);
  out.append("**TL;DR.** ");
  append_trimmed(out, summary.tldr);
  out.append("\n\n");
  render_action_items(out, summary.action_items);
  render_list(out, "## Decisions", summary.decisions);
  render_list(out, "## Open questions", summary.open_questions);
  render_list(out, "## Key topics", summary.key_topics);
  return out;
}

std::string render_sections_markdown(const SectionedSummary& summary, const std::optional<std::string>& title) {
  std::string out;
  render_title(out, title);
  out.append("**Summary.** ");
  append_trimmed(out, summary.exec_summary);
  out.append("\n\n");
  for (const Section& section : summary.sections) render_section(out, section);
  render_action_items(out, summary.action_items);
  return out;
}

// Decisions, open questions and key topics have no source in this shape and stay
// default-constructed.
SummaryStructured structured_from_sectioned(const SectionedSummary& summary) {
  SummaryStructured structured;
  structured.tldr = summary.exec_summary;
  structured.action_items = summary.action_items;
  return structured;
}

// Takes its strings by value and moves them into the record. The first three parameters are all
// strings, so arguments in the wrong order would still compile. Fields not assigned here keep
// their defaults.
SessionSummary new_session_summary(std::string session_id, std::string provider, std::string model,
                                   std::int64_t generated_at_unix_seconds, std::string source_inputs_hash,
                                   SummaryStructured structured, std::string markdown) {
  SessionSummary summary;
  summary.v = SESSION_SUMMARY_VERSION;
  summary.session_id = std::move(session_id);
  summary.generated_at_unix_seconds = generated_at_unix_seconds;
  summary.produced_by = ProducedBy{"", std::move(provider), std::move(model)};
  summary.tldr = std::move(structured.tldr);
  summary.action_items = std::move(structured.action_items);
  summary.decisions = std::move(structured.decisions);
  summary.open_questions = std::move(structured.open_questions);
  summary.key_topics = std::move(structured.key_topics);
  summary.markdown = std::move(markdown);
  // The optional hash is set even when the argument is empty, so a caller with no hash to record
  // has to reset it afterwards, as summary_from_edited_markdown does.
  summary.source_inputs_hash = std::move(source_inputs_hash);
  return summary;
}

}  // namespace tavik::summarize
