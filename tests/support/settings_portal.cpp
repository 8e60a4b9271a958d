/*
 * Plays the desktop portal's settings service on the session bus, answering reads of the colour
 * scheme and announcing changes to it. The constructor connects, registers the object, claims the
 * portal's name and only then starts a thread that dispatches calls to on_call. If one of these
 * steps fails it returns early, serving() stays false, and the destructor undoes just what was set
 * up. The colour scheme is shared between that thread and the test's, so it is atomic.
 */
#include "support/settings_portal.h"

#include <atomic>
#include <cstring>
#include <thread>

#include <gio/gio.h>

namespace qorv::test {

namespace {

// GDBus checks incoming calls against this description before on_call runs, so the handler can
// count on two string arguments.
constexpr const char* portal_xml = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  </interface>
</node>)";
constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";

}  // namespace

// on_call receives a raw pointer to this struct, so it lives on the heap at a fixed address and
// must outlast the registration. knows_read_one needs no atomic because it is set before the
// thread starts.
struct SettingsPortal::State {
  std::atomic<std::uint32_t> colour_scheme{0};
  bool knows_read_one = true;
  GMainContext* context = nullptr;
  std::atomic<bool> stop{false};
  GDBusConnection* bus = nullptr;
  guint registration = 0;
  std::atomic<bool> serving{false};
  std::thread thread;
};

namespace {

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer data) {
  const auto* state = static_cast<const SettingsPortal::State*>(data);
  const gchar* name_space = nullptr;
  const gchar* key = nullptr;
  // "&s" borrows the strings from `parameters`; they must not be freed or used after the call.
  g_variant_get(parameters, "(&s&s)", &name_space, &key);
  if (std::strcmp(name_space, "org.freedesktop.appearance") != 0 || std::strcmp(key, "color-scheme") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "no such key");
    return;
  }
  // Answers like a portal without this method, which lets a test drive a client's fallback to
  // "Read".
  if (std::strcmp(method, "ReadOne") == 0 && !state->knows_read_one) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no ReadOne");
    return;
  }
  GVariant* value = g_variant_new_uint32(state->colour_scheme.load());
  // "Read" wraps the value in one more variant.
  if (std::strcmp(method, "Read") == 0) value = g_variant_new_variant(value);
  // The "(v)" adds one variant in both cases: for scheme 1, ReadOne answers (<uint32 1>,) and Read
  // answers (<<uint32 1>>,). The new values are floating, so each wrapper takes over the one
  // inside it.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

}  // namespace

SettingsPortal::SettingsPortal(std::uint32_t colour_scheme, bool knows_read_one) : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.colour_scheme = colour_scheme;
  state.knows_read_one = knows_read_one;
  state.context = g_main_context_new();
  // A connection of its own, so that the portal's name and calls are apart from the code under test.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // Without a session bus the object stays usable but idle, and the destructor has only the
  // context to release.
  if (address == nullptr) return;
  g_main_context_push_thread_default(state.context);
  state.bus = g_dbus_connection_new_for_address_sync(
      address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(portal_xml, nullptr);
  static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
  if (state.bus && node) {
    // Calls are dispatched in the context that is the thread default here: the portal's own.
    state.registration = g_dbus_connection_register_object(state.bus, portal_path, node->interfaces[0], &vtable,
                                                           &state, nullptr, nullptr);
  }
  // Pushing a context also acquires it for this thread, so it has to be popped here before the
  // portal's thread can take it over.
  g_main_context_pop_thread_default(state.context);
  if (node) g_dbus_node_info_unref(node);
  if (state.registration == 0) return;
  // The name is claimed after the object is registered, so a client that sees the name appear
  // finds the object already there.
  GVariant* owned = g_dbus_connection_call_sync(state.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", portal_name, 4u /* do not queue */),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!owned) return;
  guint32 reply = 0;
  g_variant_get(owned, "(u)", &reply);
  g_variant_unref(owned);
  // Any other reply means the name belongs to another connection, such as a real portal in the
  // session.
  if (reply != 1 /* primary owner */) return;
  // Each iteration blocks until there is something to dispatch, so the thread is idle between
  // calls.
  state.thread = std::thread([&state] {
    g_main_context_push_thread_default(state.context);
    while (!state.stop) g_main_context_iteration(state.context, TRUE);
    g_main_context_pop_thread_default(state.context);
  });
  state.serving = true;
}

SettingsPortal::~SettingsPortal() {
  State& state = *state_;
  if (state.bus) {
    // The name is given up while the thread still runs, so calls that arrive before the release
    // can still be answered.
    GVariant* released = g_dbus_connection_call_sync(state.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus", "ReleaseName",
                                                     g_variant_new("(s)", portal_name), G_VARIANT_TYPE("(u)"),
                                                     G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (released) g_variant_unref(released);
  }
  if (state.thread.joinable()) {
    // The flag is set before the wake-up; the other way round, the loop could see it unset and
    // block again.
    state.stop = true;
    g_main_context_wakeup(state.context);
    state.thread.join();
  }
  // Reached only once the thread has ended, so no on_call is using the state while the object and
  // the connection go away.
  if (state.bus) {
    if (state.registration != 0) g_dbus_connection_unregister_object(state.bus, state.registration);
    g_dbus_connection_close_sync(state.bus, nullptr, nullptr);
    g_object_unref(state.bus);
  }
  g_main_context_unref(state.context);
}

bool SettingsPortal::serving() const { return state_->serving; }

void SettingsPortal::change_colour_scheme(std::uint32_t colour_scheme) {
  State& state = *state_;
  // Stored before the signal goes out, so a client that reads the setting in response gets the new
  // value.
  state.colour_scheme = colour_scheme;
  if (!state.bus) return;
  // A null destination broadcasts the signal to every subscriber on the bus.
  g_dbus_connection_emit_signal(state.bus, nullptr, portal_path, settings_interface, "SettingChanged",
                                g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                              g_variant_new_uint32(colour_scheme)),
                                nullptr);
  // Waits until the signal has been written to the bus, so it is not left in a local queue when
  // this returns.
  g_dbus_connection_flush_sync(state.bus, nullptr, nullptr);
}

}  // namespace qorv::test
