#pragma once
// The speaker clusters of one finished session, as the user edits them:
// listed with what is known of each, a named cluster added by hand, a
// cluster named, renamed or unnamed, and a cluster removed from every
// transcript segment. After an edit the caller renders transcript.md again
// (rerender_after_speaker_change) and tells the library.
//
// Each edit of names holds the session meta lock from its first read to its
// last write, so the label in manifest.json and the name in meta.json change
// together and a title or tag edit beside it loses nothing; a session
// without a diarization run is refused before anything is written.
// Transcripts are replaced whole, never written in place. Logs carry
// session and cluster ids, never names or e-mail addresses.
//
// Thread contract: any thread; blocking file work (the page's handlers call
// them on the thread that dispatches commands, as the page expects an
// immediate answer).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/foundation/app_error.h"

namespace tavik::editing {

// Clusters added by hand are numbered from here up, above every number a
// diarization gives.
inline constexpr std::uint32_t FIRST_ADDED_CLUSTER = 10000;

// The JSON array of the session's clusters: first those the transcript
// uses, in order of first appearance, then labelled clusters no segment
// uses, in ascending id order. Each: cluster_id, display_name, email,
// voiceprint_id, match_confidence, is_user_labeled, sample_text, speech_ms,
// side, mixed_voices. An empty array without a transcript. Errors:
// SessionNotFound, VaultLocked, Io, Config "parse transcript: {}".
std::expected<std::string, foundation::AppError> list_session_speakers(const std::filesystem::path& profile_dir,
                                                                       std::string_view session_id);

// A new named cluster no segment uses yet; its id. Errors: SessionNotFound,
// Config "display_name is required", Config when no 32-bit number is left
// above the highest in use, Recording.
std::expected<std::uint32_t, foundation::AppError> add_session_speaker(const std::filesystem::path& profile_dir,
                                                                      std::string_view session_id,
                                                                      std::string_view display_name,
                                                                      const std::optional<std::string>& email,
                                                                      const std::optional<std::string>& voiceprint_id);

// Names the cluster (its label replaced whole), or with a name that is
// empty after trimming takes its name away. Errors: SessionNotFound,
// Recording (among them "no diarization run numbers the speakers of {}").
std::expected<void, foundation::AppError> set_session_speaker_label(const std::filesystem::path& profile_dir,
                                                                    std::string_view session_id,
                                                                    std::uint32_t cluster_id,
                                                                    std::string_view display_name,
                                                                    const std::optional<std::string>& email);

// Takes the cluster's label and name away and clears it from every segment
// of transcript.dedup.json and transcript.json. Errors: SessionNotFound,
// Recording, Io "read {}: {}", Config "parse {}: {}", Config "encode {}: {}",
// Io "write {}: {}".
std::expected<void, foundation::AppError> remove_speaker_cluster(const std::filesystem::path& profile_dir,
                                                                 std::string_view session_id, std::uint32_t cluster_id);

// Writes transcript.md again from the best transcript with the session's
// current speaker names. SessionNotFound; Config "{}: no transcript to
// render"; the read, parse and write errors.
std::expected<void, foundation::AppError> rerender_after_speaker_change(const std::filesystem::path& profile_dir,
                                                                        std::string_view session_id);

}  // namespace tavik::editing
