/*
 * Asks model providers over HTTP which models they serve, whether a chat endpoint answers, and
 * what context length LM Studio has loaded. A request's address starts from chosen_base, which
 * prefers the caller's URL to the table's default, and passes through normalize_provider_url.
 * exchange then turns the outcome into either a reply or a ProviderError, and leaves its callers
 * to judge the reply's status, since they differ on which statuses count as failure. No state is
 * kept between calls.
 */
#include "tavik/providers_http/provider_client.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "tavik/base/utf8.h"
#include "tavik/http_client/http_client.h"
#include "tavik/providers_http/model_list_records.h"

namespace tavik::providers_http {

namespace {

using namespace std::chrono_literals;

struct DefaultsRow {
  std::string_view id;
  ProviderDefaults defaults;
};

// An empty string means there is no default: "local" has no base URL, so list_models refuses it
// unless the caller supplies one.
constexpr std::array<DefaultsRow, 6> DEFAULTS = {{
    {"groq", {"llama-3.3-70b-versatile", "https://api.groq.com/openai/v1", "GROQ_API_KEY"}},
    {"openai", {"gpt-4o-mini", "https://api.openai.com/v1", "OPENAI_API_KEY"}},
    {"anthropic", {"claude-sonnet-4-6", "https://api.anthropic.com/v1", "ANTHROPIC_API_KEY"}},
    {"lm_studio", {"local-model", "http://localhost:1234/v1", "OPENAI_API_KEY"}},
    {"ollama", {"llama3.1", "http://localhost:11434/v1", ""}},
    {"local", {"gemma-4-e4b-it-q4", "", ""}},
}};

constexpr std::string_view ANTHROPIC_VERSION = "2023-06-01";
constexpr auto MODEL_LIST_LIMIT = 20s;
constexpr auto PROBE_LIMIT = 15s;
// The probe asks for one token of an answer to "ping".
constexpr std::string_view PROBE_BODY = R"({"messages":[{"role":"user","content":"ping"}],"max_tokens":1})";

// Empty text counts as absent, so a blank key sends no credentials and a blank base URL falls back
// to the default.
std::optional<std::string_view> present(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

http_client::HttpClient client_with_limit(std::chrono::milliseconds limit) {
  http_client::ClientOptions options;
  options.limits.head = limit;
  options.limits.body = limit;
  return http_client::HttpClient(std::move(options));
}

// A key that is present but empty would still produce a header here, so callers pass the key
// through present() first. The 7 is the length of "Bearer ".
void add_bearer(http_client::Request& request, std::optional<std::string_view> api_key) {
  if (!api_key) return;
  http_client::Header header("Authorization", {}, true);
  header.value.reserve(7 + api_key->size());
  header.value.append("Bearer ").append(*api_key);
  request.headers.push_back(std::move(header));
}

// A reply with any status, or the error of the exchange. A head whose body
// could not be read is an answer with an empty body when its status is a
// failure, and a failure of the exchange when it is a success.
std::expected<http_client::Response, ProviderError> exchange(const http_client::HttpClient& client,
                                                              const http_client::Request& request) {
  auto reply = client.send(request);
  if (reply) return std::move(*reply);
  const auto& head = reply.error().head;
  // For example, a 401 whose body broke off is returned as a 401 with an empty body, so the caller
  // still learns the status; a 200 cut short becomes an Http error, since its missing body was the
  // answer.
  if (head && (head->status < 200 || head->status > 299)) {
    http_client::Response response;
    // Assigns only the head part of the response; the body stays empty.
    static_cast<http_client::ResponseHead&>(response) = *head;
    return response;
  }
  return std::unexpected(ProviderError(ProviderError::Http{reply.error().text}));
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// The body may not be valid UTF-8, so it is converted lossily before it becomes error text.
ProviderError status_error(const http_client::Response& response) {
  return ProviderError(ProviderError::Status{response.status, base::utf8_lossy(response.body)});
}

// The result is empty when no URL is given and the table has none for this id, which list_models
// checks for.
std::string chosen_base(std::string_view id, std::optional<std::string_view> base_url) {
  if (auto given = present(base_url)) return std::string(*given);
  return std::string(provider_default_base_url(id));
}

}  // namespace

std::optional<ProviderDefaults> provider_defaults(std::string_view id) {
  for (const DefaultsRow& row : DEFAULTS) {
    if (row.id == id) return row.defaults;
  }
  return std::nullopt;
}

// The view stays valid after the local copy of the row is gone, because it points at the string
// literals of DEFAULTS.
std::string_view provider_default_base_url(std::string_view id) {
  const auto defaults = provider_defaults(id);
  return defaults ? defaults->base_url : std::string_view();
}

std::string normalize_provider_url(std::string_view id, std::string_view base_url) {
  std::string url(http_client::without_trailing_slashes(base_url));
  if (id == "ollama" || id == "lm_studio") {
    if (!url.ends_with("/v1") && url.find("/v1/") == std::string::npos) url += "/v1";
  }
  return url;
}

std::expected<std::vector<std::string>, ProviderError> list_models(std::string_view id,
                                                                   std::optional<std::string_view> api_key,
                                                                   std::optional<std::string_view> base_url) {
  const std::string base = chosen_base(id, base_url);
  if (base.empty()) {
    return std::unexpected(ProviderError::message("no default base URL for provider " + std::string(id) + "; supply one"));
  }
  http_client::Request request;
  request.url = normalize_provider_url(id, base) + "/models";
  api_key = present(api_key);
  // Anthropic takes the key in its own header instead of a bearer token, and the version header is
  // sent even without a key.
  if (id == "anthropic") {
    request.headers.emplace_back("anthropic-version", std::string(ANTHROPIC_VERSION));
    if (api_key) request.headers.emplace_back("x-api-key", std::string(*api_key), true);
  } else {
    add_bearer(request, api_key);
  }
  auto reply = exchange(client_with_limit(MODEL_LIST_LIMIT), request);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (!is_success(reply->status)) return std::unexpected(status_error(*reply));
  auto list = read_model_list(reply->body);
  if (!list) return std::unexpected(ProviderError(ProviderError::Http{"error decoding response body: " + list.error().to_string()}));

  std::vector<std::string> ids;
  ids.reserve(list->data.size());
  for (ModelEntry& entry : list->data) ids.push_back(std::move(entry.id));
  // std::unique drops only neighbouring duplicates, so the sort has to come first: b, a, b becomes
  // a, b, b and then a, b.
  std::ranges::sort(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::expected<void, ProviderError> probe_chat_endpoint(std::string_view id, std::optional<std::string_view> base_url,
                                                       std::optional<std::string_view> api_key) {
  // Other providers pass without a request being sent.
  if (id != "ollama" && id != "lm_studio") return {};
  http_client::Request request;
  request.method = http_client::Method::Post;
  request.url = normalize_provider_url(id, chosen_base(id, base_url)) + "/chat/completions";
  request.headers.emplace_back("content-type", "application/json");
  add_bearer(request, present(api_key));
  request.body = std::string(PROBE_BODY);
  auto reply = exchange(client_with_limit(PROBE_LIMIT), request);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // Only these two statuses count as a missing endpoint; a 400 or 401, say, still passes.
  if (reply->status == 404 || reply->status == 405) {
    return std::unexpected(ProviderError::message(
        "this URL has no /chat/completions endpoint (HTTP " + std::to_string(reply->status) +
        "). For LM Studio, use the OpenAI-compatible server base — e.g. " +
        std::string(provider_default_base_url("lm_studio")) + " — not the /api/v1 REST API."));
  }
  // Any other answer, an error status included, shows the endpoint exists.
  return {};
}

// An error means the exchange failed or the status was not a success. An empty optional means the
// server answered but gave no usable length for this model.
std::expected<std::optional<std::uint32_t>, ProviderError> probe_lm_studio_context(
    std::optional<std::string_view> base_url, std::string_view model) {
  std::string root = normalize_provider_url("lm_studio", chosen_base("lm_studio", base_url));
  if (root.ends_with("/v1")) root.resize(root.size() - 3);
  root = std::string(http_client::without_trailing_slashes(root));

  http_client::Request request;
  request.url = root + "/api/v0/models";
  auto reply = exchange(client_with_limit(PROBE_LIMIT), request);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (!is_success(reply->status)) return std::unexpected(status_error(*reply));
  // A list that does not read only means the length is unknown.
  auto list = read_lm_studio_list(base::utf8_lossy(reply->body));
  if (!list) return std::optional<std::uint32_t>();
  // The first entry with this id decides, and a length of 0 is taken as unknown.
  for (const LmStudioEntry& entry : list->data) {
    if (entry.id != model) continue;
    if (entry.loaded_context_length && *entry.loaded_context_length > 0) return entry.loaded_context_length;
    return std::optional<std::uint32_t>();
  }
  return std::optional<std::uint32_t>();
}

std::expected<std::vector<std::string>, ProviderError> list_provider_models_body(
    std::string_view provider, std::optional<std::string_view> api_key, std::optional<std::string_view> base_url) {
  auto models = list_models(provider, api_key, base_url);
  if (!models) return models;
  // The probe runs only once the listing has succeeded, and its failure discards the models found.
  // It takes the URL before the key, the reverse of list_models; both have the same type, so the
  // compiler would not notice a swap.
  auto probe = probe_chat_endpoint(provider, base_url, api_key);
  if (!probe) return std::unexpected(std::move(probe.error()));
  return models;
}

std::expected<std::optional<std::uint32_t>, ProviderError> probe_context_length_body(
    std::string_view /*provider*/, std::optional<std::string_view> base_url, std::string_view model) {
  return probe_lm_studio_context(base_url, model);
}

}  // namespace tavik::providers_http
