#include "tavik/commands/tags_records.h"

#include "profile_file.h"
#include "tombstone_list_codec.h"

namespace tavik::commands {

const json::Record<Tag>& json_record(json::Tag<Tag>) {
  static const json::Record<Tag> record("Tag",
                                        {
                                            json::field<&Tag::id>("id"),
                                            json::field<&Tag::name>("name"),
                                            json::field<&Tag::color_hex>("color_hex"),
                                            json::field<&Tag::prompt_md>("prompt_md"),
                                            json::field<&Tag::vocab_md>("vocab_md"),
                                            json::field<&Tag::created_at_unix_seconds>("created_at_unix_seconds"),
                                            json::field<&Tag::use_count>("use_count"),
                                            json::field<&Tag::updated_at_unix_seconds>("updated_at_unix_seconds"),
                                            json::extra<&Tag::extra>(),
                                        });
  return record;
}

const json::Record<TagsFile>& json_record(json::Tag<TagsFile>) {
  static const json::Record<TagsFile> record(
      "TagsFile", {
                      json::field<&TagsFile::schema_version>("schema_version").defaulted(),
                      json::field<&TagsFile::tags>("tags").defaulted(),
                      json::field<&TagsFile::deleted>("deleted").defaulted().with<TombstoneListCodec>(),
                      json::extra<&TagsFile::extra>(),
                  });
  return record;
}

json::Result<TagsFile> parse_tags_file(std::string_view bytes) { return json::read<TagsFile>(bytes); }

json::Result<std::vector<Tag>> deserialize_tag(json::Value value) { return json::from_value<std::vector<Tag>>(value); }

std::expected<TagsFile, foundation::AppError> load_tags_file(const std::filesystem::path& path) {
  return load_profile_file<TagsFile>(path, &parse_tags_file);
}

}  // namespace tavik::commands
