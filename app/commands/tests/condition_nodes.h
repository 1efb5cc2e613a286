/*
 * Wraps each kind of condition in a ConditionNode through a short function, so a tree nests as
 * plain calls: `all({has_tag("t"), any({title_contains("x")})})`. Arguments are taken by value and
 * moved into the node, and a child list may be empty.
 */
#pragma once
// Workflow condition trees, written the way the tests read them.

#include <string>
#include <utility>
#include <vector>

#include "tavik/commands/workflow_records.h"

namespace tavik::commands::test {

inline ConditionNode any(std::vector<ConditionNode> children) {
  return ConditionNode{AnyCondition{std::move(children)}};
}
inline ConditionNode all(std::vector<ConditionNode> children) {
  return ConditionNode{AllCondition{std::move(children)}};
}
inline ConditionNode has_tag(std::string id) { return ConditionNode{HasTagCondition{std::move(id)}}; }
inline ConditionNode has_participant(std::string id) { return ConditionNode{HasParticipantCondition{std::move(id)}}; }
inline ConditionNode title_contains(std::string needle) {
  return ConditionNode{TitleContainsCondition{std::move(needle)}};
}

}  // namespace tavik::commands::test
