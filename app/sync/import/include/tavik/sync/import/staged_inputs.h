#pragma once
// What every reader of a staged phone session shares: the session's view
// of the inbox, the digest map an import builds (its import record), the
// audio names a manifest lists and the library WAV each becomes, and the
// reading of one content input into the digest map.
//
// Thread contract: any thread; blocking file I/O; no locks.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/crypto/secret.h"
#include "tavik/json/value.h"
#include "tavik/sync/identity/identity_keys.h"
#include "tavik/sync/import/phone_sealed_files.h"

namespace tavik::sync {

// One staged phone session as the import reads it.
struct StagedSessionView {
  std::filesystem::path inbox_root;
  std::string device_id;
  std::string session;  // the phone session id
  IdentityX25519Secret opening;
};

// Content name (and "content." + name, "rejected." ..., "written.transcript")
// -> digest or version key; keys in byte order.
using DigestMap = std::map<std::string, std::string>;

// The staged file as the phone sent it (the inbox's own sealing opened),
// or none when it is not staged or does not open.
std::optional<crypto::SecretBytes> read_staged_file(const StagedSessionView& view, std::string_view name);

// The mic_wav_relative of every chunk object whose value is a text the
// inbox accepts as a relative name, in the chunks' order.
std::vector<std::string> chunk_audio_paths(const json::Value& manifest);

// The library WAV of one audio name: its folder and "mic.wav"
// ("chunks/0001/mic.m4a" -> "chunks/0001/mic.wav", "mic.m4a" -> "mic.wav").
std::string chunk_wav_name(std::string_view audio_name);

// The library WAV of every audio name of one session. When two names would
// share a WAV (chunks/0001.wav and chunks/0002.wav both give chunks/mic.wav),
// every WAV is instead its audio name with the extension replaced by
// ".wav", so no chunk overwrites another; names that still clash are
// Unsupported.
std::expected<std::vector<std::string>, ImportError> chunk_wav_names(const std::vector<std::string>& audio_names);

// Reads the staged file into the map: absent when it is not staged (the
// map untouched); its opening's failure (the map untouched); else the
// plaintext, with name -> digest of the staged bytes and "content." + name
// -> digest of the plaintext stored.
std::expected<std::optional<crypto::SecretBytes>, ImportError> read_phone_input(const StagedSessionView& view,
                                                                                std::string_view name,
                                                                                std::string_view file,
                                                                                DigestMap& digests);

// The whole of the staged manifest: read, opened and parsed. Missing when
// it is not staged; the opening's failure; Unsupported when it is no JSON.
// The opened bytes are wiped before this returns.
std::expected<json::Value, ImportError> read_staged_manifest_value(const StagedSessionView& view);

}  // namespace tavik::sync
