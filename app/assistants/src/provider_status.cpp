/*
 * Turns the selected provider and the state of the built-in model into one state word, an optional
 * provider and an optional hint, then writes that result as JSON. The checks run in a fixed order
 * and the first match wins: no selection, then absent provider configs, then the needs of the
 * selected kind.
 */
#include "tavik/assistants/provider_status.h"

#include <fmt/format.h>

#include "tavik/json/json.h"

namespace tavik::assistants {

using foundation::ProviderKind;

AiProviderStatus ai_provider_status(std::optional<ProviderKind> active, const vault::Providers* providers,
                                    bool builtin_installed, bool builtin_unsupported, bool builtin_downloading) {
  constexpr std::string_view DOWNLOADING = "Tavik's model is still downloading.";
  if (!active) {
    // With nothing selected, a running download is reported under Local, but just when the
    // provider configs are at hand; otherwise the general hint is given.
    if (providers != nullptr && builtin_downloading) return {"Installing", ProviderKind::Local, std::string(DOWNLOADING)};
    return {"None", std::nullopt,
            "No AI provider selected. Set one up in Settings → Providers — or use the Copy buttons to paste into an "
            "LLM yourself."};
  }
  if (providers == nullptr) return {"VaultLocked", active, "Unlock the vault to use AI."};
  switch (*active) {
    case ProviderKind::Local:
      // Unsupported hardware outranks the other flags, so a model that is installed or downloading
      // still reports "Unsupported". An installed model reports "Configured" even while a download
      // runs.
      if (builtin_unsupported) return {"Unsupported", active, "Needs a graphics card with 6 GB of memory or more."};
      if (!builtin_installed && builtin_downloading) return {"Installing", active, std::string(DOWNLOADING)};
      if (!builtin_installed) return {"Missing", active, "Download the built-in model in Settings → Providers."};
      return {"Configured", active, std::nullopt};
    case ProviderKind::Groq:
    case ProviderKind::Openai:
    case ProviderKind::Anthropic: {
      const auto found = providers->configs.find(*active);
      // No entry, an entry without a key and an empty key all count as missing. The end check must
      // come first, before found is dereferenced.
      const bool has_key =
          found != providers->configs.end() && found->second.api_key && !found->second.api_key->empty();
      if (!has_key) {
        return {"Missing", active,
                fmt::format("Add an API key for {} in Settings → Providers.", foundation::provider_kind_name(*active))};
      }
      return {"Configured", active, std::nullopt};
    }
    case ProviderKind::LmStudio:
    case ProviderKind::Ollama:
    case ProviderKind::TavikGateway: return {"Configured", active, std::nullopt};
  }
  return {"None", std::nullopt, std::nullopt};
}

std::string serialize_ai_provider_status(const AiProviderStatus& status) {
  json::Writer writer;
  writer.begin_object();
  writer.key("state");
  writer.string(status.state);
  writer.key("provider");
  if (status.provider) {
    writer.string(foundation::provider_kind_name(*status.provider));
  } else {
    writer.null();
  }
  writer.key("hint");
  if (status.hint) {
    writer.string(*status.hint);
  } else {
    writer.null();
  }
  writer.end_object();
  return writer.take_text();
}

}  // namespace tavik::assistants
