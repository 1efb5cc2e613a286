#pragma once
// A catalogue row turned into verified files under the profile. A Whisper
// model is one file fetched straight onto its place; the streaming
// recogniser and the built-in model are assembled in "<id>.staging" beside
// their folder and swapped in only when every file is verified, so a half
// installed model never looks installed. A model already in place returns
// at once without network access.
//
// Thread contract: blocking; run on the download job's thread.

#include <expected>
#include <filesystem>
#include <string_view>

#include "tavik/providers_http/model_catalogue.h"
#include "tavik/providers_http/model_download.h"

namespace tavik::providers_http {

// `models` is the profile's "models" folder; returns the installed file.
std::expected<std::filesystem::path, DownloadError> install_whisper_model(const ModelCatalogue& catalogue,
                                                                          std::string_view size,
                                                                          const std::filesystem::path& models,
                                                                          const DownloadOptions& options,
                                                                          const DownloadTransport& transport = {});

// `folder` is "<models>/nemotron"; returns "<folder>/<id>".
std::expected<std::filesystem::path, DownloadError> install_nemotron_model(const ModelCatalogue& catalogue,
                                                                           const std::filesystem::path& folder,
                                                                           const DownloadOptions& options,
                                                                           const DownloadTransport& transport = {});

// `folder` is "<models>/llm"; returns the model's first shard.
std::expected<std::filesystem::path, DownloadError> install_builtin_llm(const ModelCatalogue& catalogue,
                                                                        std::string_view id,
                                                                        const std::filesystem::path& folder,
                                                                        const DownloadOptions& options,
                                                                        const DownloadTransport& transport = {});

// Before each layout of the built-in model had an id of its own, every
// build installed it under BUILTIN_LLM_ID. When that folder in `folder`
// ("<models>/llm") holds this build's row complete (every file at its
// size) and the row has another id whose folder is not there yet, it is
// renamed to the row's folder, so the model is found where this build
// looks. Answers whether it moved; a folder of another layout stays.
bool adopt_builtin_install_of_shared_id(const ModelCatalogue& catalogue, const std::filesystem::path& folder);

}  // namespace tavik::providers_http
