#include "platform/colour_scheme.h"

#include <cstring>

#include <gio/gio.h>

namespace qorv::platform {
namespace {

// The portal answers quickly when it runs; an absent portal must not hold up the window.
constexpr int portal_timeout_ms = 400;

std::optional<bool> portal_prefers_dark() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return std::nullopt;
  std::optional<bool> answer;
  for (const char* method : {"ReadOne", "Read"}) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
        method, g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, portal_timeout_ms, nullptr, nullptr);
    if (!reply) continue;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // "Read" wraps the value in one more variant.
    while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
      GVariant* inner = g_variant_get_variant(value);
      g_variant_unref(value);
      value = inner;
    }
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) answer = g_variant_get_uint32(value) == 1;
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
    if (answer) break;
  }
  g_object_unref(bus);
  return answer;
}

std::optional<bool> gsettings_prefers_dark() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return std::nullopt;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema) return std::nullopt;
  std::optional<bool> answer;
  if (g_settings_schema_has_key(schema, "color-scheme")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    gchar* value = g_settings_get_string(settings, "color-scheme");
    answer = value && std::strcmp(value, "prefer-dark") == 0;
    g_free(value);
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return answer;
}

}  // namespace

std::optional<bool> system_prefers_dark() {
  if (auto portal = portal_prefers_dark()) return portal;
  return gsettings_prefers_dark();
}

}  // namespace qorv::platform
