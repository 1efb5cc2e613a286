/*
 * Ties MigrationsFile to its JSON form, one field called "applied" that is marked as defaulted.
 * The record is a local static, built on first use and shared by later calls.
 */
#include "tavik/migrations/migrations_file.h"

namespace tavik::migrations {

const json::Record<MigrationsFile>& json_record(json::Tag<MigrationsFile>) {
  static const json::Record<MigrationsFile> record("MigrationsFile",
                                                   {
                                                       json::field<&MigrationsFile::applied>("applied").defaulted(),
                                                   });
  return record;
}

json::Result<MigrationsFile> parse_migrations_file(std::string_view bytes) { return json::read<MigrationsFile>(bytes); }

}  // namespace tavik::migrations
