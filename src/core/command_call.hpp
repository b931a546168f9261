#pragma once
// One call of a page command as the shell hands it over: the name, the
// arguments object and the channel that takes its one answer.

#include <string>
#include <utility>

#include "core/answer.hpp"
#include "core/json.hpp"

namespace velkanter {

struct CommandCall {
  std::string name;
  // Built from a JSON value, not from text: argument faults carry the
  // reader's message without a line and column, as the page knows no text.
  json::Document arguments;
  Answer answer;
};

inline CommandCall make_command_call(std::string name, const json::Json& arguments,
                                     AnswerSink sink) {
  return CommandCall{std::move(name), json::Document::from_json(arguments),
                     Answer(std::move(sink))};
}

}  // namespace velkanter
