/*
 * Turns a chat into prompt tokens by rendering the template around placeholders and then
 * tokenizing the pieces. chat_prompt_tokens gives each message a unique marker, apply_template
 * renders the chat with those markers, and append_tokens adds the template's pieces and the real
 * texts in turn to one token list. If the markers do not come back complete and in order, the
 * template is applied to the texts directly; if no template works, the texts are simply joined.
 */
#include "chat_prompt.h"

#include <algorithm>
#include <optional>
#include <string>

namespace tavik::llm_worker {

namespace {

constexpr char MARK = '\x1F';
constexpr const char* FALLBACK_TEMPLATE = "chatml";

// Index 2 gives "tavik-2" between two MARK characters. The closing one keeps marker 1 from
// matching the start of marker 10, and the pair is what the later count of MARK relies on.
std::string marker(std::size_t index) { return std::string(1, MARK) + "tavik-" + std::to_string(index) + MARK; }

constexpr std::string_view GEMMA4_TURN_START = "<|turn>";
constexpr std::string_view GEMMA4_TURN_END = "<turn|>\n";
// The model's turn, opened with an empty thought: an answer, not a
// reasoning trace.
constexpr std::string_view GEMMA4_MODEL_TURN = "<|turn>model\n<|channel>thought\n<channel|>";

bool is_gemma4_template(const char* tmpl) {
  return tmpl != nullptr && std::string_view(tmpl).find(GEMMA4_TURN_START) != std::string_view::npos;
}

// A user turn becomes "<|turn>user\n", the text and "<turn|>\n". Only the role "assistant" is
// renamed, to "model"; other roles pass through as they are.
std::string gemma4_turns(const std::vector<llama_chat_message>& chat) {
  std::string out;
  for (const auto& message : chat) {
    const std::string_view role = message.role;
    out.append(GEMMA4_TURN_START).append(role == "assistant" ? "model" : role).append("\n");
    out.append(message.content).append(GEMMA4_TURN_END);
  }
  return out.append(GEMMA4_MODEL_TURN);
}

// The template applied to the messages with the assistant's turn opened;
// none when neither the model's template nor ChatML takes them.
std::optional<std::string> apply_template(const llama_model* model, const std::vector<llama_chat_message>& chat) {
  if (is_gemma4_template(llama_model_chat_template(model, nullptr))) return gemma4_turns(chat);
  // Only a first guess at the size, doubled for the buffer below; a template that needs more is
  // rendered a second time.
  std::size_t total = 64;
  for (const auto& message : chat) total += std::char_traits<char>::length(message.content) + 64;
  for (const char* tmpl : {llama_model_chat_template(model, nullptr), FALLBACK_TEMPLATE}) {
    if (tmpl == nullptr) continue;
    std::string out(total * 2, '\0');
    int length =
        llama_chat_apply_template(tmpl, chat.data(), chat.size(), true, out.data(), static_cast<int>(out.size()));
    // llama.cpp returns the full length even when the buffer was too small, so the text is cut off
    // at this point and must be rendered again.
    if (length > static_cast<int>(out.size())) {
      out.resize(static_cast<std::size_t>(length));
      length = llama_chat_apply_template(tmpl, chat.data(), chat.size(), true, out.data(), length);
    }
    // A negative length means llama.cpp does not support this template, so the next one is tried.
    if (length < 0) continue;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

void append_tokens(const llama_vocab* vocab, std::string_view text, bool first, bool special,
                   std::vector<llama_token>& out) {
  // Empty text is still tokenized when it comes first, because that call may add the vocabulary's
  // beginning token.
  if (text.empty() && !first) return;
  std::vector<llama_token> tokens(text.size() + 8);
  int count = llama_tokenize(vocab, text.data(), static_cast<int>(text.size()), tokens.data(),
                             static_cast<int>(tokens.size()), first, special);
  // A negative count is the number of tokens needed, negated, so the second call has enough room.
  if (count < 0) {
    tokens.resize(static_cast<std::size_t>(-count));
    count = llama_tokenize(vocab, text.data(), static_cast<int>(text.size()), tokens.data(),
                           static_cast<int>(tokens.size()), first, special);
  }
  if (count > 0) out.insert(out.end(), tokens.begin(), tokens.begin() + count);
}

}  // namespace

std::vector<llama_token> chat_prompt_tokens(const llama_model* model, std::string_view system,
                                            const std::vector<summarize::WorkerMessage>& messages) {
  std::vector<std::pair<std::string, std::string>> turns;
  if (!system.empty()) turns.emplace_back("system", std::string(system));
  for (const auto& message : messages) turns.emplace_back(message.role, message.content);
  // The marker character is a control character no text needs.
  for (auto& [role, content] : turns) std::replace(content.begin(), content.end(), MARK, ' ');

  // The template is applied with a marker for each message's text, so the
  // text can be tokenized apart from the template's own markers.
  std::vector<std::string> markers;
  std::vector<llama_chat_message> chat;
  // All markers are made before any pointer to them is taken. Growing the vector moves its
  // strings, and a short string keeps its characters inside itself, so pointers taken in the same
  // loop would dangle.
  for (std::size_t i = 0; i < turns.size(); ++i) markers.push_back(marker(i));
  for (std::size_t i = 0; i < turns.size(); ++i) chat.push_back({turns[i].first.c_str(), markers[i].c_str()});
  const llama_vocab* vocab = llama_model_get_vocab(model);
  std::vector<llama_token> tokens;
  auto rendered = apply_template(model, chat);
  if (!rendered) {
    // No template at all: the texts one after another.
    std::string plain;
    for (const auto& [role, content] : turns) plain += content + "\n";
    append_tokens(vocab, plain, true, false, tokens);
    return tokens;
  }
  {
    std::vector<std::size_t> at;
    std::size_t from = 0;
    // Each search starts after the previous marker, so a missing or reordered one ends the loop
    // and leaves fewer positions than markers.
    for (const auto& mark : markers) {
      const std::size_t found = rendered->find(mark, from);
      if (found == std::string::npos) break;
      at.push_back(found);
      from = found + mark.size();
    }
    // Finding every marker once is not enough, as a template may repeat a message. Three messages
    // must give exactly six MARK characters; a repeated one would give eight, and its marker would
    // end up in the prompt as text.
    if (at.size() == markers.size() &&
        std::count(rendered->begin(), rendered->end(), MARK) == static_cast<std::ptrdiff_t>(2 * markers.size())) {
      std::size_t done = 0;
      for (std::size_t i = 0; i < at.size(); ++i) {
        // Only the first piece may add beginning tokens, even if it is empty; adding them again
        // later would put them in the middle of the prompt.
        append_tokens(vocab, std::string_view(*rendered).substr(done, at[i] - done), i == 0, true, tokens);
        append_tokens(vocab, turns[i].second, false, false, tokens);
        done = at[i] + markers[i].size();
      }
      // What follows the last message, including the opened assistant turn. With no messages this
      // is also the first piece, hence at.empty().
      append_tokens(vocab, std::string_view(*rendered).substr(done), at.empty(), true, tokens);
      return tokens;
    }
    // The template moved or dropped a message: apply it to the texts
    // themselves.
    for (std::size_t i = 0; i < turns.size(); ++i) chat[i].content = turns[i].second.c_str();
    rendered = apply_template(model, chat);
  }
  if (rendered) append_tokens(vocab, *rendered, true, true, tokens);
  return tokens;
}

}  // namespace tavik::llm_worker
