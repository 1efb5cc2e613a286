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

}  // namespace tavik::providers_http
