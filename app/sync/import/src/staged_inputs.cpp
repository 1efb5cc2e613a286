/*
 * Reads a session's staged files, opening sealed ones, and works out which WAV name each chunk's
 * audio gets in the library. The name lists keep the order of the manifest's chunks, and callers
 * pair audio and WAV names by index.
 */
#include "tavik/sync/import/staged_inputs.h"

#include <set>

#include "tavik/json/json.h"
#include "tavik/sync/content_digest.h"
#include "tavik/sync/inbox/inbox_files.h"
#include "tavik/sync/inbox/inbox_layout.h"

namespace tavik::sync {

std::optional<crypto::SecretBytes> read_staged_file(const StagedSessionView& view, std::string_view name) {
  return open_inbox_session_file(view.inbox_root, view.device_id, view.session, name);
}

// Skips a chunk whose name is missing, not a string or not a safe relative path, so the list can
// be shorter than the chunks array. It is empty when there is no such array.
std::vector<std::string> chunk_audio_paths(const json::Value& manifest) {
  std::vector<std::string> names;
  const json::Value* chunks = manifest.find("chunks");
  if (chunks == nullptr || !chunks->is_array()) return names;
  for (const json::Value& chunk : chunks->as_array()) {
    const json::Value* name = chunk.find("mic_wav_relative");
    if (name == nullptr || !name->is_string() || !is_safe_relative_name(name->as_string())) continue;
    names.push_back(name->as_string());
  }
  return names;
}

// Keeps the folder and replaces the file name: "c/1/a.m4a" gives "c/1/mic.wav", and a name without
// a slash gives "mic.wav". Two files in one folder therefore get the same name, which
// chunk_wav_names has to sort out.
std::string chunk_wav_name(std::string_view audio_name) {
  const std::size_t slash = audio_name.rfind('/');
  if (slash == std::string_view::npos) return "mic.wav";
  return std::string(audio_name.substr(0, slash)) + "/mic.wav";
}

namespace {

// The audio name with the text after the last dot of its last component
// replaced by "wav" (".wav" appended when it has none).
std::string own_wav_name(std::string_view audio_name) {
  const std::size_t slash = audio_name.rfind('/');
  const std::size_t dot = audio_name.rfind('.');
  // A dot before the last slash belongs to a folder: "v1.2/take" has no extension and becomes
  // "v1.2/take.wav", not "v1.wav".
  const bool has_extension = dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
  return std::string(has_extension ? audio_name.substr(0, dot) : audio_name) + ".wav";
}

bool all_distinct(const std::vector<std::string>& names) {
  return std::set<std::string>(names.begin(), names.end()).size() == names.size();
}

}  // namespace

// One scheme is used for the whole list, never a mix. "c/1.m4a" and "c/2.m4a" would both become
// "c/mic.wav", so all names switch to "c/1.wav" and "c/2.wav". If even those collide, as for
// "c/1.m4a" and "c/1.aac", the session is refused, since one chunk would overwrite another.
std::expected<std::vector<std::string>, ImportError> chunk_wav_names(const std::vector<std::string>& audio_names) {
  std::vector<std::string> wavs;
  for (const std::string& name : audio_names) wavs.push_back(chunk_wav_name(name));
  if (all_distinct(wavs)) return wavs;
  wavs.clear();
  for (const std::string& name : audio_names) wavs.push_back(own_wav_name(name));
  if (all_distinct(wavs)) return wavs;
  return std::unexpected(ImportError::Unsupported);
}

// A file that is not there is no error but an empty result, and it leaves digests alone. The two
// digests, of the staged bytes and of the plaintext, are added only once the file has opened, so a
// failure records nothing.
std::expected<std::optional<crypto::SecretBytes>, ImportError> read_phone_input(const StagedSessionView& view,
                                                                                std::string_view name,
                                                                                std::string_view file,
                                                                                DigestMap& digests) {
  auto staged = read_staged_file(view, file);
  if (!staged) return std::optional<crypto::SecretBytes>{};
  auto plaintext = open_phone_sealed_file(*staged, view.opening);
  if (!plaintext) return std::unexpected(plaintext.error());
  digests[std::string(name)] = content_digest(*staged);
  digests["content." + std::string(name)] = content_digest(*plaintext);
  return std::optional<crypto::SecretBytes>(std::move(*plaintext));
}

// Here a missing file is an error, unlike in read_phone_input. The value may be any valid JSON;
// whether it is an object is not checked.
std::expected<json::Value, ImportError> read_staged_manifest_value(const StagedSessionView& view) {
  auto staged = read_staged_file(view, "manifest.json");
  if (!staged) return std::unexpected(ImportError::Missing);
  auto plaintext = open_phone_sealed_file(*staged, view.opening);
  if (!plaintext) return std::unexpected(plaintext.error());
  auto value = json::parse(std::string_view(reinterpret_cast<const char*>(plaintext->data()), plaintext->size()));
  if (!value) return std::unexpected(ImportError::Unsupported);
  return std::move(*value);
}

}  // namespace tavik::sync
