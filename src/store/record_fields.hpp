#pragma once
// The pieces every store document reads and writes its records with, so that
// connections.json, workbench.json and export bundles treat an absent value,
// a list of texts and a member table the same way.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace velkanter::store::record {

inline constexpr bool kRequired = true;
inline constexpr bool kOptional = false;

// A member table entry; the member alone fixes the value type, the reader
// only has to convert to it.
template <class R, class T>
json::Field<R> field(std::string_view name, bool required, T R::*member,
                     json::ValueReader<std::type_identity_t<T>> read) {
  return json::Field<R>{name, required, json::into<R, T>(member, std::move(read))};
}

inline json::ReadResult<std::optional<std::string>> read_optional_text(const json::Document& doc,
                                                                       const json::Node& node) {
  return json::read_optional<std::string>(doc, node, json::read_text);
}

inline json::ReadResult<std::vector<std::string>> read_text_list(const json::Document& doc,
                                                                 const json::Node& node) {
  return json::read_list<std::string>(doc, node, json::read_text);
}

// Parses a whole document and reads its root; a fault in the text and one in
// its records come back alike, for the caller to word as its format failure.
template <class T>
json::ReadResult<T> read_document(std::string_view text, const json::ValueReader<T>& read) {
  auto doc = json::Document::parse(text);
  if (!doc) return json::read_fail(std::move(doc).error());
  return read(*doc, doc->root());
}

// An absent value is written as null, never left out.
json::Json optional_json(const auto& value) {
  if (!value) return nullptr;
  return json::Json(*value);
}

}  // namespace velkanter::store::record
