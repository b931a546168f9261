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

namespace {

std::string duplicate_field_text(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

}  // namespace

ArgResult<json::Json> arguments_without_repeats(std::string_view command, const json::Node& arguments) {
  const auto& members = arguments.members;
  for (std::size_t index = 0; index < members.size(); ++index) {
    const std::string& key = members[index].key;
    for (std::size_t earlier = 0; earlier < index; ++earlier) {
      if (members[earlier].key == key) {
        return unexpected(invalid_args_text(command, key, duplicate_field_text(key)));
      }
    }
    if (const json::Node::Member* inner = json::first_repeated_member(members[index].value)) {
      return unexpected(invalid_args_text(command, key, duplicate_field_text(inner->key)));
    }
  }
  for (const json::Node& item : arguments.items) {
    if (const json::Node::Member* inner = json::first_repeated_member(item)) {
      return unexpected(duplicate_field_text(inner->key));
    }
  }
  return json::to_json(arguments);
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

namespace {

json::ReadResult<std::pair<std::string, std::string>> read_text_pair(const json::Document& doc,
                                                                     const json::Node& node) {
  if (node.kind != json::Node::Kind::Array) {
    return json::read_fail("invalid type: " + json::describe(node) + ", expected a tuple of size 2" + doc.at(node));
  }
  if (node.items.size() != 2) {
    return json::read_fail("invalid length " + std::to_string(node.items.size()) +
                           ", expected a tuple of size 2" + doc.at(node));
  }
  auto first = json::read_text(doc, node.items[0]);
  if (!first) return json::read_fail(std::move(first).error());
  auto second = json::read_text(doc, node.items[1]);
  if (!second) return json::read_fail(std::move(second).error());
  return std::pair{std::move(*first), std::move(*second)};
}

}  // namespace

json::ReadResult<std::vector<std::pair<std::string, std::string>>> arg::read_text_pairs(const json::Document& doc,
                                                                                       const json::Node& node) {
  return json::read_list<std::pair<std::string, std::string>>(
      doc, node, json::ValueReader<std::pair<std::string, std::string>>(read_text_pair));
}

}  // namespace velkanter
