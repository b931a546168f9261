/*
 * Delivers a command's single answer by emptying the sink before calling it, and turns a pending
 * Answer that is destroyed or overwritten into a rejection.
 */
#include "core/answer.hpp"

namespace velkanter {

Answer::~Answer() {
  if (sink_) deliver(false, unanswered_text(command_));
}

// The source's sink is emptied explicitly, as a moved-from std::function need not be empty;
// otherwise its destructor could reject the call too.
Answer::Answer(Answer&& other) noexcept
    : sink_(std::exchange(other.sink_, nullptr)), command_(std::move(other.command_)) {}

Answer& Answer::operator=(Answer&& other) noexcept {
  if (this != &other) {
    if (sink_) deliver(false, unanswered_text(command_));
    sink_ = std::exchange(other.sink_, nullptr);
    command_ = std::move(other.command_);
  }
  return *this;
}

void Answer::deliver(bool success, json::Json value) {
  if (!sink_) return;
  // Taken out first: the sink runs once even if it destroys this Answer.
  AnswerSink sink = std::exchange(sink_, nullptr);
  sink(success, std::move(value));
}

std::string unanswered_text(std::string_view command) {
  if (command.empty()) return "the command ended without an answer";
  return "command " + std::string(command) + " ended without an answer";
}

}  // namespace velkanter
