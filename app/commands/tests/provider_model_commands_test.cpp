/*
 * Runs the commands that list models and look up a context length against a local HTTP peer with
 * scripted answers. Each test sets the answer for a path, calls the command with the peer's
 * address as base URL, and compares the returned JSON text or the provider error. The requests the
 * peer recorded show which path and key were used.
 */
#include "tavik/commands/provider_model_commands.h"

#include <gtest/gtest.h>

#include "provider_peer.h"

namespace tavik::commands {
namespace {

using foundation::AppError;
using foundation::ProviderKind;
using tavik::testing::PeerReply;
using tavik::testing::ProviderPeer;

TEST(ProviderModelCommands, ListTheModelsOfTheGivenProviderWithTheGivenKey) {
  ProviderPeer peer;
  // The list is unsorted and names llama3.1 twice; the command returns it sorted and without the
  // repeat.
  peer.answer("/v1/models", PeerReply::model_list({"llama3.1", "gemma", "llama3.1"}));
  EXPECT_EQ(list_provider_models_command(ProviderKind::Ollama, std::nullopt, peer.origin()), R"(["gemma","llama3.1"])");
  EXPECT_EQ(list_provider_models_command(ProviderKind::Openai, "sk-1", peer.origin() + "/v1/"), R"(["gemma","llama3.1"])");
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 3u) << "the model list and the probe of the local server, then the hosted list";
  EXPECT_EQ(requests[1].target, "/v1/chat/completions");
  EXPECT_EQ(requests[2].header("authorization"), "Bearer sk-1");
}

TEST(ProviderModelCommands, FailuresAreProviderErrorsWithTheClientsText) {
  ProviderPeer peer;
  peer.answer("/v1/models", PeerReply::text(401, "bad key"));
  EXPECT_EQ(list_provider_models_command(ProviderKind::Groq, "k", peer.origin() + "/v1"),
            std::unexpected(AppError::provider("provider returned non-success status 401: bad key")));
  EXPECT_EQ(list_provider_models_command(ProviderKind::Local, std::nullopt, ""),
            std::unexpected(AppError::provider("no default base URL for provider local; supply one")));
}

TEST(ProviderModelCommands, TheContextLengthIsANumberOrNull) {
  ProviderPeer peer;
  peer.answer("/api/v0/models", PeerReply::lm_studio_models({{"qwen", 32768}, {"phi", std::nullopt}}));
  EXPECT_EQ(probe_context_length_command(ProviderKind::LmStudio, peer.origin() + "/v1", "qwen"), "32768");
  EXPECT_EQ(probe_context_length_command(ProviderKind::Openai, peer.origin(), "phi"), "null");
  // Replaces the earlier answer for this path. A failed request is an error, not null, and the
  // empty body leaves nothing after the colon and space.
  peer.answer("/api/v0/models", PeerReply::text(500, ""));
  EXPECT_EQ(probe_context_length_command(ProviderKind::LmStudio, peer.origin(), "qwen"),
            std::unexpected(AppError::provider("provider returned non-success status 500: ")));
}

}  // namespace
}  // namespace tavik::commands
