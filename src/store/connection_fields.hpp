#pragma once
// Name, host, port, user name, sign-in method and key path: what a saved
// profile, the connection form and a bundle entry all carry. They are read,
// written and carried over in one place so the three keep the same keys,
// order and rules.

#include <vector>

#include "store/connections.hpp"
#include "core/json.hpp"
#include "store/record_fields.hpp"

namespace velkanter::store {

template <class R>
void append_connection_fields(std::vector<json::Field<R>>& fields) {
  using record::field;
  using record::kOptional;
  using record::kRequired;
  fields.push_back(field("name", kRequired, &R::name, json::read_text));
  fields.push_back(field("host", kRequired, &R::host, json::read_text));
  fields.push_back(field("port", kRequired, &R::port, json::read_u16));
  fields.push_back(field("username", kRequired, &R::username, json::read_text));
  fields.push_back(field("auth", kRequired, &R::auth, read_auth_method));
  fields.push_back(
      field("private_key_path", kOptional, &R::private_key_path, record::read_optional_text));
}

// Every member in order, an absent key path as null.
template <class R>
void write_connection_fields(json::Json& out, const R& record) {
  out["name"] = record.name;
  out["host"] = record.host;
  out["port"] = record.port;
  out["username"] = record.username;
  out["auth"] = auth_method_name(record.auth);
  out["private_key_path"] = record::optional_json(record.private_key_path);
}

template <class From, class To>
void copy_connection_fields(const From& from, To& to) {
  to.name = from.name;
  to.host = from.host;
  to.port = from.port;
  to.username = from.username;
  to.auth = from.auth;
  to.private_key_path = from.private_key_path;
}

}  // namespace velkanter::store
