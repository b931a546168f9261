#pragma once
// The answer channel of one command call. It accepts exactly one answer; an
// Answer destroyed without one rejects the call itself, so that no page call
// is ever left pending (a task dropped at shutdown, a handler that forgot).

#include <functional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace velkanter {

// Given by the caller (the shell, the tests, the invoke tool). It may be
// called from any thread, once per call.
using AnswerSink = std::function<void(bool success, json::Json value)>;

class Answer {
 public:
  explicit Answer(AnswerSink sink) : sink_(std::move(sink)) {}
  ~Answer();

  Answer(Answer&& other) noexcept;
  Answer& operator=(Answer&& other) noexcept;
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;

  // Each answers only when no answer was given yet; a later call is ignored.
  void succeed(json::Json value) { deliver(true, std::move(value)); }
  void reject(json::Json value) { deliver(false, std::move(value)); }

  bool answered() const { return !sink_; }
  // Names the command in the text of an unanswered drop.
  void set_command(std::string_view name) { command_ = name; }

 private:
  void deliver(bool success, json::Json value);

  AnswerSink sink_;
  std::string command_;
};

// "command <name> ended without an answer".
std::string unanswered_text(std::string_view command);

}  // namespace velkanter
