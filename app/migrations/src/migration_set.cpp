/*
 * Holds the fixed table of migrations and the operations registered for them. The setters accept a
 * name only if the table has it with the matching kind, and the runner later walks the table and
 * asks for each operation by name. The step_result overloads turn the errors of the migrations
 * into the text that a step reports.
 */
#include "tavik/migrations/migration_set.h"

#include <array>

#include "tavik/migrations/migration_ids.h"

namespace tavik::migrations {

namespace {

using Scope = MigrationScope;
using Kind = MigrationKind;

// The rows stand in the order the runner takes them, so moving one changes what has run before it.
// The fourth value names a migration that must already be recorded, and the last makes an entry
// run every time, as SEAL_SESSIONS does. SAMPLE_TRUE_TIMELINE may stand before the
// PHONE_CHUNKS_TO_WAV it needs because the runner tests against the ledger as read at its start.
// That test uses the bare name, so a needed entry has to be of Profile scope. The array size must
// be changed with the number of rows.
constexpr std::array<MigrationEntry, 23> ORDER = {{
    {ids::VAULT_TAGS_OUT, Scope::Profile, Kind::Inline, {}, false},
    {ids::CONTACTS_FROM_VOICEPRINTS, Scope::Profile, Kind::Inline, {}, false},
    {ids::PURGE_REMOVED_PROVIDERS, Scope::Profile, Kind::Inline, {}, false},
    {ids::INTEGRATION_HISTORY_JSONL, Scope::Profile, Kind::Inline, {}, false},
    {ids::TAG_USE_COUNTS_ZERO, Scope::Profile, Kind::Inline, {}, false},
    {ids::VOICE_SAMPLES, Scope::Profile, Kind::Inline, {}, false},
    {ids::DIARIZED_SESSIONS_GET_A_RUN, Scope::Profile, Kind::Inline, {}, false},
    {ids::META_SPEAKER_MAPS, Scope::Profile, Kind::Inline, {}, false},
    {ids::TABLE_NAMES_TO_META, Scope::Profile, Kind::Inline, {}, false},
    {ids::PARAKEET_MODELS_OUT, Scope::Profile, Kind::Inline, {}, false},
    {ids::MIC_ID_TO_KEY, Scope::Machine, Kind::Inline, {}, false},
    {ids::ASR_PARAKEET_OUT, Scope::Machine, Kind::Inline, {}, false},
    {ids::DIARIZER_OUT, Scope::Machine, Kind::Inline, {}, false},
    {ids::FAINT_MARKER_OUT, Scope::Machine, Kind::Inline, {}, false},
    {ids::DIARIZER_BY_MACHINE_OUT, Scope::Profile, Kind::Inline, {}, false},
    {ids::INBOX_BY_DEVICE, Scope::Machine, Kind::Inline, {}, false},
    {ids::INBOX_RECORDS, Scope::Machine, Kind::Inline, {}, false},
    {ids::SPEECH_LEVELS_BACKFILL, Scope::Profile, Kind::Background, {}, false},
    {ids::SAMPLE_TRUE_TIMELINE, Scope::Machine, Kind::Background, ids::PHONE_CHUNKS_TO_WAV, false},
    {ids::PHONE_CHUNKS_TO_WAV, Scope::Profile, Kind::Background, {}, false},
    {ids::TRANSCRIPTS_REGROUP_BY_SENTENCE, Scope::Profile, Kind::Background, {}, false},
    {ids::SEAL_SESSIONS, Scope::Profile, Kind::Background, {}, true},
    {ids::TRANSCRIPTS_REGROUP_BY_TURN, Scope::Profile, Kind::Background, {}, false},
}};

// Name and kind must both match, so an inline operation cannot be set under a background name. The
// result points into the constant table and stays valid.
const MigrationEntry* find_entry(std::string_view name, Kind kind) {
  for (const MigrationEntry& entry : ORDER) {
    if (entry.name == name && entry.kind == kind) return &entry;
  }
  return nullptr;
}

}  // namespace

StepResult step_result(const std::expected<void, foundation::AppError>& result) {
  if (result) return Applied{};
  return std::unexpected(foundation::display_app_error(result.error()));
}

StepResult step_result(const base::IoResult<void>& result) {
  if (result) return Applied{};
  return std::unexpected(result.error().to_string());
}

std::span<const MigrationEntry> migration_order() { return ORDER; }

// False means the name is not an inline entry, and nothing is stored. Setting a name again
// replaces its earlier operation.
bool MigrationSet::set_inline(std::string_view name, InlineMigration operation) {
  if (find_entry(name, Kind::Inline) == nullptr) return false;
  m_inline.insert_or_assign(std::string(name), std::move(operation));
  return true;
}

bool MigrationSet::set_background(std::string_view name, BackgroundMigration job) {
  if (find_entry(name, Kind::Background) == nullptr) return false;
  m_background.insert_or_assign(std::string(name), std::move(job));
  return true;
}

// A name stored with an empty operation gives null just as an unknown name does, so the caller can
// call what it gets. The pointer leads into this set and must not outlive it.
const InlineMigration* MigrationSet::inline_migration(std::string_view name) const {
  auto it = m_inline.find(name);
  return it != m_inline.end() && it->second ? &it->second : nullptr;
}

const BackgroundMigration* MigrationSet::background_migration(std::string_view name) const {
  auto it = m_background.find(name);
  return it != m_background.end() && it->second ? &it->second : nullptr;
}

}  // namespace tavik::migrations
