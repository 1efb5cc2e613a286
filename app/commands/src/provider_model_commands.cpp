#include "tavik/commands/provider_model_commands.h"

#include "tavik/json/json.h"
#include "tavik/providers_http/provider_client.h"

namespace tavik::commands {

using foundation::AppError;

namespace {

std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

Answer list_provider_models_command(foundation::ProviderKind provider, const std::optional<std::string>& api_key,
                                    const std::optional<std::string>& base_url) {
  auto models =
      providers_http::list_provider_models_body(foundation::provider_kind_name(provider), view(api_key), view(base_url));
  if (!models) return std::unexpected(AppError::provider(models.error().to_string()));
  return answer_json(json::write(*models));
}

Answer probe_context_length_command(foundation::ProviderKind provider, const std::optional<std::string>& base_url,
                                    const std::string& model) {
  auto length = providers_http::probe_context_length_body(foundation::provider_kind_name(provider), view(base_url), model);
  if (!length) return std::unexpected(AppError::provider(length.error().to_string()));
  return answer_json(json::write(*length));
}

}  // namespace tavik::commands
