/*
 * Builds the list of built-in summary styles, each pairing an id and a display name with an output
 * shape and the directive text for the model. The directives are compile-time constants that are
 * copied into owned strings on each call; the coaching ones are first joined from a shared
 * assessment and a role part. Shape and directive have to agree, because the shape selects the
 * form of the reply while the directive asks for its content.
 */
#include "tavik/summarize/builtin_style_prompts.h"

namespace tavik::summarize {
namespace {

// Asks for what a Classic reply has members for: the TL;DR, action items, decisions, open
// questions and key topics. Another kind of content requested here would have no member of its own
// to land in. Adjacent literals are joined without a separator, so each line but the last must end
// in a space, or the words on either side of the break run together.
constexpr std::string_view TAVIK_DIRECTIVE =
    "Produce Tavik's standard meeting summary. Write the TL;DR as one to three tight sentences that "
    "state the outcome of the meeting, addressed to the meeting owner as \"you\". List action items, "
    "each with an owner, and with a due date when one was stated. List only decisions actually made "
    "(not proposals still open), the open questions still unresolved at the end, and the key topics "
    "discussed. Be concrete: prefer names, dates and numbers from the meeting over generalities. Do "
    "not infer people's emotions or sentiment. Leave a section empty rather than fill it with weak "
    "items. The transcript merges two recordings, the local microphone (the self attendee) and the "
    "computer's audio (the other attendees), and sound bleeds between them, most often the other "
    "attendees' voices into the self microphone, so the same words can appear twice within a few "
    "seconds under two different speakers. Treat such near-duplicates as one utterance spoken once, "
    "credited to the speaker it most plausibly came from (usually the speaker who is not self); an "
    "echo never counts as agreement, a commitment or a second voice. Speech recognition can repeat a "
    "word or phrase several times in a row: read a run of repeats as said once, not as emphasis.";

// The three parts match the members of a Sectioned reply: the paragraph fits exec_summary, the
// topics fit sections and the closing list fits action_items.
constexpr std::string_view ZOOM_DIRECTIVE =
    "Write an executive summary as a short narrative paragraph of two to four sentences. Then write "
    "one section per major topic or chapter, each with a concise heading and a body of flowing prose, "
    "not bullet points; prefer narrative over lists. End with a brief set of action items.";

// Prose and bullets are both wanted, but in different parts, which is why the text says where
// bullets belong and where they do not. The Sectioned shape can carry both, since a section's
// entries may be list lines or paragraphs.
constexpr std::string_view OTTER_DIRECTIVE =
    "Begin with a chapter summary: a narrative overview of the meeting with one flowing paragraph for "
    "each major chapter, in chronological order, covering what was discussed in it and what it "
    "concluded. Then give an outline: one section per topic, each with a concise heading and bullet "
    "points that carry the key details. Use bullet points only in the outline, never in the chapter "
    "summary. End the notes with the action items.";

// The three coaching styles assess the local user alike and differ in the
// role they coach for.
constexpr std::string_view COACHING_ASSESSMENT =
    "Analyse how the \"(self)\" attendee communicated in this meeting. Produce a one-paragraph "
    "executive assessment, then a \"Strengths\" section and an \"Improvements\" section of up to three "
    "bullets each, every bullet citing a concrete moment from the transcript. No action items. No "
    "time stamps.";

// Holds the role part alone. The opening paragraph, the two sections and the limit of three
// bullets come from COACHING_ASSESSMENT, so a change to the layout of all coaching styles belongs
// there and not in the role texts.
constexpr std::string_view PROJECT_MANAGER_COACHING =
    "Coach for Project Manager voice. Reference frameworks: clear status (RAG), explicit risk "
    "articulation, stakeholder alignment, action-item ownership, concise updates, closing loops. "
    "Strength signals: names specific risks and blockers with mitigations; assigns owners and dates "
    "explicitly; closes loops on earlier commitments; drives decisions with concrete options; sets "
    "explicit expectations of what done looks like. Improvement signals: hedging without specifics; "
    "long context dumps that never name the decision needed; action items without an owner or a "
    "by-when; skipped follow-ups; talking around a blocker without naming it.";

// Like the other two role texts, it names the voice, then the frameworks, then strength and
// improvement signals. The two signal lists give the model its criteria for the "Strengths" and
// "Improvements" sections that the assessment asks for.
constexpr std::string_view CONSULTANT_COACHING =
    "Coach for Management Consultant voice. Reference frameworks: Pyramid Principle (recommendation "
    "first), MECE structure, hypothesis-driven framing, executive presence, structured listening. "
    "Strength signals: leads with the recommendation, then the evidence; frames the structure "
    "explicitly (such as \"three considerations\"); pushes back diplomatically with data; sums a "
    "wandering conversation up into named buckets; names the question before answering it. "
    "Improvement signals: burying the recommendation under context; overlapping or incomplete "
    "categories; opinions stated as facts without an anchor; talking past unstated concerns instead "
    "of surfacing them; filler that signals uncertainty when the speaker is in fact decisive.";

constexpr std::string_view TEAM_LEAD_COACHING =
    "Coach for Team Lead voice. Reference frameworks: coaching questions, psychological safety, clear "
    "delegation, SBI (Situation-Behavior-Impact) feedback, recognition. Strength signals: asks open "
    "questions before prescribing (such as \"What have you tried?\"); acknowledges specific "
    "contributions by name; delegates with both an owner and an outcome; gives feedback in SBI form; "
    "invites dissent before deciding. Improvement signals: jumping to solutions before understanding "
    "the problem; vague praise or criticism without specifics; delegation without success criteria; "
    "cutting people off mid-thought; leaving disagreement unaddressed.";

// The id and name are copied out of their views, while the directive is taken by value and moved,
// so a freshly joined coaching text is not copied again. Each style made here gets true as its
// last member.
StylePrompt builtin(std::string_view id, std::string_view name, OutputShape output, std::string directive) {
  return StylePrompt{std::string(id), std::string(name), output, std::move(directive), true};
}

// The shared assessment comes first and a blank line separates it from the role, so the model
// reads the task and the coaching criteria as separate paragraphs.
std::string coaching(std::string_view role) {
  return std::string(COACHING_ASSESSMENT) + "\n\n" + std::string(role);
}

}  // namespace

// The style under DEFAULT_STYLE_PROMPT_ID is the one Classic entry; the other five are Sectioned.
// The coaching styles use that shape although they ask for no action items: their findings go into
// sections and the action item list can stay empty.
std::vector<StylePrompt> builtin_style_prompts() {
  return {
      builtin(DEFAULT_STYLE_PROMPT_ID, "Tavik Summarizer", OutputShape::Classic, std::string(TAVIK_DIRECTIVE)),
      builtin("builtin:zoom", "Zoom-style Meeting Notes", OutputShape::Sectioned, std::string(ZOOM_DIRECTIVE)),
      builtin("builtin:otter", "Otter-style Meeting Notes", OutputShape::Sectioned, std::string(OTTER_DIRECTIVE)),
      builtin("builtin:pm", "Project Manager coaching", OutputShape::Sectioned, coaching(PROJECT_MANAGER_COACHING)),
      builtin("builtin:consultant", "Management Consultant coaching", OutputShape::Sectioned,
              coaching(CONSULTANT_COACHING)),
      builtin("builtin:teamlead", "Team Lead coaching", OutputShape::Sectioned, coaching(TEAM_LEAD_COACHING)),
  };
}

}  // namespace tavik::summarize
