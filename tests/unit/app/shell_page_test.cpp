// The embedded page, the page's call routing and the event batches: the
// parts of the desktop shell that need no window.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <brotli/encode.h>

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/assets.hpp"
#include "app/event_queue.hpp"
#include "core/output_flow.hpp"
#include "app/page_bridge.hpp"
#include "app/shell_command_table.hpp"
#include "app/shell_script.hpp"

namespace velkanter::app {
namespace {

using json::Json;

// Builds the form in which a content security policy names an allowed script: the SHA-256 of its
// exact bytes in base64, within single quotes.
std::string hash_source(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  // The 32 digest bytes become 44 base64 characters and a closing zero byte, 45 in all, which
  // fits. The returned length leaves the zero byte out.
  unsigned char base64[64];
  const int length = EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), length) + "'";
}

std::string compress(const std::string& text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  // Goes in as the room available and comes back as the number of bytes written, to which the
  // string is then cut.
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

std::optional<std::string> decompress(const std::string& stream) {
  return brotli_decompress(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size());
}

TEST(EmbeddedAssets, KeysMatchExactlyAndEveryReadDecompresses) {
  const auto markup = read_asset("/index.html");
  ASSERT_TRUE(markup.has_value());
  EXPECT_NE(markup->find("<div id=\"app\"></div>"), std::string::npos);
  // Fifteen characters are just the length of the doctype. It is lowered before comparing because
  // HTML allows it in either case.
  std::string head = markup->substr(0, 15);
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(head, "<!doctype html>");
  // A key is matched as a whole: other case, a missing leading slash or an extra trailing one
  // finds nothing. "/" is no key either; asset_key_for_path turns it into "/index.html" first.
  for (const char* key : {"/INDEX.HTML", "index.html", "/index.html/", "", "/"}) {
    EXPECT_FALSE(read_asset(key).has_value()) << key;
  }
  EXPECT_EQ(asset_key_for_path("/"), "/index.html");
  EXPECT_EQ(asset_key_for_path("/assets/x.js"), "/assets/x.js");
}

TEST(EmbeddedAssets, ThePolicyCarriesTheHashOfEveryPageScript) {
  std::vector<std::string> script_hashes;
  for (const std::string& key : asset_keys()) {
    // The size test comes first because size() - 3 would wrap around for a shorter key.
    if (key.size() > 3 && key.compare(key.size() - 3, 3, ".js") == 0) {
      const auto script = read_asset(key);
      ASSERT_TRUE(script.has_value()) << key;
      script_hashes.push_back(hash_source(*script));
    }
  }
  // Without this check a build that embeds no script at all would pass the comparison of two empty
  // lists.
  ASSERT_FALSE(script_hashes.empty());
  // Compares order as well as content, so the hashes must follow the order of asset_keys(), and a
  // hash of anything other than these files would fail.
  EXPECT_EQ(policy_hashes("/index.html"), script_hashes);
  std::string expected(kBasePolicy);
  expected += "; script-src 'self'";
  for (const auto& hash : script_hashes) {
    // 8 characters for the opening quote and "sha256-", 44 of base64 and the closing quote make
    // 53.
    EXPECT_EQ(hash.size(), 53u);
    expected += " " + hash;
  }
  expected += "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  EXPECT_EQ(page_policy("/index.html"), expected);
  // The expected policy above is built from this same constant and would follow a change to it
  // unnoticed; the length makes at least a change of size visible.
  EXPECT_EQ(kBasePolicy.size(), 74u);
}

TEST(EmbeddedAssets, ContentTypesFollowTheExtension) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/index-1.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/index-1.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/icon.png"), "image/png");
  EXPECT_EQ(content_type_for("/assets/blob"), "application/octet-stream");
}

TEST(EmbeddedAssets, OnlyOneCompleteBrotliStreamDecompresses) {
  const std::string text(5000, 'v');
  const std::string stream = compress(text);
  EXPECT_EQ(decompress(stream), text);
  // Half a stream must give nothing at all, not the part that could be read.
  EXPECT_FALSE(decompress(stream.substr(0, stream.size() / 2)).has_value()) << "truncated";
  EXPECT_FALSE(decompress(stream + "x").has_value()) << "trailing bytes";
  EXPECT_FALSE(decompress("not brotli at all").has_value());
}

// The generator over a page of the test's own: every file a record under
// its path, sorted, and the hashes of the scripts and inline scripts.
TEST(EmbeddedAssets, TheGeneratorTurnsAPageDirectoryIntoTheTable) {
  namespace fs = std::filesystem;
  // The process id keeps test runs that overlap in time out of each other's directory.
  const fs::path root = fs::temp_directory_path() / ("velkanter-embed-" + std::to_string(getpid()));
  fs::create_directories(root / "assets");
  const std::string script = "console.log(1);\n";
  const std::string inline_script = "window.x = 1;";
  // The page has one script by reference and one inline, because the generated table keeps their
  // hashes in different places.
  std::ofstream(root / "index.html")
      << "<!doctype html><script type=\"module\" src=\"/assets/a.js\"></script><script>"
      << inline_script << "</script>";
  std::ofstream(root / "assets" / "a.js") << script;
  std::ofstream(root / "assets" / "b.css") << "body{}";
  // The output lies inside the directory that is being embedded, which is what makes the check for
  // "/out.cpp" below meaningful.
  const fs::path out = root / "out.cpp";
  const std::string command =
      std::string(VELKANTER_EMBED_TOOL) + " '" + root.string() + "' '" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(out);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto at = [&](const std::string& needle) { return text.find(needle); };
  // The data arrays are numbered in the sorted order of the paths: a.js is 0, b.css is 1 and
  // index.html is 2.
  ASSERT_NE(at("{\"/assets/a.js\", kData0"), std::string::npos);
  EXPECT_NE(at("{\"/assets/b.css\", kData1"), std::string::npos);
  EXPECT_NE(at("{\"/index.html\", kData2"), std::string::npos);
  EXPECT_EQ(at("\"/out.cpp\""), std::string::npos) << "written after the listing";
  EXPECT_NE(at("kScriptHashes[] = {\"" + hash_source(script) + "\""), std::string::npos);
  // The 1 is the number of inline scripts on the page; the script with a src attribute is counted
  // in kScriptHashes instead.
  EXPECT_NE(at("{\"/index.html\", kPage0, 1}"), std::string::npos);
  EXPECT_NE(at(hash_source(inline_script)), std::string::npos);
  // This subdirectory holds files but no index.html, so it serves as the input that the tool must
  // refuse with a non-zero status.
  const std::string empty_dir = (root / "assets").string();
  EXPECT_NE(std::system((std::string(VELKANTER_EMBED_TOOL) + " '" + empty_dir + "' '" +
                         (root / "x.cpp").string() + "' 2>/dev/null")
                            .c_str()),
            0)
      << "a directory without index.html";
  fs::remove_all(root);
}

// The script the view gets is the bridge's file as it stands in the tree,
// with only the test-hook flag set under automation.
TEST(EmbeddedAssets, TheInjectedScriptIsTheBridgeFile) {
  std::ifstream in(std::string(VELKANTER_SOURCE_DIR) + "/web/src/bridge/injected-interface.js",
                   std::ios::binary);
  ASSERT_TRUE(in);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(shell_script(false), file);
  const std::string off = "const TEST_HOOKS = false;";
  const std::size_t at = file.find(off);
  // Has to stop the test here, because replace throws when it is given npos as the position.
  ASSERT_NE(at, std::string::npos);
  std::string with_hooks = file;
  // Only this one line may differ, so the script used under automation stays otherwise identical
  // to the file.
  with_hooks.replace(at, off.size(), "const TEST_HOOKS = true;");
  EXPECT_EQ(shell_script(true), with_hooks);
}

TEST(PageMessages, CallsAndEnvelopes) {
  auto call = parse_page_message(R"({"cmd":"list_connections","args":{"a":1}})");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->command, "list_connections");
  EXPECT_EQ(call->arguments, Json({{"a", 1}}));
  // A call without arguments reads as one with an empty object, so later code can look up members
  // without a special case.
  EXPECT_EQ(parse_page_message(R"({"cmd":"x"})")->arguments, Json::object());
  // Refused are text that is not JSON, JSON that is not an object, and an object whose command is
  // missing or not a string.
  for (const char* bad : {"", "[]", "{\"args\":{}}", "{\"cmd\":3}", "{not json"}) {
    EXPECT_FALSE(parse_page_message(bad).has_value()) << bad;
  }
  EXPECT_EQ(reply_envelope(true, Json::array({1})), R"({"ok":true,"value":[1]})");
  EXPECT_EQ(reply_envelope(false, "会话不存在或已关闭"), R"({"ok":false,"error":"会话不存在或已关闭"})");
  // The host-key form of an error stays an object.
  EXPECT_EQ(reply_envelope(false, Json{{"code", "x"}}), R"({"ok":false,"error":{"code":"x"}})");
}

// A member given twice is refused with the record readers' text, wherever it
// stands: the last one no longer wins unseen. Values read as they were sent.
TEST(PageMessages, MembersGivenTwiceAreRefused) {
  struct Case {
    const char* message;
    const char* refusal;
  };
  // A repeat inside the arguments is reported under the top-level argument that contains it,
  // however deep it stands: the second "id" within snippets[0] is blamed on workbenchState. A
  // repeat of cmd or args belongs to no argument, so those rows have a text of their own.
  const Case cases[] = {
      {R"({"cmd":"disconnect","args":{"sessionId":"a","sessionId":"b"}})",
       "invalid args `sessionId` for command `disconnect`: duplicate field `sessionId`"},
      {R"({"cmd":"save_connection","args":{"draft":{"name":"a","host":"h","name":"b"},"password":null}})",
       "invalid args `draft` for command `save_connection`: duplicate field `name`"},
      {R"({"cmd":"save_workbench_state","args":{"workbenchState":{"snippets":[{"id":"1","id":"2"}]}}})",
       "invalid args `workbenchState` for command `save_workbench_state`: duplicate field `id`"},
      {R"({"cmd":"x","cmd":"y","args":{}})", "the page sent a command call with a duplicate field `cmd`"},
      {R"({"cmd":"x","args":{},"args":{}})", "the page sent a command call with a duplicate field `args`"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_page_message(c.message);
    ASSERT_FALSE(parsed.has_value()) << c.message;
    EXPECT_EQ(parsed.error(), c.refusal) << c.message;
  }
  // The same name in different objects is no repeat.
  auto nested = parse_page_message(
      R"({"cmd":"terminal_resize","args":{"sessionId":"s","columns":80.0,"rows":18446744073709551615,)"
      R"("x":{"sessionId":"t","list":[{"a":-1},{"a":"中"}]}}})");
  ASSERT_TRUE(nested.has_value()) << nested.error();
  // Comparing the dumps shows that numbers keep their kind: 80.0 stays a fraction, and
  // 18446744073709551615, the largest unsigned 64-bit value, would not survive a detour through a
  // signed integer or a double.
  EXPECT_EQ(nested->arguments.dump(),
            Json::parse(R"({"sessionId":"s","columns":80.0,"rows":18446744073709551615,)"
                        R"("x":{"sessionId":"t","list":[{"a":-1},{"a":"中"}]}})")
                .dump());
}

TEST(PageMessages, OnlyTheAppOriginCounts) {
  // The host name has to end where the text ends or at a slash, question mark or hash sign.
  for (const char* inside : {"velkanter://app", "velkanter://app/index.html", "velkanter://app/?a",
                             "velkanter://app#x"}) {
    EXPECT_TRUE(is_page_origin(inside)) << inside;
  }
  // The first two begin with the same characters as the app's origin but go on with a longer host
  // name, so a plain prefix comparison would let them in.
  for (const char* outside : {"velkanter://app.evil/", "velkanter://apps/", "http://app/",
                              "velkanter://other/index.html", "about:blank", ""}) {
    EXPECT_FALSE(is_page_origin(outside)) << outside;
  }
}

TEST(PageMessages, ShellCommandsAndTheirGrants) {
  EXPECT_EQ(split_shell_command("plugin:window|minimize"),
            (std::pair<std::string, std::string>{"window", "minimize"}));
  // Both names must be present, on either side of the bar; otherwise the text is treated as an
  // ordinary command.
  for (const char* not_shell : {"list_connections", "plugin:window", "plugin:|x", "plugin:x|"}) {
    EXPECT_FALSE(split_shell_command(not_shell).has_value()) << not_shell;
  }
  struct Case {
    const char* set;
    const char* command;
    bool granted;
  };
  // A grant belongs to the pair and not to the command name alone: "open" is granted for dialog
  // but not for shell, and window has some commands that are granted and some that are not.
  for (const Case& c : std::vector<Case>{{"window", "minimize", true},
                                         {"window", "is_maximized", true},
                                         {"window", "toggle_maximize", true},
                                         {"window", "start_dragging", true},
                                         {"window", "close", true},
                                         {"dialog", "open", true},
                                         {"dialog", "save", true},
                                         {"process", "restart", true},
                                         {"updater", "check", true},
                                         {"event", "listen", true},
                                         {"window", "set_size", false},
                                         {"window", "set_title", false},
                                         {"webview", "create_webview", false},
                                         {"shell", "open", false},
                                         {"fs", "read_file", false}}) {
    EXPECT_EQ(is_granted_shell_command(c.set, c.command), c.granted) << c.set << "|" << c.command;
  }
}

TEST(PageMessages, DialogOptionsAsThePageGivesThem) {
  const auto options = read_file_dialog_options(Json::parse(R"({"options":{
      "title":"导入连接配置","multiple":true,"defaultPath":"velkanter-connections.json",
      "filters":[{"name":"JSON 配置","extensions":["json"]}]}})"));
  EXPECT_EQ(options.title, "导入连接配置");
  EXPECT_TRUE(options.multiple);
  EXPECT_FALSE(options.directory);
  EXPECT_EQ(options.default_path, "velkanter-connections.json");
  ASSERT_EQ(options.filters.size(), 1u);
  EXPECT_EQ(options.filters[0].extensions, std::vector<std::string>{"json"});
  // A path that was not given stays absent and does not turn into an empty string.
  EXPECT_FALSE(read_file_dialog_options(Json::object()).default_path.has_value());
}

// A flag of another type once escaped the shell's message handler as an
// exception and ended the program (tests/fuzz/corpus/page_message).
TEST(PageMessages, DialogFlagsOfAnotherTypeCountAsNotSet) {
  // Only a JSON boolean sets a flag. Text, numbers, null and arrays count as false, even where
  // they look like a yes.
  for (const char* flags : {R"({"multiple":"yes","directory":1})", R"({"multiple":null,"directory":[true]})"}) {
    const auto options = read_file_dialog_options(Json::parse(flags));
    EXPECT_FALSE(options.multiple) << flags;
    EXPECT_FALSE(options.directory) << flags;
  }
}

// Stands in for the window: actions are written to calls, questions get fixed answers, and dialogs
// answer at once within the call. The values expected in the routing table, such as true for
// is_maximized, come from here.
class RecordingServices final : public ShellServices {
 public:
  std::vector<std::string> calls;
  void minimize() override { calls.push_back("minimize"); }
  void toggle_maximize() override { calls.push_back("toggle_maximize"); }
  bool is_maximized() override { return true; }
  bool is_minimized() override { return false; }
  bool is_visible() override { return true; }
  bool is_focused() override { return true; }
  void request_close() override { calls.push_back("close"); }
  void start_dragging() override { calls.push_back("start_dragging"); }
  double scale_factor() override { return 1; }
  void open_dialog(FileDialogOptions, Answer answer) override { answer.succeed("/tmp/a"); }
  void save_dialog(FileDialogOptions, Answer answer) override { answer.succeed(nullptr); }
  void message_dialog(std::string, std::string, Answer answer) override { answer.succeed(true); }
  void page_ready() override { calls.push_back("page_ready"); }
  void output_shown(const std::string& session_id, std::uint64_t bytes) override {
    calls.push_back("shown " + session_id + " " + std::to_string(bytes));
  }
  void listen(std::string event, std::uint64_t id) override {
    calls.push_back("listen " + event + " " + std::to_string(id));
  }
  void unlisten(const std::string& event, std::uint64_t id) override {
    calls.push_back("unlisten " + event + " " + std::to_string(id));
  }
  void restart() override { calls.push_back("restart"); }
};

struct Reply {
  bool success;
  Json value;
};

// Sends one call through the router and returns its answer. The answer has to come before
// route_page_call returns; otherwise the check below reports the command as unanswered.
Reply route(const std::string& command, const Json& arguments, RecordingServices& services,
            HeadlessAppHandle& handle) {
  std::optional<Reply> reply;
  route_page_call(PageMessage{command, arguments},
                  Answer([&](bool success, Json value) { reply = Reply{success, std::move(value)}; }),
                  services, handle, nullptr, nullptr);
  EXPECT_TRUE(reply.has_value()) << command << " was not answered";
  // Gives the caller a failed reply instead of throwing, so the remaining rows of a table still
  // run.
  return reply.value_or(Reply{false, nullptr});
}

TEST(PageCallRouting, EveryCallIsAnsweredOnce) {
  RecordingServices services;
  HeadlessAppHandle handle;
  struct Case {
    std::string command;
    Json arguments;
    bool success;
    Json value;
  };
  // The listen row answers with the handler number it was given, 7, and the unlisten row passes
  // that number back as eventId.
  const std::vector<Case> cases{
      {"no_such_command", Json::object(), false, "command no_such_command not found"},
      {"plugin:window|set_size", Json::object(), false,
       "plugin:window|set_size not allowed for the window main"},
      {"plugin:window|minimize", Json::object(), true, nullptr},
      {"plugin:window|is_maximized", Json::object(), true, true},
      {"plugin:dialog|open", Json::object(), true, "/tmp/a"},
      {"plugin:updater|check", Json::object(), false, "the updater is not supported on this platform"},
      {"plugin:menu|new", Json::object(), false,
       "command plugin:menu|new is not supported on this platform"},
      {"plugin:event|listen", Json{{"event", "session-event"}, {"handler", 7}}, true, 7},
      {"plugin:event|unlisten", Json{{"event", "session-event"}, {"eventId", 7}}, true, nullptr},
      {"plugin:event|listen", Json{{"handler", 7}}, false,
       "event name missing for command plugin:event|listen"},
      {"plugin:velkanter|page_ready", Json::object(), true, nullptr},
      {"plugin:velkanter|output_shown", Json{{"sessionId", "s1"}, {"bytes", 4096}}, true, nullptr},
      {"plugin:velkanter|output_shown", Json{{"sessionId", "s1"}, {"bytes", -1}}, false,
       "sessionId and bytes are required for plugin:velkanter|output_shown"},
      // The test hooks exist only under automation.
      {"plugin:velkanter-test|emit_burst", Json::object(), false,
       "plugin:velkanter-test|emit_burst not allowed for the window main"},
      {"plugin:app|version", Json::object(), true, "1.3.3"},
  };
  for (const Case& c : cases) {
    const Reply reply = route(c.command, c.arguments, services, handle);
    EXPECT_EQ(reply.success, c.success) << c.command;
    EXPECT_EQ(reply.value, c.value) << c.command;
  }
  // The services object is shared by all rows, so this is the order of the table. Refused calls
  // are absent, among them the one with -1 bytes, which shows that the arguments are checked
  // before the service is reached.
  EXPECT_EQ(services.calls, (std::vector<std::string>{"minimize", "listen session-event 7",
                                                      "unlisten session-event 7", "page_ready",
                                                      "shown s1 4096"}));
}

TEST(PageCallRouting, EmitAndExitGoThroughTheApplication) {
  RecordingServices services;
  HeadlessAppHandle handle;
  // The router hands emit and exit to the application handle and not to the window's services, so
  // the effects are read from the handle.
  route("plugin:event|emit", Json{{"event", "transfer-event"}, {"payload", {{"id", "t"}}}}, services,
        handle);
  ASSERT_EQ(handle.events().size(), 1u);
  EXPECT_EQ(handle.events()[0].name, "transfer-event");
  EXPECT_EQ(handle.events()[0].payload, Json({{"id", "t"}}));
  route("plugin:process|exit", Json{{"code", 3}}, services, handle);
  EXPECT_EQ(handle.exit_requests(), std::vector<int>{3});
}

TEST(EventBatches, OrderCapAndListeners) {
  int wakes = 0;
  EventQueue queue([&] { ++wakes; });
  const auto everything = [](std::string_view) { return true; };
  // An empty queue gives no batch at all rather than an empty one, which is what ends the loops
  // over take_batch further down.
  EXPECT_FALSE(queue.take_batch(1024, everything).has_value());
  queue.push("session-event", Json{{"n", 1}});
  queue.push("nobody-listens", Json{{"n", 2}});
  queue.push("session-event", Json{{"n", 3}});
  EXPECT_EQ(wakes, 1) << "only entering an empty queue wakes the UI thread";

  const auto only_sessions = [](std::string_view name) { return name == "session-event"; };
  auto batch = queue.take_batch(1 << 20, only_sessions);
  ASSERT_TRUE(batch.has_value());
  EXPECT_EQ(batch->count, 2u);
  EXPECT_EQ(batch->json, R"([["session-event",{"n":1}],["session-event",{"n":3}]])");
  // The event that nobody listens to is not kept for later: taking a batch removes it as well.
  EXPECT_TRUE(queue.empty());

  for (int i = 0; i < 10; ++i) queue.push("e", Json(i));
  // Each pair is 7 bytes: a cap of 20 lets two through, and never none.
  std::vector<std::size_t> counts;
  while (auto next = queue.take_batch(20, everything)) counts.push_back(next->count);
  // Two pairs with their comma and the outer brackets take 17 characters, a third would bring that
  // to 25, over the cap of 20. Ten events therefore leave in five batches.
  EXPECT_EQ(counts, (std::vector<std::size_t>{2, 2, 2, 2, 2}));
  queue.push("e", Json(std::string(100, 'x')));
  // This event alone is larger than the cap and still goes out, as otherwise it would block the
  // queue for good.
  EXPECT_EQ(queue.take_batch(10, everything)->count, 1u);
}

TEST(EventBatches, RenderedEventsTravelAsOneEntryAndDroppedOutputIsGivenBack) {
  EventQueue queue([] {});
  auto flow = std::make_shared<OutputFlow>();
  flow->sent(10);
  flow->sent(5);
  queue.push_rendered("session-event", {R"({"n":1})", R"({"n":2})"}, OutputReceipt{"s", flow, 10});
  queue.push_rendered("nobody-listens", {R"({"n":3})"}, OutputReceipt{"s", flow, 5});
  auto batch = queue.take_batch(1 << 20, [](std::string_view name) { return name == "session-event"; });
  ASSERT_TRUE(batch.has_value());
  // The batch counts rendered events one by one, although both were pushed in a single call and
  // share one receipt.
  EXPECT_EQ(batch->count, 2u);
  EXPECT_EQ(batch->json, R"([["session-event",{"n":1}],["session-event",{"n":2}]])");
  ASSERT_EQ(batch->receipts.size(), 1u);
  EXPECT_EQ(batch->receipts[0].bytes, 10u);
  // The 5 bytes nobody listened to are owed no more; the 10 delivered are.
  EXPECT_EQ(flow->owed_bytes(), 10u);
}

TEST(EventBatches, APageThatTakesNothingCannotGrowTheQueuePastItsBound) {
  // The second argument is the bound in bytes on what may wait.
  EventQueue queue([] {}, 4096);
  auto flow = std::make_shared<OutputFlow>();
  // The payload is already rendered JSON, here a string of 1002 bytes with its quotes. Four of
  // them make 4008 and stay within 4096; a fifth would not.
  const std::string payload = "\"" + std::string(1000, 'x') + "\"";
  for (int i = 0; i < 100; ++i) {
    flow->sent(1000);
    queue.push_rendered("session-event", {payload}, OutputReceipt{"s", flow, 1000});
  }
  EXPECT_LE(queue.waiting_bytes(), 4096u);
  // What was dropped is no longer owed, so its reader is not held back by it.
  EXPECT_LE(flow->owed_bytes(), 4000u);
}

TEST(EventBatches, PastTheBoundOnlyTerminalOutputIsDroppedAndEveryOtherEventStays) {
  EventQueue queue([] {}, 4096);
  auto flow = std::make_shared<OutputFlow>();
  const std::string output = "\"" + std::string(1000, 'x') + "\"";
  // Statuses of sessions and transfers between floods of output, as a page
  // that never becomes ready would leave them.
  for (int i = 0; i < 20; ++i) {
    queue.push("transfer-event", Json{{"id", i}});
    // A status shares the event name and the push call with terminal output. What differs is its
    // payload and the empty receipt, so neither the name nor the call may decide what is dropped.
    queue.push_rendered("session-event", {R"({"kind":"status","n":)" + std::to_string(i) + "}"},
                        OutputReceipt{});
    for (int j = 0; j < 5; ++j) {
      flow->sent(1000);
      queue.push_rendered("session-event", {output}, OutputReceipt{"s", flow, 1000});
    }
  }
  std::vector<std::string> kept;
  // Emptied in batches until none is left, so the list below covers all that survived.
  while (auto batch = queue.take_batch(1 << 20, [](std::string_view) { return true; })) {
    for (const Json& pair : Json::parse(batch->json)) {
      // Output payloads are JSON strings while statuses and transfers are objects, so this leaves
      // the output aside.
      if (pair[1].is_object()) kept.push_back(pair[0].get<std::string>() + " " + pair[1].dump());
    }
  }
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) {
    expected.push_back("transfer-event " + Json{{"id", i}}.dump());
    expected.push_back("session-event " + Json{{"kind", "status"}, {"n", i}}.dump());
  }
  // All 40 other events are there and in the order in which they were pushed, so dropping output
  // between them does not reorder them.
  EXPECT_EQ(kept, expected);
}

// A web view that runs nothing by itself: the test says when a batch has
// been delivered and when the next frame comes.
class FakePage final : public PageScripts {
 public:
  void send_batch(std::string batch, std::function<void()> done) override {
    scripts.push_back(std::move(batch));
    running.push_back(std::move(done));
  }
  void at_next_frame(std::function<void()> frame) override { frames.push_back(std::move(frame)); }

  // Reports the oldest running batch as delivered; there must be one. The callback is taken out of
  // the list before it runs, because it may send another batch and so change the list.
  void finish_script() {
    auto done = std::move(running.front());
    running.erase(running.begin());
    done();
  }
  // Runs the oldest frame request, with the same rules as finish_script: one must be waiting, and
  // it is removed before it is called.
  void next_frame() {
    auto frame = std::move(frames.front());
    frames.erase(frames.begin());
    frame();
  }

  std::vector<std::string> scripts;
  std::vector<std::function<void()>> running;
  std::vector<std::function<void()>> frames;
};

// A queue, its listeners and the delivery wired to a fake page, with the page ready and one
// listener registered. The queue's callback keeps a pointer to the rig, so a rig must stay where
// it was built.
struct DeliveryRig {
  FakePage page;
  EventListeners listeners;
  std::unique_ptr<EventDelivery> delivery;
  // The queue and the delivery need each other. The callback looks up delivery only when it is
  // called, so the queue can be built first, provided that nothing is pushed before the
  // constructor has set the pointer.
  EventQueue queue{[this] { delivery->events_waiting(); }};

  DeliveryRig() {
    delivery = std::make_unique<EventDelivery>(queue, listeners, page);
    listeners.listen("session-event", 1);
    delivery->page_ready();
  }
};

TEST(EventDelivery, ALoneEventGoesOutAtOnceWithoutWaitingForAFrame) {
  DeliveryRig rig;
  rig.queue.push("session-event", Json{{"n", 1}});
  // The push itself led to the send: no frame and no other step of the test came between.
  ASSERT_EQ(rig.page.scripts.size(), 1u);
  EXPECT_EQ(rig.page.scripts[0], R"([["session-event",{"n":1}]])");
  EXPECT_TRUE(rig.page.frames.empty());
  // Done with nothing waiting: no frame is asked for, and the next lone
  // event goes out at once again.
  rig.page.finish_script();
  EXPECT_TRUE(rig.page.frames.empty());
  rig.queue.push("session-event", Json{{"n", 2}});
  EXPECT_EQ(rig.page.scripts.size(), 2u);
}

TEST(EventDelivery, WhileACallIsInFlightEventsGatherAndGoWithTheNextFrame) {
  DeliveryRig rig;
  rig.queue.push("session-event", Json{{"n", 1}});
  rig.queue.push("session-event", Json{{"n", 2}});
  rig.queue.push("session-event", Json{{"n", 3}});
  EXPECT_EQ(rig.page.scripts.size(), 1u) << "nothing more while the first call runs";
  rig.page.finish_script();
  EXPECT_EQ(rig.page.scripts.size(), 1u) << "the rest waits for the frame";
  ASSERT_EQ(rig.page.frames.size(), 1u);
  rig.queue.push("session-event", Json{{"n", 4}});
  EXPECT_EQ(rig.page.frames.size(), 1u) << "one frame is asked for, however many arrive";
  // The frame takes all that gathered in the meantime, the event pushed after the frame was
  // requested included, in one batch.
  rig.page.next_frame();
  ASSERT_EQ(rig.page.scripts.size(), 2u);
  EXPECT_EQ(rig.page.scripts[1],
            R"([["session-event",{"n":2}],["session-event",{"n":3}],["session-event",{"n":4}]])");
}

TEST(EventDelivery, EventsWaitForTheReadyPageAndACallOfAGoneDocumentCountsForNothing) {
  FakePage page;
  EventListeners listeners;
  // Set only after the delivery exists, because the delivery needs the queue in its constructor.
  // The first push comes later, so the callback never meets the null pointer.
  EventDelivery* delivery = nullptr;
  EventQueue queue([&] { delivery->events_waiting(); });
  EventDelivery made(queue, listeners, page);
  delivery = &made;
  listeners.listen("session-event", 1);
  queue.push("session-event", Json{{"n", 1}});
  EXPECT_TRUE(page.scripts.empty());
  made.page_ready();
  ASSERT_EQ(page.scripts.size(), 1u);
  // The document goes while its call runs; the new one is served at once.
  made.page_gone();
  queue.push("session-event", Json{{"n", 2}});
  // The first batch has not been reported as finished, yet the second goes out: a call left over
  // from the gone document must not hold up the new one.
  made.page_ready();
  EXPECT_EQ(page.scripts.size(), 2u);
  // If this late report were taken for the new document's call, the next event would be sent while
  // that call is still running.
  page.finish_script();  // the gone document's call
  EXPECT_TRUE(page.frames.empty());
  queue.push("session-event", Json{{"n", 3}});
  EXPECT_EQ(page.scripts.size(), 2u) << "the new document's call is still in flight";
}

TEST(EventDelivery, DeliveredOutputIsOwedUntilThePageHasShownIt) {
  DeliveryRig rig;
  // The first number is the mark above which the reader is held, the second the low-water mark at
  // which it is let go. Three times 50 owed is 150, which is over 100.
  auto flow = std::make_shared<OutputFlow>(100, 40);
  for (int i = 0; i < 3; ++i) flow->sent(50);
  EXPECT_TRUE(flow->held());
  // The receipt states the bytes of output that the three entries stand for; the length of the
  // rendered text does not enter into it.
  rig.queue.push_rendered("session-event", {"1", "2", "3"}, OutputReceipt{"s", flow, 150});
  flow->taken(3);
  EXPECT_EQ(rig.delivery->owed_bytes("s"), 150u);
  rig.delivery->acknowledged("s", 100);
  EXPECT_TRUE(flow->held()) << "50 still owed is above the low-water mark";
  // 50 less 20 leaves 30, below the mark of 40, so the reader may go on. The gap between the two
  // marks keeps it from stopping and starting with each acknowledgement.
  rig.delivery->acknowledged("s", 20);
  EXPECT_FALSE(flow->held());
  // More than is owed, or for an id that is owed nothing, changes nothing.
  rig.delivery->acknowledged("s", 1000);
  rig.delivery->acknowledged("other", 10);
  // Of the 1000 bytes acknowledged only the 30 still open count. The balance ends at zero, where a
  // plain subtraction of unsigned numbers would wrap to a huge value.
  EXPECT_EQ(flow->owed_bytes(), 0u);
  EXPECT_EQ(rig.delivery->owed_bytes("s"), 0u);

  // A document that goes owes nothing any more.
  rig.page.finish_script();
  for (int i = 0; i < 3; ++i) flow->sent(50);
  // The earlier batch has been reported as finished, so this one is delivered at once and its 150
  // bytes are owed by the page when the document goes.
  rig.queue.push_rendered("session-event", {"4"}, OutputReceipt{"s", flow, 150});
  flow->taken(3);
  EXPECT_TRUE(flow->held());
  rig.delivery->page_gone();
  // Nobody is left to acknowledge those bytes. Without giving them back here the reader would stay
  // held for good.
  EXPECT_FALSE(flow->held());
  EXPECT_EQ(flow->owed_bytes(), 0u);
}

TEST(EventBatches, ListenersPerEvent) {
  EventListeners listeners;
  listeners.listen("session-event", 1);
  listeners.listen("session-event", 2);
  EXPECT_TRUE(listeners.has_listener("session-event"));
  // The number alone is not enough: 1 is registered, but for another event, so nothing is removed
  // and the answer is false.
  EXPECT_FALSE(listeners.unlisten("transfer-event", 1));
  EXPECT_TRUE(listeners.unlisten("session-event", 1));
  // One of two listeners is gone, and the event counts as listened to until the last one leaves.
  EXPECT_TRUE(listeners.has_listener("session-event"));
  EXPECT_TRUE(listeners.unlisten("session-event", 2));
  EXPECT_FALSE(listeners.has_listener("session-event"));
  listeners.listen("app-close-requested", 3);
  listeners.clear();
  EXPECT_FALSE(listeners.has_listener("app-close-requested"));
}

}  // namespace
}  // namespace velkanter::app
