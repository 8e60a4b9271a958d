#include "platform/colour_scheme.h"

#include <cstring>

#include <gio/gio.h>

namespace qorv::platform {
namespace {

// The portal answers quickly when it runs; an absent portal must not hold up the window.
constexpr int portal_timeout_ms = 400;

// The portal's answer, unwrapped from the one or two variants around it.
std::optional<bool> dark_from_reply(GVariant* reply) {
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  std::optional<bool> answer;
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) answer = g_variant_get_uint32(value) == 1;
  if (value) g_variant_unref(value);
  return answer;
}

std::optional<bool> portal_prefers_dark() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return std::nullopt;
  std::optional<bool> answer;
  // "ReadOne" since version 2 of the interface; older portals only know "Read". A portal that is
  // not running is not started for this.
  for (const char* method : {"ReadOne", "Read"}) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
        method, g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, portal_timeout_ms, nullptr, &error);
    if (reply) {
      answer = dark_from_reply(reply);
      g_variant_unref(reply);
      break;
    }
    const bool try_older = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    g_error_free(error);
    if (!try_older) break;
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
