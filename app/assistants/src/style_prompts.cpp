/*
 * Keeps the list of summary styles in prompts.json and answers which style a summary should use.
 * Each fresh read of the file merges in the built-in catalogue and writes the file back if the
 * merge altered something, so a load can also be a save. Edits load the list, change it in memory
 * and write it out whole, under one lock from load to save. Writing drops the cached copy of the
 * file, so later loads see the new list. The default style is kept in the settings and may name a
 * prompt that no longer exists, in which case the standard one is used.
 */
#include "tavik/assistants/style_prompts.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/utf8.h"
#include "tavik/foundation/settings_store.h"
#include "tavik/json/json.h"
#include "tavik/library/json_file_cache.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/session_store/run_ids.h"
#include "tavik/summarize/builtin_style_prompts.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::assistants {

using foundation::AppError;
using summarize::Prompt;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view STANDARD_ID = summarize::DEFAULT_STYLE_PROMPT_ID;

// Describes the file for reading. prompts_file_text writes the same two keys by hand, so a new
// field has to be added in both places.
struct PromptsFile {
  std::uint32_t schema_version = 1;
  std::vector<Prompt> prompts;
};

const json::Record<PromptsFile>& json_record(json::Tag<PromptsFile>) {
  static const json::Record<PromptsFile> record("PromptsFile",
                                                {
                                                    json::field<&PromptsFile::schema_version>("schema_version").defaulted(),
                                                    json::field<&PromptsFile::prompts>("prompts").defaulted(),
                                                });
  return record;
}

}  // namespace

const json::Record<SavePromptRequest>& json_record(json::Tag<SavePromptRequest>) {
  // Of these fields, id alone is marked defaulted: save_style_prompt takes a request without an id
  // as a new prompt and one with an id as an edit.
  static const json::Record<SavePromptRequest> record(
      "SavePromptRequest", {
                               json::field<&SavePromptRequest::id>("id").defaulted(),
                               json::field<&SavePromptRequest::name>("name"),
                               json::field<&SavePromptRequest::directive_md>("directive_md"),
                               json::field<&SavePromptRequest::output>("output"),
                           });
  return record;
}

namespace {

// Every read-modify-write of prompts.json (a command, or a load whose merge
// rewrites the file) runs under this lock, so a save never loses a
// concurrent load's rewrite or the other way round.
std::recursive_mutex& prompts_file_lock() {
  // The mutex must be recursive: save_style_prompt, for one, holds it while load_prompts and
  // save_prompts_file lock it again on the same thread. A plain mutex would deadlock there.
  static std::recursive_mutex lock;
  return lock;
}

// Characters (Unicode scalar values), not bytes: a 40-character directive
// in any script passes.
std::size_t char_count(std::string_view text) {
  // UTF-8 continuation bytes have the bit form 10xxxxxx and are left out, so the lead byte of each
  // character is what counts. "é" is the two bytes C3 A9: C3 is counted, A9 is not, and the result
  // is 1.
  return static_cast<std::size_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string trimmed_text(std::string_view text) { return std::string(base::trim_unicode_white(text)); }

Prompt from_catalogue(const summarize::StylePrompt& style) {
  // The last value marks the prompt as built-in, which is what later guards it against deletion
  // and bars most edits. Prompts made by the user are created with false.
  return Prompt{style.id, style.name, style.output, style.directive_md, true};
}

// Built-ins missing from the list are appended; stored built-ins follow the
// catalogue, except that a long enough edit of the standard directive stays.
bool merge_catalogue(std::vector<Prompt>& prompts) {
  // The return value tells load_prompts whether the file needs rewriting, so every branch that
  // alters an entry must set it.
  bool changed = false;
  for (const summarize::StylePrompt& style : summarize::builtin_style_prompts()) {
    const auto found = std::ranges::find_if(prompts, [&](const Prompt& p) { return p.id == style.id; });
    if (found == prompts.end()) {
      prompts.push_back(from_catalogue(style));
      changed = true;
      continue;
    }
    // An entry that shares a catalogue id but is not marked built-in belongs to the user and is
    // left alone.
    if (!found->builtin) continue;
    if (found->name != style.name || found->output != style.output) {
      found->name = style.name;
      found->output = style.output;
      changed = true;
    }
    // This test comes after the name and output update, so an edited standard prompt still follows
    // the catalogue in those two. A directive that falls below the minimum once trimmed is
    // replaced by the catalogue text.
    if (style.id == STANDARD_ID && char_count(trimmed_text(found->directive_md)) >= SUMMARIZER_DIRECTIVE_MIN_CHARS)
      continue;
    if (found->directive_md != style.directive_md) {
      found->directive_md = style.directive_md;
      changed = true;
    }
  }
  // Moves the standard prompt to the front and keeps the others in order: A, standard, B becomes
  // standard, A, B. The move does not count as a change, so it does not cause a rewrite by itself.
  std::ranges::stable_partition(prompts, [](const Prompt& p) { return p.id == STANDARD_ID; });
  return changed;
}

// The stored list. A file that does not parse is set aside under a new name
// and counts as absent, so the built-ins come back and nothing is lost.
PromptResult<std::vector<Prompt>> read_stored(const fs::path& path) {
  std::error_code error;
  // No file, as on a first run, gives an empty list, which the merge then fills with the
  // built-ins.
  if (!fs::is_regular_file(path, error)) return std::vector<Prompt>();
  auto bytes = syncsafe::syncsafe_read(path);
  if (!bytes) return std::unexpected(foundation::io_error_from(bytes.error()));
  auto file = json::read<PromptsFile>(*bytes);
  if (file) return std::move(file->prompts);
  fs::path aside = path;
  // The suffix is added to the file name, so the copy stays in the same folder, for example as
  // prompts.json.corrupt-1700000000.
  aside += fmt::format(".corrupt-{}", session_store::now_unix_seconds());
  if (auto moved = syncsafe::syncsafe_rename(path, aside); !moved) {
    // If the file cannot be moved aside, the load has to fail. An empty list returned here would
    // be filled with built-ins and saved over the user's prompts.
    return std::unexpected(AppError::config("parse prompts.json: " + file.error().to_string()));
  }
  TAVIK_LOG_WARN(log_target::PROMPTS, "prompts.json did not read ({}); kept as {} and the built-in prompts seeded",
                 file.error().to_string(), aside.filename().string());
  library::forget_cached_json(path);
  return std::vector<Prompt>();
}

std::string prompts_file_text(const std::vector<Prompt>& prompts) {
  json::Writer writer(json::Style::Pretty);
  writer.begin_object();
  writer.key("schema_version");
  // The version is written as a constant, whatever number the file held when it was read.
  writer.u64(1);
  writer.key("prompts");
  writer.begin_array();
  for (const Prompt& prompt : prompts) json::write_to(writer, prompt);
  writer.end_array();
  writer.end_object();
  return writer.take_text();
}

std::optional<summarize::StylePrompt> catalogue_prompt(std::string_view id) {
  for (auto& style : summarize::builtin_style_prompts()) {
    if (style.id == id) return style;
  }
  return std::nullopt;
}

}  // namespace

std::expected<SavePromptRequest, std::string> read_save_prompt_request(const json::Value& value) {
  auto request = json::from_value<SavePromptRequest>(value);
  if (!request) return std::unexpected(request.error().to_string());
  return std::move(*request);
}

fs::path prompts_path(const fs::path& profile) { return profile / "prompts.json"; }

PromptResult<std::vector<Prompt>> load_prompts(const fs::path& profile) {
  const fs::path path = prompts_path(profile);
  // The function passed in reads, merges and saves as one step under the lock. If the merged list
  // cannot be saved, the load itself returns that error instead of a list that differs from the
  // file.
  return library::load_cached_json<std::vector<Prompt>>(
      path, [&profile](const fs::path& file) -> PromptResult<std::vector<Prompt>> {
        std::lock_guard lock(prompts_file_lock());
        auto prompts = read_stored(file);
        if (!prompts) return prompts;
        if (merge_catalogue(*prompts)) {
          if (auto saved = save_prompts_file(profile, *prompts); !saved) return std::unexpected(saved.error());
        }
        return prompts;
      });
}

PromptResult<void> save_prompts_file(const fs::path& profile, const std::vector<Prompt>& prompts) {
  std::lock_guard lock(prompts_file_lock());
  const fs::path path = prompts_path(profile);
  if (auto written = syncsafe::syncsafe_write_atomic(path, prompts_file_text(prompts)); !written) {
    return std::unexpected(foundation::io_error_from(written.error()));
  }
  // The cached copy is dropped after the write has succeeded. Dropped earlier, a load in between
  // could cache the old content again; kept, later loads could go on returning the old list.
  library::forget_cached_json(path);
  return {};
}

PromptResult<Prompt> default_summary_prompt(const fs::path& profile, const std::optional<std::string>& requested) {
  auto prompts = load_prompts(profile);
  if (!prompts) return std::unexpected(std::move(prompts).error());
  std::string wanted(STANDARD_ID);
  // The settings are consulted just when no style is requested. A requested id that is not found
  // goes straight to the standard prompt, not to the default chosen in the settings.
  if (requested) {
    wanted = *requested;
  } else if (auto id = foundation::load_settings(profile / "settings.json").default_summary_prompt_id) {
    wanted = *id;
  }
  // Two passes over the list: first the wanted id, then the standard one. With a wanted id that
  // was deleted, the first pass finds nothing and the second returns the standard prompt.
  for (const std::string_view id : {std::string_view(wanted), STANDARD_ID}) {
    const auto found = std::ranges::find_if(*prompts, [&](const Prompt& p) { return p.id == id; });
    if (found != prompts->end()) return *found;
  }
  // Reached when the list holds neither id. front() needs a catalogue with at least one entry.
  return from_catalogue(summarize::builtin_style_prompts().front());
}

PromptResult<Prompt> save_style_prompt(const foundation::AppState& state, const SavePromptRequest& request) {
  const std::string name = trimmed_text(request.name);
  if (name.empty()) return std::unexpected(AppError::config("style name is empty"));
  // Held until the function returns, so no other change to the file can slip in between this load
  // and the save below and be overwritten.
  std::lock_guard lock(prompts_file_lock());
  auto prompts = load_prompts(state.profile_dir());
  if (!prompts) return std::unexpected(std::move(prompts).error());
  Prompt saved;
  if (!request.id) {
    auto id = session_store::make_run_id();
    if (!id) return std::unexpected(foundation::io_error_from(id.error()));
    saved = Prompt{std::move(*id), name, request.output, request.directive_md, false};
    prompts->push_back(saved);
  } else {
    const auto found = std::ranges::find_if(*prompts, [&](const Prompt& p) { return p.id == *request.id; });
    if (found == prompts->end()) return std::unexpected(AppError::config("no style " + *request.id));
    // Edits to these would not last anyway, as merge_catalogue puts their catalogue text back. The
    // standard prompt is the exception in both places, and the two conditions must stay in step.
    if (found->builtin && found->id != STANDARD_ID) {
      return std::unexpected(AppError::config("built-in prompts cannot be edited in place"));
    }
    if (found->builtin) {
      // This is the same trimmed count that merge_catalogue applies. Were a shorter text accepted
      // here, the next merge would replace it with the catalogue directive and the user's edit
      // would vanish.
      if (char_count(trimmed_text(request.directive_md)) < SUMMARIZER_DIRECTIVE_MIN_CHARS) {
        return std::unexpected(AppError::config(fmt::format(
            "The Summarizer prompt must be at least {} characters — it drives every summary.",
            SUMMARIZER_DIRECTIVE_MIN_CHARS)));
      }
    } else {
      // The standard prompt does not take the requested name, because the merge would set it back
      // to the catalogue's.
      found->name = name;
    }
    found->directive_md = request.directive_md;
    saved = *found;
  }
  if (auto written = save_prompts_file(state.profile_dir(), *prompts); !written) {
    return std::unexpected(std::move(written).error());
  }
  return saved;
}

PromptResult<Prompt> reset_style_prompt(const foundation::AppState& state, std::string_view id) {
  // The catalogue decides what can be reset, so an id outside it is refused before the lock is
  // taken or the file is read.
  const auto style = catalogue_prompt(id);
  if (!style) return std::unexpected(AppError::config(std::string(id) + " is not a built-in prompt"));
  std::lock_guard lock(prompts_file_lock());
  auto prompts = load_prompts(state.profile_dir());
  if (!prompts) return std::unexpected(std::move(prompts).error());
  const auto found = std::ranges::find_if(*prompts, [&](const Prompt& p) { return p.id == id; });
  if (found == prompts->end()) return std::unexpected(AppError::config("no prompt " + std::string(id)));
  // The entry is changed in place and keeps its position and its id, so a default in the settings
  // that names it stays valid.
  found->name = style->name;
  found->output = style->output;
  found->directive_md = style->directive_md;
  const Prompt reset = *found;
  if (auto written = save_prompts_file(state.profile_dir(), *prompts); !written) {
    return std::unexpected(std::move(written).error());
  }
  return reset;
}

PromptResult<void> delete_style_prompt(foundation::AppState& state, std::string_view id) {
  {
    // The inner block ends the lock before the settings are touched, so the prompts lock is not
    // held during the settings write.
    std::lock_guard lock(prompts_file_lock());
    auto prompts = load_prompts(state.profile_dir());
    if (!prompts) return std::unexpected(std::move(prompts).error());
    if (std::ranges::any_of(*prompts, [&](const Prompt& p) { return p.id == id && p.builtin; })) {
      return std::unexpected(AppError::config("built-in prompts cannot be deleted"));
    }
    // An id that matches nothing removes nothing, and the call still succeeds, so deleting the
    // same prompt twice is no error.
    std::erase_if(*prompts, [&](const Prompt& p) { return p.id == id; });
    if (auto written = save_prompts_file(state.profile_dir(), *prompts); !written) {
      return std::unexpected(std::move(written).error());
    }
  }
  if (foundation::read_settings_body(state).default_summary_prompt_id == id) {
    // A failed write leaves the stale id, which summaries already treat as
    // the standard prompt; the deletion stands.
    (void)foundation::modify_settings(state, [id](foundation::Settings& settings) {
      // The id is compared again inside the change, since another default may have been chosen
      // after the first look; that newer choice must not be overwritten.
      if (settings.default_summary_prompt_id == id) settings.default_summary_prompt_id = std::string(STANDARD_ID);
    });
  }
  return {};
}

PromptResult<void> set_default_summary_prompt(foundation::AppState& state, std::string_view id) {
  // The id is stored without a look at the prompt list. If it names no prompt,
  // default_summary_prompt falls back to the standard one.
  auto saved = foundation::modify_settings(
      state, [id](foundation::Settings& settings) { settings.default_summary_prompt_id = std::string(id); });
  if (!saved) return std::unexpected(AppError::config("save settings: " + saved.error().to_string()));
  return {};
}

std::string serialize_prompt_json(const Prompt& prompt) {
  json::Writer writer;
  summarize::serialize_prompt_view(writer, prompt);
  return writer.take_text();
}

std::string serialize_prompt_list_json(const std::vector<Prompt>& prompts) {
  json::Writer writer;
  writer.begin_array();
  // Uses the same view as the single-prompt form above, so both give a prompt the same shape. An
  // empty list gives an empty array.
  for (const Prompt& prompt : prompts) summarize::serialize_prompt_view(writer, prompt);
  writer.end_array();
  return writer.take_text();
}

}  // namespace tavik::assistants
