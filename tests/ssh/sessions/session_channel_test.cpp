// The pieces between a session and the page that need no server: the
// broadcast channel, the event texts, the forwarder, the asynchronous lock
// and the look-up of server-opened channels.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/runtime.hpp"
#include "forwarding/forward_commands.hpp"
#include "sessions/remote_forward_registry.hpp"
#include "core/async_slot.hpp"
#include "sessions/session_channel.hpp"
#include "app/session_commands.hpp"
#include "sessions/session_events.hpp"
#include "sessions/terminal_session.hpp"
#include "ssh/session_test_support.hpp"
#include "store/workbench.hpp"

namespace velkanter::ssh_testing {
namespace {

using namespace sessions;

// Makes a message of session "s" whose data is just the number, so that a test can tell by value
// which items were kept, dropped or reordered. The data is not base64 here, which does no harm
// because describe() prints it undecoded.
OutputMessage output(int n) { return OutputMessage{"s", std::to_string(n)}; }

// Flattens the result of a receive into one string to compare. An empty optional means the channel
// is open but has no item waiting, and "closed" is what remains once an item and a miss are ruled
// out. A plain Received from receive() converts to the optional, so both ways of receiving share
// this helper.
std::string describe(const std::optional<Received>& received) {
  if (!received) return "nothing";
  // The alternative holds a handle to the message, not the message itself, hence the second
  // dereference before the message's own variant is examined.
  if (const auto* item = std::get_if<SharedMessage>(&*received)) {
    if (const auto* out = std::get_if<OutputMessage>(&**item)) return "output " + out->data;
    return "status";
  }
  if (const auto* missed = std::get_if<MissedMessages>(&*received)) return "missed " + std::to_string(missed->count);
  return "closed";
}

TEST(SessionChannel, KeepsOrderDropsWhatNobodyHearsAndReportsLag) {
  SessionSender sender = SessionSender::open_channel();
  sender.publish(output(0));  // nobody listens: gone
  SessionReceiver early = sender.subscribe();
  EXPECT_EQ(describe(early.try_receive()), "nothing");
  for (int n = 1; n <= 3; ++n) sender.publish(output(n));
  // A receiver starts at the next item published after it subscribed, so `late` never sees 1 to 3
  // and its first item is 4.
  SessionReceiver late = sender.subscribe();
  sender.publish(output(4));
  EXPECT_EQ(describe(early.try_receive()), "output 1");
  EXPECT_EQ(describe(late.try_receive()), "output 4");
  EXPECT_EQ(describe(late.try_receive()), "nothing");

  // `early` has read item 1; items 2..516 make 515 unread, 3 past what is kept.
  for (int n = 5; n <= 516; ++n) sender.publish(output(n));
  // After item 516 the 512 kept items are 5 to 516, so 2, 3 and 4 are gone for `early`. The loss
  // is reported once, as a count, and moves the receiver to the oldest item kept, which is why 5
  // follows.
  EXPECT_EQ(describe(early.try_receive()), "missed 3");
  EXPECT_EQ(describe(early.try_receive()), "output 5");
  // `late` is exactly 512 behind: nothing lost.
  EXPECT_EQ(describe(late.try_receive()), "output 5");

  // The end comes after what was kept has been read.
  SessionSender copy = sender;
  // Two handles to the sending side exist at this point. Both are replaced by empty ones before
  // "closed" is expected, as a remaining sender could still publish.
  sender = SessionSender();
  EXPECT_EQ(describe(late.try_receive()), "output 6");
  copy = SessionSender();
  // 510 items are left to read. ASSERT stops at the first wrong one instead of reporting every
  // later item as well.
  for (int n = 7; n <= 516; ++n) ASSERT_EQ(describe(late.try_receive()), "output " + std::to_string(n));
  EXPECT_EQ(describe(late.try_receive()), "closed");
}

TEST(SessionChannel, AWaitingReceiverWakesForItemsAndForTheEnd) {
  AsyncRuntime runtime(2);
  SessionSender sender = SessionSender::open_channel();
  SessionReceiver receiver = sender.subscribe();
  // run_on blocks until the coroutine has its result, so it gets a thread of its own while the
  // test thread publishes. The receiver is passed as a parameter because the coroutine frame keeps
  // parameters, whereas captures would stay in the lambda object.
  auto collected = std::async(std::launch::async, [&] {
    return run_on(runtime, [](SessionReceiver receiver) -> asio::awaitable<std::string> {
      std::string seen;
      for (;;) {
        Received next = co_await receiver.receive();
        seen += describe(next) + ";";
        if (std::holds_alternative<ChannelClosed>(next)) co_return seen;
      }
    }(std::move(receiver)));
  });
  // Gives the receiver time to be suspended in receive(). Without the pauses the items could
  // already be queued when it looks, and no wake-up would be exercised, though the expected text
  // would be the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  sender.publish(output(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  publish_session_status(sender, "s", SessionStatus::Closed, std::string("bye"));
  sender = SessionSender();
  EXPECT_EQ(collected.get(), "output 1;status;closed;");
}

// Compares dumped text, not JSON values, so that the order of the members counts too. A status
// without a message still carries the member, as null.
TEST(SessionEvents, PayloadsKeepTheirMemberOrder) {
  EXPECT_EQ(session_event_payload(StatusMessage{"id-1", SessionStatus::Connected, std::nullopt}).dump(),
            R"({"kind":"status","session_id":"id-1","status":"connected","message":null})");
  EXPECT_EQ(session_event_payload(StatusMessage{"id-1", SessionStatus::Closed, "远端会话已关闭"}).dump(),
            R"({"kind":"status","session_id":"id-1","status":"closed","message":"远端会话已关闭"})");
  EXPECT_EQ(session_event_payload(OutputMessage{"id-\"2", ""}).dump(),
            R"({"kind":"output","session_id":"id-\"2","data":""})");
  // session_event_text must yield the same form as the dumped payload, escapes included: the real
  // line feed in "a\nb" comes out as a backslash and an n.
  EXPECT_EQ(session_event_text(StatusMessage{"id-1", SessionStatus::Closed, "a\nb"}),
            R"({"kind":"status","session_id":"id-1","status":"closed","message":"a\nb"})");
  EXPECT_EQ(session_event_text(OutputMessage{"local-1", "5L0="}),
            R"({"kind":"output","session_id":"local-1","data":"5L0="})");
  // The bytes a page acknowledges are the decoded ones.
  for (const auto& [text, size] : std::vector<std::pair<std::string, std::size_t>>{
           {"", 0}, {"5L0=", 2}, {"YQ==", 1}, {"YWJj", 3}, {"YWJjZA==", 4}}) {
    // Four base64 characters stand for three bytes, less one for each "=": "YWJjZA==" gives 6 - 2
    // = 4 and "5L0=" gives 3 - 1 = 2.
    EXPECT_EQ(base64_decoded_size(text), size) << text;
  }
}

TEST(SessionEvents, LocalTerminalSinksGoThroughTheForwarder) {
  // Declared outside the inner scope because the sinks emit to it from the runtime's threads. The
  // runtime has ended by the time the events are examined.
  HeadlessAppHandle handle;
  {
    AsyncRuntime runtime(2);
    auto sinks = forwarded_terminal_sinks(runtime, handle);
    auto sink = sinks("local-1");
    sink->publish_status(TerminalStatus::Connected, std::nullopt);
    // The explicit length passes exactly the bytes e4 bd, the start of a three-byte UTF-8
    // character. They must arrive as "5L0=", neither held back nor replaced.
    sink->publish_output(std::string_view("\xe4\xbd", 2));  // half a character, carried as it is
    sink->publish_status(TerminalStatus::Closed, std::nullopt);
    // Delivery happens on other threads, so the test waits for it. ASSERT matters here: with fewer
    // than three events the indexing below would run out of range.
    ASSERT_TRUE(eventually([&] { return handle.events().size() == 3; }));
  }
  const auto events = handle.events();
  EXPECT_EQ(events[0].payload["status"], "connected");
  EXPECT_EQ(events[1].payload.dump(), R"({"kind":"output","session_id":"local-1","data":"5L0="})");
  EXPECT_EQ(events[2].payload["status"], "closed");
}

// What the forwarder hands the shell, call by call.
class LotRecorder final : public AppHandle {
 public:
  void request_exit(int) override {}
  bool has_main_window() const override { return false; }
  void hide_main_window() override {}
  void show_main_window() override {}
  void emit(std::string_view, json::Json) override {}
  // A receipt with a flow marks a lot whose bytes have to be acknowledged. Such a lot is recorded
  // with its byte count, any other as "plain", followed by the kind of each payload in order.
  void emit_rendered(std::string_view, std::vector<std::string> payloads, OutputReceipt receipt) override {
    std::string lot = receipt.flow ? "output " + std::to_string(receipt.bytes) + ":" : "plain:";
    for (const std::string& payload : payloads) lot += " " + json::Json::parse(payload)["kind"].get<std::string>();
    lots.push_back(lot);
  }
  // Has no lock, so it may be read only once run_on has returned and the forwarder is finished.
  std::vector<std::string> lots;
};

TEST(SessionEvents, AStatusLeavesTheForwarderOnItsOwnBetweenLotsOfOutput) {
  AsyncRuntime runtime(2);
  LotRecorder recorder;
  auto flow = std::make_shared<OutputFlow>();
  // The sender is local to this lambda, so the channel has already ended when the forwarder
  // starts. The forwarder can therefore drain the four messages and return; with a sender still
  // alive, run_on would go on waiting.
  SessionReceiver receiver = [&] {
    SessionSender sender = SessionSender::open_channel();
    SessionReceiver subscribed = sender.subscribe();
    // All ready before the forwarder looks, so that they come as one lot.
    sender.publish(OutputMessage{"s", "YQ=="});
    sender.publish(OutputMessage{"s", "YWJj"});
    sender.publish(StatusMessage{"s", SessionStatus::Closed, "gone"});
    sender.publish(OutputMessage{"s", "YWI="});
    return subscribed;
  }();
  run_on(runtime, [](LotRecorder& recorder, SessionReceiver receiver,
                     std::shared_ptr<OutputFlow> flow) -> asio::awaitable<bool> {
    co_await forward_session_events(recorder, std::move(receiver), "s", std::move(flow));
    co_return true;
  }(recorder, std::move(receiver), flow));
  // "YQ==" and "YWJj" decode to 1 + 3 = 4 bytes and share a lot. The status splits the output, so
  // the 2 bytes of "YWI=" form a lot of their own after it.
  EXPECT_EQ(recorder.lots, (std::vector<std::string>{"output 4: output output", "plain: status", "output 2: output"}));
}

TEST(AsyncMutex, ServesWaitersInTheOrderTheyAsked) {
  AsyncRuntime runtime(4);
  AsyncSlot<std::string> slot;
  auto order = run_on(runtime, [](AsyncSlot<std::string>& slot) -> asio::awaitable<std::string> {
    // Held while the five coroutines queue up, so none of them can append early. It has to be
    // given up before the futures are awaited, or they would never become ready.
    auto held = co_await slot.lock();
    auto executor = co_await asio::this_coro::executor;
    std::vector<std::future<void>> done;
    for (char c : std::string("abcde")) {
      done.push_back(asio::co_spawn(
          executor,
          [&slot, c]() -> asio::awaitable<void> {
            auto access = co_await slot.lock();
            *access += c;
          },
          asio::use_future));
      // Each has asked before the next one starts.
      asio::steady_timer pause(executor, std::chrono::milliseconds(20));
      co_await pause.async_wait(asio::use_awaitable);
    }
    *held += "-";
    { auto release = std::move(held); }
    for (auto& one : done) {
      // Polls with a timer instead of blocking in get(), which would take one of the runtime's
      // threads away from the coroutines being waited for.
      while (one.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        asio::steady_timer pause(executor, std::chrono::milliseconds(5));
        co_await pause.async_wait(asio::use_awaitable);
      }
    }
    auto last = co_await slot.lock();
    co_return *last;
  }(slot));
  EXPECT_EQ(order, "-abcde");
}

TEST(RemoteForwardRegistry, FindsAChannelsRuleInTheFixedOrderOfAddresses) {
  sessions::RemoteForwardRegistry registry;
  // The target port doubles as the rule's identity: 1 to 7 are each used once, which leaves 0 free
  // for "none".
  auto rule = [](std::uint16_t target_port) { return sessions::RemoteForwardTarget{"127.0.0.1", target_port}; };
  registry.insert("0.0.0.0", 8080, rule(1));
  registry.insert("127.0.0.1", 9000, rule(2));
  registry.insert("10.0.0.7", 80, rule(3));
  registry.insert("0.0.0.0", 80, rule(4));
  registry.insert("", 7000, rule(5));
  registry.insert("127.0.0.1", 7000, rule(6));
  registry.insert("", 7100, rule(7));

  struct Case {
    const char* address;
    // Wider than a rule's port on purpose. 65536 + 8080 = 73616 would become 8080 if cut to 16
    // bits, and would then wrongly match rule 1.
    std::uint32_t port;
    int target;  // 0: none
  } cases[] = {
      {"0.0.0.0", 8080, 1}, {"192.168.1.2", 8080, 1}, {"10.0.0.7", 9000, 2}, {"10.0.0.7", 80, 3},
      {"10.0.0.8", 80, 4},  {"10.0.0.7", 7000, 6},    {"10.0.0.7", 7100, 7}, {"10.0.0.7", 9001, 0},
      // A port past 16 bits names none of the rules, whatever its low bits.
      {"0.0.0.0", 65536 + 8080, 0}, {"192.168.1.2", 0x70000 + 8080, 0}, {"10.0.0.7", 0xffffffffu, 0},
  };
  for (const Case& c : cases) {
    auto found = registry.find_for_channel(c.address, c.port);
    EXPECT_EQ(found ? found->target_port : 0, c.target) << c.address << ":" << c.port;
  }
  // A copy shares the rule's counters.
  auto copy = registry.find_for_channel("0.0.0.0", 8080);
  copy->counters->bytes_sent += 5;
  EXPECT_EQ(registry.find_for_channel("0.0.0.0", 8080)->counters->bytes_sent.load(), 5u);
  registry.remove("0.0.0.0", 8080);
  EXPECT_FALSE(registry.find_for_channel("0.0.0.0", 8080));
}

TEST(ForwardManager, StoppingASessionsForwardsLeavesThemListedAndInactive) {
  AsyncRuntime runtime(2);
  sessions::SessionRegistry sessions;
  forwarding::ForwardManager manager;
  auto rule = [](const char* id, const char* session, bool active) {
    auto made = std::make_shared<forwarding::ForwardRule>();
    made->id = id;
    made->session_id = session;
    made->active = active;
    return made;
  };
  manager.insert(rule("r1", "s1", true));
  manager.insert(rule("r2", "s1", false));
  manager.insert(rule("r3", "s2", true));
  // The session registry is empty, so this also shows that the rules are stopped when the session
  // itself is not registered. r2 was inactive before and stays so, and r3 belongs to another
  // session.
  run_on(runtime, forwarding::stop_session_forwards(manager, sessions, "s1"));
  std::string seen;
  for (const auto& listed : manager.list(std::nullopt)) seen += listed.id + (listed.active ? "+" : "-");
  EXPECT_EQ(seen, "r1-r2-r3+");
}

TEST(ConnectTimeout, TheArgumentThenTheProfilesMetadataThenTheSetting) {
  SessionHarness harness;
  app::AppState& state = harness.state();
  const std::string profile = "00000000-0000-4000-8000-000000000001";
  EXPECT_EQ(app::choose_connect_timeout(state, profile, std::nullopt), 15u);  // no workbench.json

  store::WorkbenchState workbench = store::default_workbench_state();
  workbench.settings.connect_timeout_secs = 40;
  workbench.connection_meta[profile].connect_timeout_secs = 60;
  // Metadata that exists but holds no timeout must fall through to the general setting, which is
  // why "other" gets 40 below.
  workbench.connection_meta["other"].connect_timeout_secs = std::nullopt;
  ASSERT_TRUE(store::write_workbench(state.workbench_path, workbench));
  EXPECT_EQ(app::choose_connect_timeout(state, profile, 30), 30u);
  // Zero is a given argument, not an absent one, and is returned as it is. Raising it to a usable
  // value is left to clamp_connect_timeout, whose range is 3 to 120.
  EXPECT_EQ(app::choose_connect_timeout(state, profile, 0), 0u);
  EXPECT_EQ(app::choose_connect_timeout(state, profile, std::nullopt), 60u);
  EXPECT_EQ(app::choose_connect_timeout(state, "other", std::nullopt), 40u);

  // A workbench file that cannot be parsed counts like a missing one: the default of 15 applies
  // and no error is raised.
  write_text(state.workbench_path, "{ not json");
  EXPECT_EQ(app::choose_connect_timeout(state, profile, std::nullopt), 15u);

  EXPECT_EQ(clamp_connect_timeout(0), 3u);
  EXPECT_EQ(clamp_connect_timeout(2), 3u);
  EXPECT_EQ(clamp_connect_timeout(30), 30u);
  EXPECT_EQ(clamp_connect_timeout(500), 120u);
}

}  // namespace
}  // namespace velkanter::ssh_testing
