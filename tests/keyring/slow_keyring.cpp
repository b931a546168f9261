// slow-keyring HOLD_MS COMMAND [ARG...]
//
// Runs COMMAND against a keyring that takes its time, as one does while its
// unlock prompt waits for the user. Inside with-keyring's session, it starts
// a private session bus of its own, takes the keyring's name
// ("org.freedesktop.secrets") there, and passes every call on to the real
// keyring on the outer bus. The answers to the calls that store or remove an
// item (CreateItem, Delete) are held back HOLD_MS milliseconds; all others
// pass at once. COMMAND sees only the private bus, and
// VELKANTER_SLOW_KEYRING_MS tells it the hold. The exit status is COMMAND's.

#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kKeyringName = "org.freedesktop.secrets";

struct Proxy {
  GDBusConnection* outer = nullptr;    // the real keyring's bus
  GDBusConnection* private_bus = nullptr;
  guint hold_ms = 0;
  GMainLoop* loop = nullptr;
  int exit_status = 1;
};

Proxy g_proxy;

bool is_held_back(GDBusMessage* call) {
  const char* member = g_dbus_message_get_member(call);
  return member != nullptr && (std::strcmp(member, "CreateItem") == 0 || std::strcmp(member, "Delete") == 0);
}

gboolean send_answer(gpointer data) {
  auto* answer = static_cast<GDBusMessage*>(data);
  g_dbus_connection_send_message(g_proxy.private_bus, answer, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(answer);
  return G_SOURCE_REMOVE;
}

struct PendingCall {
  GDBusMessage* call;  // as the client sent it on the private bus
};

void on_outer_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingCall*>(data);
  GError* error = nullptr;
  GDBusMessage* reply = g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, &error);
  GDBusMessage* answer = nullptr;
  if (reply != nullptr) {
    answer = g_dbus_message_copy(reply, nullptr);
    g_object_unref(reply);
    g_dbus_message_set_sender(answer, nullptr);
    g_dbus_message_set_destination(answer, g_dbus_message_get_sender(pending->call));
    g_dbus_message_set_reply_serial(answer, g_dbus_message_get_serial(pending->call));
  } else {
    answer = g_dbus_message_new_method_error_literal(pending->call, "org.freedesktop.DBus.Error.Failed",
                                                     error != nullptr ? error->message : "no answer");
    g_clear_error(&error);
  }
  if (is_held_back(pending->call)) {
    g_timeout_add(g_proxy.hold_ms, send_answer, answer);
  } else {
    send_answer(answer);
  }
  g_object_unref(pending->call);
  delete pending;
}

// On the main loop: the call goes on to the real keyring unchanged.
gboolean forward_call(gpointer data) {
  auto* call = static_cast<GDBusMessage*>(data);
  GDBusMessage* onward = g_dbus_message_copy(call, nullptr);
  g_dbus_message_set_sender(onward, nullptr);
  g_dbus_message_set_destination(onward, kKeyringName);
  const bool wants_reply = (g_dbus_message_get_flags(call) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) == 0;
  if (wants_reply) {
    g_dbus_connection_send_message_with_reply(g_proxy.outer, onward, G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1, nullptr,
                                              nullptr, on_outer_answer, new PendingCall{call});
  } else {
    g_dbus_connection_send_message(g_proxy.outer, onward, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(call);
  }
  g_object_unref(onward);
  return G_SOURCE_REMOVE;
}

// On GDBus's own thread: calls to the keyring's name are taken over here.
GDBusMessage* take_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  const char* interface = g_dbus_message_get_interface(message);
  if (interface != nullptr && std::strcmp(interface, "org.freedesktop.DBus.Peer") == 0) return message;
  g_idle_add(forward_call, message);  // the filter's reference moves on
  return nullptr;
}

// The private bus: a session bus daemon of its own, its address read from it.
std::string start_private_bus(GPid& daemon) {
  const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
  gint out = -1;
  GError* error = nullptr;
  if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                &daemon, nullptr, &out, nullptr, &error)) {
    std::fprintf(stderr, "slow-keyring: %s\n", error->message);
    std::exit(2);
  }
  std::string address;
  char c = 0;
  while (read(out, &c, 1) == 1 && c != '\n') address += c;
  close(out);
  return address;
}

bool take_keyring_name() {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      g_proxy.private_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", kKeyringName, 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, &error);
  if (reply == nullptr) {
    std::fprintf(stderr, "slow-keyring: %s\n", error->message);
    return false;
  }
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  return result == 1;  // PRIMARY_OWNER
}

void on_command_end(GPid, gint status, gpointer) {
  g_proxy.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  g_main_loop_quit(g_proxy.loop);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: slow-keyring HOLD_MS COMMAND [ARG...]\n", stderr);
    return 2;
  }
  g_proxy.hold_ms = static_cast<guint>(std::strtoul(argv[1], nullptr, 10));
  GError* error = nullptr;
  g_proxy.outer = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (g_proxy.outer == nullptr) {
    std::fprintf(stderr, "slow-keyring: no outer bus: %s\n", error->message);
    return 2;
  }
  GPid daemon = 0;
  const std::string address = start_private_bus(daemon);
  g_proxy.private_bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (g_proxy.private_bus == nullptr || !take_keyring_name()) {
    std::fprintf(stderr, "slow-keyring: private bus not usable\n");
    kill(daemon, SIGTERM);
    return 2;
  }
  g_dbus_connection_add_filter(g_proxy.private_bus, take_calls, nullptr, nullptr);

  std::vector<std::string> environment_text{"DBUS_SESSION_BUS_ADDRESS=" + address,
                                            "VELKANTER_SLOW_KEYRING_MS=" + std::string(argv[1])};
  gchar** environment = g_get_environ();
  for (const std::string& entry : environment_text) {
    const auto equals = entry.find('=');
    environment = g_environ_setenv(environment, entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, TRUE);
  }
  GPid command = 0;
  if (!g_spawn_async(nullptr, argv + 2, environment,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                              G_SPAWN_CHILD_INHERITS_STDIN),
                     nullptr, nullptr, &command, &error)) {
    std::fprintf(stderr, "slow-keyring: %s\n", error->message);
    kill(daemon, SIGTERM);
    return 2;
  }
  g_strfreev(environment);
  g_proxy.loop = g_main_loop_new(nullptr, FALSE);
  g_child_watch_add(command, on_command_end, nullptr);
  g_main_loop_run(g_proxy.loop);
  kill(daemon, SIGTERM);
  waitpid(daemon, nullptr, 0);
  return g_proxy.exit_status;
}
