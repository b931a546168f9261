#pragma once
// Reading JSON records by the store's rules: members matched by name,
// unknown members skipped, a member given twice refused, the array form of a
// record in declaration order, integers checked against their width.
// nlohmann's SAX parser does the lexing; this builds a tree that keeps
// repeated members and byte offsets, so that faults can name their place.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace velkanter::json {

using Json = nlohmann::ordered_json;

struct Node {
  struct Member;
  enum class Kind { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;           // Integer: a whole number written with "-"
  std::uint64_t unsigned_value = 0;   // Unsigned: a whole number without sign
  double floating = 0;                // Float: fraction, exponent, or beyond 64 bits
  std::string text;                   // String: the text; Float: the literal
  std::vector<Node> items;
  std::vector<Member> members;        // in order, repeats kept
  std::size_t offset = 0;             // where the value was read
  std::size_t end_offset = 0;         // arrays and objects: past the closing bracket
};

// Declared after Node so that Node is complete where a member holds one.
struct Node::Member {
  std::string key;
  Node value;
};

// A reader's fault: a message that names the problem and, for document text,
// ends with its line and column.
using ReadError = std::string;
template <class T>
using ReadResult = Result<T, ReadError>;

inline Unexpected<ReadError> read_fail(std::string message) { return {std::move(message)}; }

class Document {
 public:
  // Strict: one value, only JSON white space around it, no byte-order mark,
  // arrays and objects nested at most 128 deep.
  static ReadResult<Document> parse(std::string_view text);
  // A value already in memory (command arguments built by tests); no positions.
  static Document from_json(const Json& value);

  const Node& root() const { return root_; }
  // " at line L column C", or empty for a document without source text.
  std::string position(std::size_t offset) const;
  std::string at(const Node& node) const { return position(node.offset); }
  std::string at_end(const Node& node) const { return position(node.end_offset); }

 private:
  std::string source_;
  bool has_source_ = false;
  Node root_;
};

// What a value is, for "invalid type" messages: "null", "boolean `true`",
// "integer `-1`", "floating point `22.5`", "string \"a\"", "sequence", "map".
std::string describe(const Node& node);

ReadResult<std::string> read_text(const Document& doc, const Node& node);
ReadResult<bool> read_bool(const Document& doc, const Node& node);
// Whole numbers within [0, max]; type_name names the width ("u16", "u64").
ReadResult<std::uint64_t> read_unsigned(const Document& doc, const Node& node,
                                        std::uint64_t max, std::string_view type_name);
ReadResult<std::uint8_t> read_u8(const Document& doc, const Node& node);
ReadResult<std::uint16_t> read_u16(const Document& doc, const Node& node);
ReadResult<std::uint32_t> read_u32(const Document& doc, const Node& node);
ReadResult<std::uint64_t> read_u64(const Document& doc, const Node& node);
ReadResult<std::int64_t> read_i64(const Document& doc, const Node& node);
// Any number, rounded to the nearest 32-bit float.
ReadResult<float> read_f32(const Document& doc, const Node& node);

// One of the given variant names, as a string or as an object holding exactly
// one member named after the variant with the value null. Answers the index.
ReadResult<std::size_t> read_variant(const Document& doc, const Node& node,
                                     const std::vector<std::string_view>& names);

template <class T>
using ValueReader = std::function<ReadResult<T>(const Document&, const Node&)>;

template <class T>
ReadResult<std::optional<T>> read_optional(const Document& doc, const Node& node,
                                           const ValueReader<T>& read) {
  if (node.kind == Node::Kind::Null) return std::optional<T>{};
  auto value = read(doc, node);
  if (!value) return read_fail(std::move(value).error());
  return std::optional<T>{std::move(value).value()};
}

template <class T>
ReadResult<std::vector<T>> read_list(const Document& doc, const Node& node,
                                     const ValueReader<T>& read) {
  if (node.kind != Node::Kind::Array) {
    return read_fail("invalid type: " + describe(node) + ", expected a sequence" + doc.at(node));
  }
  std::vector<T> out;
  out.reserve(node.items.size());
  for (const Node& item : node.items) {
    auto value = read(doc, item);
    if (!value) return read_fail(std::move(value).error());
    out.push_back(std::move(value).value());
  }
  return out;
}

// One field of a record: its JSON key, whether it must be present, and how
// its value is read into the record.
template <class R>
struct Field {
  std::string_view name;
  bool required;
  std::function<Result<void, ReadError>(const Document&, const Node&, R&)> read;
};

// Wraps a value reader and a member pointer into a field reader.
template <class R, class T>
std::function<Result<void, ReadError>(const Document&, const Node&, R&)> into(
    T R::*member, ValueReader<T> read) {
  return [member, read = std::move(read)](const Document& doc, const Node& node,
                                          R& record) -> Result<void, ReadError> {
    auto value = read(doc, node);
    if (!value) return read_fail(std::move(value).error());
    record.*member = std::move(value).value();
    return {};
  };
}

enum class ArrayForm {
  Complete,   // the array must hold every field
  MayStopEarly,  // missing trailing fields keep the record's defaults
};

std::string record_length_message(std::size_t length, std::string_view record_name,
                                  std::size_t field_count);

// Reads a record from an object (by name) or an array (in declaration order),
// starting from `record`, which holds the defaults of the optional fields.
template <class R>
ReadResult<R> read_record(const Document& doc, const Node& node, std::string_view record_name,
                          const std::vector<Field<R>>& fields, R record, ArrayForm form) {
  if (node.kind == Node::Kind::Object) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, value] : node.members) {
      std::size_t index = 0;
      while (index < fields.size() && fields[index].name != key) ++index;
      if (index == fields.size()) continue;
      if (seen[index]) {
        return read_fail("duplicate field `" + key + "`" + doc.at(value));
      }
      seen[index] = true;
      auto done = fields[index].read(doc, value, record);
      if (!done) return read_fail(std::move(done).error());
    }
    for (std::size_t index = 0; index < fields.size(); ++index) {
      if (fields[index].required && !seen[index]) {
        return read_fail("missing field `" + std::string(fields[index].name) + "`" +
                         doc.at_end(node));
      }
    }
    return record;
  }
  if (node.kind == Node::Kind::Array) {
    const std::size_t length = node.items.size();
    if (length > fields.size() || (form == ArrayForm::Complete && length < fields.size())) {
      return read_fail(record_length_message(length, record_name, fields.size()) +
                       doc.at_end(node));
    }
    for (std::size_t index = 0; index < length; ++index) {
      auto done = fields[index].read(doc, node.items[index], record);
      if (!done) return read_fail(std::move(done).error());
    }
    return record;
  }
  return read_fail("invalid type: " + describe(node) + ", expected " + std::string(record_name) +
                   doc.at(node));
}

// The first member, anywhere in the tree (in document order), whose key an
// earlier member of the same object already has; null when there is none.
const Node::Member* first_repeated_member(const Node& node);

// The value of a tree, as a JSON value (a repeated member: the last wins).
Json to_json(const Node& node);

// Renders a value in the store's pretty form: two-space indentation,
// ": " between key and value, "[]" and "{}" when empty, no final line break.
// Fails only for text that is not UTF-8.
Result<std::string, std::string> render_pretty(const Json& value);
// The compact form sent to the page.
std::string render_compact(const Json& value);

// A 32-bit float as the shortest decimal that reads back as the same float,
// whole numbers with ".0"; a value that is not finite becomes null.
Json float32_value(float value);

}  // namespace velkanter::json
