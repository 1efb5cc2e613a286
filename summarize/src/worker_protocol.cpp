/*
 * Tells the JSON layer how requests to the worker, their messages and its replies are laid out,
 * through one json_record overload per struct. The json::Tag parameter is unnamed and serves to
 * pick the overload by type. A request holds a list of messages, so reading or writing one also
 * relies on the message record. The quoted strings are the names in the JSON text: changing one
 * changes the protocol, renaming a struct field does not.
 */
#include "tavik/summarize/worker_protocol.h"

#include "tavik/json/json.h"

namespace tavik::summarize {

const json::Record<WorkerMessage>& json_record(json::Tag<WorkerMessage>) {
  // A local static is built on the first call, once even when threads race, and the returned
  // reference stays valid afterwards.
  static const json::Record<WorkerMessage> record("WorkerMessage", {
                                                                       json::field<&WorkerMessage::role>("role"),
                                                                       json::field<&WorkerMessage::content>("content"),
                                                                   });
  return record;
}

const json::Record<WorkerRequest>& json_record(json::Tag<WorkerRequest>) {
  // A request without a schema leaves the member out instead of writing null.
  static const json::Record<WorkerRequest> record("WorkerRequest",
                                                  {
                                                      json::field<&WorkerRequest::id>("id"),
                                                      json::field<&WorkerRequest::system>("system"),
                                                      json::field<&WorkerRequest::messages>("messages"),
                                                      json::field<&WorkerRequest::schema>("schema").omit_none(),
                                                      json::field<&WorkerRequest::max_tokens>("max_tokens"),
                                                  });
  return record;
}

const json::Record<WorkerReply>& json_record(json::Tag<WorkerReply>) {
  // Just `id` is mandatory, so a reply carrying `id` and `error` alone still reads, with the other
  // fields at their defaults.
  static const json::Record<WorkerReply> record("Reply", {
                                                             json::field<&WorkerReply::id>("id"),
                                                             json::field<&WorkerReply::text>("text").defaulted(),
                                                             json::field<&WorkerReply::error>("error").defaulted(),
                                                             json::field<&WorkerReply::prompt_tokens>("prompt_tokens").defaulted(),
                                                             json::field<&WorkerReply::completion_tokens>("completion_tokens").defaulted(),
                                                             json::field<&WorkerReply::seconds>("seconds").defaulted(),
                                                         });
  return record;
}

}  // namespace tavik::summarize
