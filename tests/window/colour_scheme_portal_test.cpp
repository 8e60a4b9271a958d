// The system's colour preference read from a settings portal on the session bus. A small portal
// of the test's own answers on the test session's bus, in a child process per case (the portal's
// bus name is one per bus).
#include "platform/colour_scheme.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace qorv {
namespace {

constexpr const char* settings_interface = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  </interface>
</node>)";

struct FakePortal {
  guint32 scheme = 0;
  bool knows_read_one = true;  // portals before version 2 answer only "Read"
};

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer data) {
  const auto* portal = static_cast<const FakePortal*>(data);
  const gchar* name_space = nullptr;
  const gchar* key = nullptr;
  g_variant_get(parameters, "(&s&s)", &name_space, &key);
  if (std::strcmp(name_space, "org.freedesktop.appearance") != 0 || std::strcmp(key, "color-scheme") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "no such key");
    return;
  }
  if (std::strcmp(method, "ReadOne") == 0 && !portal->knows_read_one) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no ReadOne");
    return;
  }
  GVariant* value = g_variant_new_uint32(portal->scheme);
  if (std::strcmp(method, "Read") == 0) value = g_variant_new_variant(value);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

// Serves the portal on its own thread and main context, then asks for the preference: exits 1
// for dark, 0 for not dark, 2 without an answer, 3 when the portal could not be set up.
[[noreturn]] void ask_fake_portal(FakePortal portal) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(settings_interface, nullptr);
  static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
  if (!bus || !node ||
      g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable, &portal,
                                        nullptr, nullptr) == 0) {
    std::exit(3);
  }
  GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!owned) std::exit(3);
  g_variant_unref(owned);
  std::thread asker([] {
    const auto dark = platform::system_prefers_dark();
    std::exit(!dark ? 2 : *dark ? 1 : 0);
  });
  for (;;) g_main_context_iteration(context, TRUE);
}

TEST(ColourSchemePortal, AnswersOfThePortalDecide) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ask_fake_portal({1, true}), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(ask_fake_portal({2, true}), testing::ExitedWithCode(0), "");  // prefer light
  EXPECT_EXIT(ask_fake_portal({0, true}), testing::ExitedWithCode(0), "");  // no preference
  EXPECT_EXIT(ask_fake_portal({1, false}), testing::ExitedWithCode(1), "");  // an older portal
}

}  // namespace
}  // namespace qorv
