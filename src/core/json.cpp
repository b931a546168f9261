#include "core/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>

namespace velkanter::json {
namespace {

// Counts the bytes the lexer has pulled, so that events know where they are.
struct CountingIterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at = nullptr;
  std::size_t* consumed = nullptr;

  reference operator*() const { return *at; }
  CountingIterator& operator++() {
    ++at;
    ++*consumed;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at == other.at; }
  bool operator!=(const CountingIterator& other) const { return at != other.at; }
};

// Arrays and objects nested deeper than this are refused. The store's own
// documents need five levels; without a bound, a crafted file (an imported
// bundle is one the user picks) would exhaust the stack when its tree is
// torn down, since nodes own their children.
constexpr std::size_t kMaxNesting = 128;

class TreeBuilder {
 public:
  TreeBuilder(const char* source, const std::size_t* consumed)
      : source_(source), consumed_(consumed) {}

  bool null() { return insert(Node{}) != nullptr; }
  bool boolean(bool value) {
    Node node;
    node.kind = Node::Kind::Boolean;
    node.boolean = value;
    return insert(std::move(node)) != nullptr;
  }
  bool number_integer(Json::number_integer_t value) {
    Node node;
    node.kind = Node::Kind::Integer;
    node.integer = value;
    return insert_number(std::move(node));
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    Node node;
    node.kind = Node::Kind::Unsigned;
    node.unsigned_value = value;
    return insert_number(std::move(node));
  }
  bool number_float(Json::number_float_t value, const Json::string_t& literal) {
    Node node;
    node.kind = Node::Kind::Float;
    node.floating = value;
    node.text = literal;
    return insert_number(std::move(node));
  }
  bool string(Json::string_t& value) {
    Node node;
    node.kind = Node::Kind::String;
    node.text = std::move(value);
    return insert(std::move(node)) != nullptr;
  }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Node::Kind::Object); }
  bool key(Json::string_t& value) {
    pending_key_ = std::move(value);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Node::Kind::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    error_position_ = position;
    error_detail_ = ex.what();
    return false;
  }

  Node take_root() { return std::move(root_); }
  const std::string& error_detail() const { return error_detail_; }
  bool limit_hit() const { return limit_hit_; }
  std::size_t error_position() const { return error_position_; }

 private:
  // A value's offset is the index of its last byte (of the opening bracket
  // for arrays and objects), where a position in a message points.
  Node* insert(Node node) {
    node.offset = *consumed_ == 0 ? 0 : *consumed_ - 1;
    if (stack_.empty()) {
      root_ = std::move(node);
      return &root_;
    }
    Node& parent = *stack_.back();
    if (parent.kind == Node::Kind::Object) {
      parent.members.push_back({std::move(pending_key_), std::move(node)});
      return &parent.members.back().value;
    }
    parent.items.push_back(std::move(node));
    return &parent.items.back();
  }
  // The lexer only knows a number has ended once it has read the byte after
  // it; that byte belongs to what follows, so the number ends one earlier.
  bool insert_number(Node node) {
    Node* placed = insert(std::move(node));
    const std::size_t end = *consumed_;
    if (end > 1 && !is_number_byte(source_[end - 1])) placed->offset = end - 2;
    return true;
  }
  static bool is_number_byte(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
  }
  bool open(Node::Kind kind) {
    if (stack_.size() >= kMaxNesting) {
      error_position_ = *consumed_;
      error_detail_ = "recursion limit exceeded";
      limit_hit_ = true;
      return false;
    }
    Node node;
    node.kind = kind;
    stack_.push_back(insert(std::move(node)));
    return true;
  }
  bool close() {
    stack_.back()->end_offset = *consumed_;
    stack_.pop_back();
    return true;
  }

  const char* source_;
  const std::size_t* consumed_;
  Node root_;
  std::vector<Node*> stack_;
  std::string pending_key_;
  std::string error_detail_;
  std::size_t error_position_ = 0;
  bool limit_hit_ = false;
};

// nlohmann's message looks like "[json.exception.parse_error.101] parse error
// at line 1, column 1: syntax error while parsing value - ...". Keep the part
// after the location; the caller appends the location in the common form.
std::string parse_error_detail(const std::string& what) {
  const std::size_t column = what.find("column ");
  if (column != std::string::npos) {
    const std::size_t colon = what.find(": ", column);
    if (colon != std::string::npos) return what.substr(colon + 2);
  }
  const std::size_t bracket = what.find("] ");
  return bracket == std::string::npos ? what : what.substr(bracket + 2);
}

}  // namespace

ReadResult<Document> Document::parse(std::string_view text) {
  Document doc;
  doc.source_ = std::string(text);
  doc.has_source_ = true;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    return read_fail("expected value" + doc.position(0));
  }
  std::size_t consumed = 0;
  TreeBuilder builder(doc.source_.data(), &consumed);
  CountingIterator first{doc.source_.data(), &consumed};
  CountingIterator last{doc.source_.data() + doc.source_.size(), &consumed};
  bool ok = false;
  try {
    ok = Json::sax_parse(first, last, &builder, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception& ex) {
    return read_fail(std::string(ex.what()) + doc.position(consumed));
  }
  if (!ok) {
    if (builder.limit_hit()) {
      return read_fail(builder.error_detail() + doc.position(builder.error_position() - 1));
    }
    return read_fail(parse_error_detail(builder.error_detail()) +
                     doc.position(builder.error_position() == 0 ? 0 : builder.error_position() - 1));
  }
  doc.root_ = builder.take_root();
  return doc;
}

namespace {

Node node_from_json(const Json& value) {
  Node node;
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      break;
    case Json::value_t::boolean:
      node.kind = Node::Kind::Boolean;
      node.boolean = value.get<bool>();
      break;
    case Json::value_t::number_integer:
      node.kind = Node::Kind::Integer;
      node.integer = value.get<std::int64_t>();
      break;
    case Json::value_t::number_unsigned:
      node.kind = Node::Kind::Unsigned;
      node.unsigned_value = value.get<std::uint64_t>();
      break;
    case Json::value_t::number_float:
      node.kind = Node::Kind::Float;
      node.floating = value.get<double>();
      node.text = value.dump();
      break;
    case Json::value_t::string:
      node.kind = Node::Kind::String;
      node.text = value.get<std::string>();
      break;
    case Json::value_t::array:
      node.kind = Node::Kind::Array;
      for (const Json& item : value) node.items.push_back(node_from_json(item));
      break;
    case Json::value_t::object: {
      node.kind = Node::Kind::Object;
      // Members in key order, as a parsed argument object is visited: the
      // first bad member reported is the first by name.
      std::vector<Json::const_iterator> members;
      for (auto it = value.begin(); it != value.end(); ++it) members.push_back(it);
      std::sort(members.begin(), members.end(),
                [](const auto& a, const auto& b) { return a.key() < b.key(); });
      for (const auto& it : members) node.members.push_back({it.key(), node_from_json(it.value())});
      break;
    }
    case Json::value_t::binary:
      break;
  }
  return node;
}

}  // namespace

const Node::Member* first_repeated_member(const Node& node) {
  for (std::size_t index = 0; index < node.members.size(); ++index) {
    const Node::Member& member = node.members[index];
    for (std::size_t earlier = 0; earlier < index; ++earlier) {
      if (node.members[earlier].key == member.key) return &member;
    }
    if (const Node::Member* inner = first_repeated_member(member.value)) return inner;
  }
  for (const Node& item : node.items) {
    if (const Node::Member* inner = first_repeated_member(item)) return inner;
  }
  return nullptr;
}

Json to_json(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Null:
      return nullptr;
    case Node::Kind::Boolean:
      return node.boolean;
    case Node::Kind::Integer:
      return node.integer;
    case Node::Kind::Unsigned:
      return node.unsigned_value;
    case Node::Kind::Float:
      return node.floating;
    case Node::Kind::String:
      return node.text;
    case Node::Kind::Array: {
      Json out = Json::array();
      for (const Node& item : node.items) out.push_back(to_json(item));
      return out;
    }
    case Node::Kind::Object: {
      Json out = Json::object();
      for (const Node::Member& member : node.members) out[member.key] = to_json(member.value);
      return out;
    }
  }
  return nullptr;
}

Document Document::from_json(const Json& value) {
  Document doc;
  doc.root_ = node_from_json(value);
  return doc;
}

std::string Document::position(std::size_t offset) const {
  if (!has_source_) return {};
  if (offset > source_.size()) offset = source_.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (source_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start + 1);
}

std::string describe(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Boolean: return node.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Kind::Integer: return "integer `" + std::to_string(node.integer) + "`";
    case Node::Kind::Unsigned: return "integer `" + std::to_string(node.unsigned_value) + "`";
    case Node::Kind::Float: return "floating point `" + node.text + "`";
    case Node::Kind::String: return "string " + Json(node.text).dump();
    case Node::Kind::Array: return "sequence";
    case Node::Kind::Object: return "map";
  }
  return "value";
}

namespace {
Unexpected<ReadError> wrong_type(const Document& doc, const Node& node, std::string_view expected) {
  return read_fail("invalid type: " + describe(node) + ", expected " + std::string(expected) +
                   doc.at(node));
}
}  // namespace

ReadResult<std::string> read_text(const Document& doc, const Node& node) {
  if (node.kind != Node::Kind::String) return wrong_type(doc, node, "a string");
  return node.text;
}

ReadResult<bool> read_bool(const Document& doc, const Node& node) {
  if (node.kind != Node::Kind::Boolean) return wrong_type(doc, node, "a boolean");
  return node.boolean;
}

ReadResult<std::uint64_t> read_unsigned(const Document& doc, const Node& node, std::uint64_t max,
                                        std::string_view type_name) {
  if (node.kind == Node::Kind::Unsigned) {
    if (node.unsigned_value > max) {
      return read_fail("invalid value: " + describe(node) + ", expected " + std::string(type_name) +
                       doc.at(node));
    }
    return node.unsigned_value;
  }
  if (node.kind == Node::Kind::Integer) {
    if (node.integer < 0 || static_cast<std::uint64_t>(node.integer) > max) {
      return read_fail("invalid value: " + describe(node) + ", expected " + std::string(type_name) +
                       doc.at(node));
    }
    return static_cast<std::uint64_t>(node.integer);
  }
  return wrong_type(doc, node, type_name);
}

ReadResult<std::uint8_t> read_u8(const Document& doc, const Node& node) {
  auto value = read_unsigned(doc, node, std::numeric_limits<std::uint8_t>::max(), "u8");
  if (!value) return read_fail(std::move(value).error());
  return static_cast<std::uint8_t>(*value);
}

ReadResult<std::uint16_t> read_u16(const Document& doc, const Node& node) {
  auto value = read_unsigned(doc, node, std::numeric_limits<std::uint16_t>::max(), "u16");
  if (!value) return read_fail(std::move(value).error());
  return static_cast<std::uint16_t>(*value);
}

ReadResult<std::uint32_t> read_u32(const Document& doc, const Node& node) {
  auto value = read_unsigned(doc, node, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!value) return read_fail(std::move(value).error());
  return static_cast<std::uint32_t>(*value);
}

ReadResult<std::uint64_t> read_u64(const Document& doc, const Node& node) {
  return read_unsigned(doc, node, std::numeric_limits<std::uint64_t>::max(), "u64");
}

ReadResult<std::int64_t> read_i64(const Document& doc, const Node& node) {
  if (node.kind == Node::Kind::Integer) return node.integer;
  if (node.kind == Node::Kind::Unsigned) {
    if (node.unsigned_value >
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return read_fail("invalid value: " + describe(node) + ", expected i64" + doc.at(node));
    }
    return static_cast<std::int64_t>(node.unsigned_value);
  }
  return wrong_type(doc, node, "i64");
}

ReadResult<float> read_f32(const Document& doc, const Node& node) {
  switch (node.kind) {
    case Node::Kind::Float: return static_cast<float>(node.floating);
    case Node::Kind::Integer: return static_cast<float>(node.integer);
    case Node::Kind::Unsigned: return static_cast<float>(node.unsigned_value);
    default: return wrong_type(doc, node, "f32");
  }
}

namespace {
std::string variant_list(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += (i + 1 == names.size()) ? (names.size() == 2 ? " or " : ", or ") : ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}
}  // namespace

ReadResult<std::size_t> read_variant(const Document& doc, const Node& node,
                                     const std::vector<std::string_view>& names) {
  const Node* name_node = nullptr;
  const Node* payload = nullptr;
  if (node.kind == Node::Kind::String) {
    name_node = &node;
  } else if (node.kind == Node::Kind::Object && node.members.size() == 1) {
    name_node = &node;
    payload = &node.members.front().value;
  } else {
    return wrong_type(doc, node, "string or map");
  }
  const std::string& name = payload ? node.members.front().key : name_node->text;
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (names[index] != name) continue;
    if (payload && payload->kind != Node::Kind::Null) {
      return wrong_type(doc, *payload, "unit variant");
    }
    return index;
  }
  return read_fail("unknown variant `" + name + "`, expected " + variant_list(names) +
                   doc.at(node));
}

std::string record_length_message(std::size_t length, std::string_view record_name,
                                  std::size_t field_count) {
  if (length > field_count) {
    return "invalid length " + std::to_string(length) + ", expected fewer elements in array";
  }
  return "invalid length " + std::to_string(length) + ", expected " + std::string(record_name) +
         " with " + std::to_string(field_count) + " element" + (field_count == 1 ? "" : "s");
}

Result<std::string, std::string> render_pretty(const Json& value) {
  try {
    return value.dump(2, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception& ex) {
    return unexpected(std::string(ex.what()));
  }
}

std::string render_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json float32_value(float value) {
  if (!std::isfinite(value)) return nullptr;
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc{}) return static_cast<double>(value);
  // The shortest float digits, read back as a double, print the same way.
  return std::strtod(std::string(buffer, end).c_str(), nullptr);
}

}  // namespace velkanter::json
