// Forward rules without a network: drafts and their checks, the page's form
// of a rule, and the SOCKS5 request reader fed byte by byte.

#include <gtest/gtest.h>

#include "forwarding/forward_rule.hpp"
#include "sessions/remote_forward_registry.hpp"
#include "forwarding/socks5_request.hpp"

namespace velkanter::forwarding {
namespace {

using json::Json;
using namespace std::string_literals;

// The document is a named local because the draft is read through its root, which must still exist
// during the call.
json::ReadResult<ForwardRuleDraft> draft_from(const Json& value) {
  const json::Document doc = json::Document::from_json(value);
  return read_forward_draft(doc, doc.root());
}

// Folds success and failure into one string, so the table below can hold both: "bind|target" after
// trimming, or "error: " and the display text.
std::string outcome_of(const ForwardRuleDraft& draft) {
  auto hosts = validate_forward_draft(draft);
  if (!hosts) return "error: " + display_app_error(hosts.error());
  return hosts->bind_host + "|" + hosts->target_host;
}

TEST(ForwardDraft, HostsAreTrimmedAndPortsChecked) {
  using K = ForwardKind;
  struct Case {
    ForwardRuleDraft draft;
    const char* expected;
  } cases[] = {
      {{K::Local, "   ", 8080, " 127.0.0.1 ", 80}, "127.0.0.1|127.0.0.1"},
      {{K::Local, "\u3000 0.0.0.0\t", 8080, "web", 80}, "0.0.0.0|web"},
      // The bind port is checked before the target.
      {{K::Local, "", 0, "", 0}, "error: 绑定端口必须在 1–65535 之间"},
      {{K::Remote, "", 9000, " \u3000", 80}, "error: 目标主机和端口不能为空"},
      {{K::Local, "", 9000, "host", 0}, "error: 目标主机和端口不能为空"},
      // A dynamic rule needs no target, and keeps a trimmed one.
      {{K::Dynamic, "", 1080, "", 0}, "127.0.0.1|"},
      {{K::Dynamic, "", 1080, "  name  ", 0}, "127.0.0.1|name"},
      // A NUL would end the host that is bound or asked for there, while
      // the rule listed it whole.
      {{K::Local, "127.0.0.1\0.evil"s, 8080, "web", 80}, "error: 主机地址不能包含空字符"},
      {{K::Dynamic, "\0"s, 1080, "", 0}, "error: 主机地址不能包含空字符"},
      {{K::Remote, "", 9000, "web\0.example"s, 80}, "error: 主机地址不能包含空字符"},
      {{K::Local, "", 9000, " db\0 "s, 5432}, "error: 主机地址不能包含空字符"},
      // The bind port is still checked first, and the bind host before the target.
      {{K::Local, "\0"s, 0, "web", 80}, "error: 绑定端口必须在 1–65535 之间"},
      {{K::Local, "\0"s, 8080, "", 80}, "error: 主机地址不能包含空字符"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome_of(c.draft), c.expected) << c.draft.bind_host;
}

TEST(ForwardDraft, TheArgumentLayerRefusesMalformedDrafts) {
  // An unknown key is let through, and so is target port 0: this layer checks the shape of the
  // draft, and validate_forward_draft checks what the values mean.
  const Json good = {{"kind", "dynamic"}, {"bind_host", ""}, {"bind_port", 1080}, {"target_host", ""}, {"target_port", 0},
                     {"extra", true}};
  auto read = draft_from(good);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->kind, ForwardKind::Dynamic);
  EXPECT_EQ(read->bind_port, 1080);
  // Each pair spoils one field of a good draft: the kind in the wrong case, a port above 65535, a
  // negative one, a number sent as a string, and null for a string.
  for (const auto& [key, value] : std::vector<std::pair<std::string, Json>>{
           {"kind", "Local"}, {"bind_port", 70000}, {"bind_port", -1}, {"target_port", "80"}, {"bind_host", nullptr}}) {
    Json bad = good;
    bad[key] = value;
    EXPECT_FALSE(draft_from(bad)) << key << "=" << value.dump();
  }
  Json missing = good;
  missing.erase("target_port");
  EXPECT_FALSE(draft_from(missing));
}

TEST(ForwardRuleView, EveryKeyInThePagesOrderWithANullError) {
  ForwardRuleDraft draft{ForwardKind::Dynamic, "", 1080, "", 0};
  // Dereferencing the validation result relies on the draft being valid: a dynamic rule with a
  // nonzero bind port passes without a target.
  auto rule = make_forward_rule("s1", draft, *validate_forward_draft(draft));
  EXPECT_EQ(rule->id.size(), 36u);
  // Written after the rule was made and before the snapshot, so the 7 expected below shows that
  // the snapshot reads the live counters.
  rule->counters->bytes_sent = 7;
  Json view = forward_rule_view_to_json(snapshot_forward_rule(*rule));
  std::string keys;
  // The keys are joined in iteration order. The expected list is not alphabetical, so this holds
  // only while Json keeps insertion order.
  for (const auto& [key, value] : view.items()) keys += key + ",";
  EXPECT_EQ(keys,
            "id,session_id,kind,bind_host,bind_port,target_host,target_port,active,active_connections,bytes_sent,"
            "bytes_received,error,");
  EXPECT_EQ(view["kind"], "dynamic");
  EXPECT_EQ(view["target_host"], "");
  EXPECT_EQ(view["bytes_sent"], 7);
  EXPECT_TRUE(view["error"].is_null());
  // Only the latest error is kept: the second replaces the first, and clearing brings the null
  // back.
  record_forward_error(*rule, "first");
  record_forward_error(*rule, "second");
  EXPECT_EQ(forward_rule_view_to_json(snapshot_forward_rule(*rule))["error"], "second");
  clear_forward_error(*rule);
  EXPECT_TRUE(forward_rule_view_to_json(snapshot_forward_rule(*rule))["error"].is_null());
}

// Feeds the bytes in the reader's own steps; answers what it wrote back,
// hex, then "->" and the target or the error.
std::string read_request(const std::string& bytes) {
  socks5::RequestReader reader;
  std::string written;
  std::size_t offset = 0;
  // wanted() is the number of bytes the reader needs for its next step, and zero means the request
  // is complete. It is asked again on every round, since bytes already read, such as a name's
  // length, decide how many follow.
  while (reader.wanted() > 0) {
    const std::size_t wanted = reader.wanted();
    // Input that runs out stops the loop here, so feed() is given exactly the bytes it asked for
    // and never a short piece.
    if (offset + wanted > bytes.size()) return written + "->early eof";
    auto outcome = reader.feed(std::string_view(bytes).substr(offset, wanted));
    offset += wanted;
    // Unsigned, because a plain char of 0x80 or more may be negative and c >> 4 would then index
    // outside the digits.
    for (unsigned char c : outcome.reply) {
      static const char* digits = "0123456789abcdef";
      written += digits[c >> 4];
      written += digits[c & 15];
    }
    // Looked at only after the reply is written down, so a refusal shows both the bytes sent to
    // the client and the error.
    if (outcome.error) return written + "->" + display_app_error(*outcome.error);
  }
  // Nothing past the request is taken.
  return written + "->" + reader.target().host + ":" + std::to_string(reader.target().port) + " rest " +
         std::to_string(bytes.size() - offset);
}

// Building from numbers lets zero bytes into the string, where a C string would end at the first
// one.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

TEST(Socks5RequestReader, ReadsExactlyTheRequestAndAnswersAsTheProtocolSays) {
  // The SOCKS5 greeting: version 5, one method offered, method 0 for no authentication. The reader
  // answers it with 05 00, the "0500" that starts most expected texts.
  const std::string hello = bytes({5, 1, 0});
  // Ports are big-endian: 0x01 0xbb is 1 * 256 + 187 = 443. A refused request shows the greeting's
  // answer followed by a ten-byte reply, where 07 stands for the command and 08 for the address
  // type. The inputs that end after four request bytes show that the refusal comes without waiting
  // for an address. In the localhost case the ten bytes of "early data" stay unread, hence "rest
  // 10".
  struct Case {
    std::string input;
    const char* expected;
  } cases[] = {
      {hello + bytes({5, 1, 0, 1, 127, 0, 0, 1, 0x01, 0xbb}), "0500->127.0.0.1:443 rest 0"},
      // Only username/password offered: no authentication all the same.
      {bytes({5, 1, 2, 5, 1, 0, 1, 10, 0, 0, 7, 0, 80}), "0500->10.0.0.7:80 rest 0"},
      {bytes({5, 0, 5, 1, 0, 1, 1, 2, 3, 4, 0, 80}), "0500->1.2.3.4:80 rest 0"},
      {hello + bytes({5, 1, 0, 3, 9}) + "localhost" + bytes({0, 22}) + "early data", "0500->localhost:22 rest 10"},
      {hello + bytes({5, 1, 0, 3, 0, 0, 80}), "0500->:80 rest 0"},
      {hello + bytes({5, 1, 0, 4, 0x20, 1, 0xd, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80}),
       "0500->2001:db8::1:80 rest 0"},
      {bytes({4, 1, 0, 80, 127, 0, 0, 1, 0}), "->仅支持 SOCKS5 协议"},
      {hello + bytes({5, 2, 0, 1, 127, 0, 0, 1, 0, 80}), "050005070001000000000000->SOCKS5 仅支持 CONNECT 命令"},
      {hello + bytes({5, 3, 0, 1}), "050005070001000000000000->SOCKS5 仅支持 CONNECT 命令"},
      {hello + bytes({4, 1, 0, 1}), "050005070001000000000000->SOCKS5 仅支持 CONNECT 命令"},
      {hello + bytes({5, 1, 0, 5}), "050005080001000000000000->不支持的 SOCKS5 地址类型"},
      {hello + bytes({5, 1, 0, 3, 2, 0xff, 0xfe, 0, 80}), "0500->无效域名"},
      {hello + bytes({5, 1, 0, 3, 10}) + std::string("127.0.0.1\0x", 11).substr(0, 10) + bytes({0, 80}),
       "0500->无效域名"},
      {hello + bytes({5, 1, 0, 1, 127}), "0500->early eof"},
      {bytes({5}), "->early eof"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_request(c.input), c.expected);
  // Version, reply code 5, a reserved zero, address type 1 (IPv4), then four zero address bytes
  // and two zero port bytes.
  EXPECT_EQ(socks5::reply_bytes(socks5::ReplyCode::ConnectionRefused), bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}));
}

TEST(RemoteForwardRegistry, ARuleTakesOutOnlyItsOwnEntryAndPutsBackTheOneItReplaced) {
  sessions::RemoteForwardRegistry registry;
  sessions::RemoteForwardTarget first{"127.0.0.1", 1};
  sessions::RemoteForwardTarget second{"127.0.0.1", 2};
  // insert() answers the entry it displaced, which is nothing for the first rule on this host and
  // port.
  EXPECT_FALSE(registry.insert("127.0.0.1", 9000, first));
  // Same host and port as before, so the first target is pushed out and handed back; a caller has
  // to keep it to be able to restore it.
  auto replaced = registry.insert("127.0.0.1", 9000, second);
  ASSERT_TRUE(replaced);
  // The second rule's start failed: the first one's entry comes back.
  registry.withdraw("127.0.0.1", 9000, second.counters.get(), replaced);
  // Both targets share the host, so the target port tells which entry is listed: 1 for the first,
  // 2 for the second.
  EXPECT_EQ(registry.find_for_channel("127.0.0.1", 9000)->target_port, 1);
  // Stopping the second rule now leaves the first one's entry alone.
  registry.withdraw("127.0.0.1", 9000, second.counters.get());
  // The key matches but the counters pointer does not, and that pointer is what marks an entry as
  // a rule's own.
  EXPECT_EQ(registry.find_for_channel("127.0.0.1", 9000)->target_port, 1);
  // Now the pointer belongs to the listed entry and no replacement is passed, so the place ends up
  // empty.
  registry.withdraw("127.0.0.1", 9000, first.counters.get());
  EXPECT_FALSE(registry.find_for_channel("127.0.0.1", 9000));
}

}  // namespace
}  // namespace velkanter::forwarding
