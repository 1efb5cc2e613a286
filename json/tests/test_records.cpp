/*
 * Builds the tables by which the test types are read from and written to JSON. The Tag argument
 * selects the overload for a type, and the table it returns by reference is a function-local
 * static, made on the first call and shared by later ones. Record tables bind keys to members,
 * enum tables bind names to values, and the table for Condition binds tag names to types that have
 * records of their own. The order of entries is part of the behaviour: it sets the positions in
 * the array form, which missing member is reported first and how names are listed in errors.
 */
#include "test_records.h"

namespace tavik::json::testing {

const UnitEnum<Track>& json_enum(Tag<Track>) {
  static const UnitEnum<Track> names{{"mic", Track::Mic}, {"system", Track::System}};
  return names;
}

const UnitEnum<Source>& json_enum(Tag<Source>) {
  static const UnitEnum<Source> names{
      {"typed", Source::Typed}, {"voiceprints", Source::Voiceprints}, {"expected", Source::Expected}};
  return names;
}

// Any string outside the table reads as Mode::Unknown, the same value that "unknown" gives, so the
// original text cannot be told from the result.
const UnitEnum<Mode>& json_enum(Tag<Mode>) {
  static const UnitEnum<Mode> names =
      UnitEnum<Mode>{{"disabled", Mode::Disabled}, {"always", Mode::Always}, {"unknown", Mode::Unknown}}
          .with_fallback(Mode::Unknown);
  return names;
}

// This order fixes the array form as text, start, end, as in ["hi",1,2]. No member has a default,
// so all three must be present.
const Record<Word>& json_record(Tag<Word>) {
  static const Record<Word> record("Word", {
                                               field<&Word::text>("text"),
                                               field<&Word::start_ms>("start_ms"),
                                               field<&Word::end_ms>("end_ms"),
                                           });
  return record;
}

// A default in the middle does not make the array form shorter: found comes after requested and is
// required.
const Record<Count>& json_record(Tag<Count>) {
  static const Record<Count> record("Count", {
                                                 field<&Count::source>("source"),
                                                 field<&Count::requested>("requested").defaulted(),
                                                 field<&Count::found>("found"),
                                             });
  return record;
}

// The catch-all makes this record refuse arrays. Required members are index,
// started_at_unix_seconds and mic_wav_relative; the rest may be absent from an object.
const Record<Chunk>& json_record(Tag<Chunk>) {
  static const Record<Chunk> record(
      "Chunk", {
                   field<&Chunk::index>("index"),
                   field<&Chunk::started_at_unix_seconds>("started_at_unix_seconds"),
                   field<&Chunk::ended_at_unix_seconds>("ended_at_unix_seconds"),
                   field<&Chunk::mic_wav_relative>("mic_wav_relative"),
                   field<&Chunk::system_wav_relative>("system_wav_relative").defaulted(),
                   field<&Chunk::mic_voice_processed>("mic_voice_processed").defaulted(),
                   field<&Chunk::single_local_speaker>("single_local_speaker").defaulted(),
                   field<&Chunk::expected_speakers>("expected_speakers").omit_none(),
                   field<&Chunk::sent_ids>("sent_ids").defaulted().omit_empty(),
                   field<&Chunk::separation>("separation"),
                   field<&Chunk::track>("track").defaulted(),
                   field<&Chunk::mode>("mode").defaulted(),
                   field<&Chunk::windows>("windows").defaulted(),
                   field<&Chunk::count>("count").omit_none(),
                   field<&Chunk::words>("words").defaulted(),
                   extra<&Chunk::extra>(),
               });
  return record;
}

// The hook for id receives the record being read and runs when the key is absent, so a given id,
// even an empty one, is left alone.
const Record<Prefs>& json_record(Tag<Prefs>) {
  static const Record<Prefs> record(
      "Prefs", {
                   field<&Prefs::schema_version>("schema_version").defaulted(),
                   extra<&Prefs::extra>(),
                   field<&Prefs::name>("name"),
                   field<&Prefs::order>("order").defaulted(),
                   field<&Prefs::tolerance>("tolerance").defaulted(),
                   field<&Prefs::by_host>("by_host").defaulted().omit_empty(),
                   field<&Prefs::zoom>("zoom").defaulted().read_only(),
                   field<&Prefs::id>("id").on_absent([](Prefs& prefs) { prefs.id = "fresh"; }),
               });
  return record;
}

// The b member is optional without defaulted(), so it may be missing from an object but needs a
// null in an array. Unknown keys are errors here instead of being skipped.
const Record<Strict>& json_record(Tag<Strict>) {
  static const Record<Strict> record = Record<Strict>("Strict", {
                                                                    field<&Strict::a>("a"),
                                                                    field<&Strict::b>("b"),
                                                                })
                                           .reject_unknown();
  return record;
}

const Record<HasTag>& json_record(Tag<HasTag>) {
  static const Record<HasTag> record = Record<HasTag>::variant("Condition", "HasTag", {field<&HasTag::tag_id>("tag_id")});
  return record;
}

// The enum and variant names passed first appear in errors, as in "struct variant
// Condition::HasTag". An absent weight takes the struct's default.
const Record<Both>& json_record(Tag<Both>) {
  static const Record<Both> record = Record<Both>::variant(
      "Condition", "Both", {field<&Both::children>("children"), field<&Both::weight>("weight").defaulted()});
  return record;
}

// With no members, the array form is the tag alone and ["never",1] is refused, while extra members
// in the object form are ignored.
const Record<Never>& json_record(Tag<Never>) {
  static const Record<Never> record = Record<Never>::variant("Condition", "Never", {});
  return record;
}

// The tag names given here are what the text must hold; the type names, such as "HasTag", are not
// accepted as tags.
const TaggedEnum<Condition>& json_tagged(Tag<Condition>) {
  static const TaggedEnum<Condition> table(
      "Condition", "type", {tagged<HasTag>("has_tag"), tagged<Both>("both"), tagged<Never>("never")});
  return table;
}

const Record<Rule>& json_record(Tag<Rule>) {
  static const Record<Rule> record(
      "Rule", {field<&Rule::name>("name"), field<&Rule::conditions>("conditions").defaulted()});
  return record;
}

}  // namespace tavik::json::testing
