#pragma once
// The lines the application and the built-in model's worker program
// (tavik-llm) exchange over the worker's standard input and output: one
// compact JSON request per line, answered by one reply line with the same
// id. Both sides read and write them through these records.
//
// Thread contract: the records are plain values; the functions are pure.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavik/json/record.h"
#include "tavik/json/value.h"

namespace tavik::summarize {

struct WorkerMessage {
  std::string role;
  std::string content;
};

// One request line: {"id","system","messages"[,"schema"],"max_tokens"}, the
// schema left out when the answer is free text.
struct WorkerRequest {
  std::string id;
  std::string system;
  std::vector<WorkerMessage> messages;
  std::optional<json::Value> schema;
  std::uint32_t max_tokens = 0;
};

// One reply line.
struct WorkerReply {
  std::string id;
  std::optional<std::string> text;
  std::optional<std::string> error;
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  double seconds = 0;
};

const json::Record<WorkerMessage>& json_record(json::Tag<WorkerMessage>);
const json::Record<WorkerRequest>& json_record(json::Tag<WorkerRequest>);
const json::Record<WorkerReply>& json_record(json::Tag<WorkerReply>);

}  // namespace tavik::summarize
