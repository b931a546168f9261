#include "core/command_arguments.hpp"

namespace velkanter {

std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reader_message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reader_message);
}

std::string missing_state_text(std::string_view command) {
  return "state not managed for field `state` on command `" + std::string(command) + "`";
}

std::string not_found_text(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

const json::Node* find_argument(const json::Document& arguments, std::string_view key) {
  const json::Node& root = arguments.root();
  if (root.kind != json::Node::Kind::Object) return nullptr;
  for (const auto& [name, value] : root.members) {
    if (name == key) return &value;
  }
  return nullptr;
}

json::ReadResult<std::vector<std::string>> arg::read_text_list(const json::Document& doc,
                                                               const json::Node& node) {
  return json::read_list<std::string>(doc, node, json::ValueReader<std::string>(json::read_text));
}

}  // namespace velkanter
