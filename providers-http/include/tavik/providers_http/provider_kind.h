#pragma once
// The kinds of AI provider a summary or a chat can run on, in declaration
// order, with their written names. Settings, the vault's provider keys and
// the finalize request all name a provider this way; names are matched
// exactly, so "Ollama" names none.
//
// All functions are pure and may be called from any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tavik/json/unit_enum.h"

namespace tavik::providers_http {

enum class ProviderKind : std::uint8_t { Groq, Openai, Anthropic, LmStudio, Ollama, TavikGateway, Local };
inline constexpr std::array<std::string_view, 7> PROVIDER_KIND_NAMES = {
    "groq", "openai", "anthropic", "lm_studio", "ollama", "tavik_gateway", "local"};

std::string_view provider_kind_name(ProviderKind kind);
std::optional<ProviderKind> provider_kind_from_name(std::string_view name);

// Read as a unit enum: "unknown variant `Ollama`, expected one of `groq`,
// `openai`, `anthropic`, `lm_studio`, `ollama`, `tavik_gateway`, `local`".
const json::UnitEnum<ProviderKind>& json_enum(json::Tag<ProviderKind>);

}  // namespace tavik::providers_http
