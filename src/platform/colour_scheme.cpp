#include "platform/colour_scheme.h"

#include <cstring>

#include <gio/gio.h>

namespace qorv::platform {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance_namespace = "org.freedesktop.appearance";
constexpr const char* colour_scheme_key = "color-scheme";
constexpr const char* interface_schema = "org.gnome.desktop.interface";

// The portal answers quickly when it runs; an absent portal must not hold up the window.
constexpr int portal_timeout_ms = 400;

// A portal value, unwrapped from the variants around it: 1 means prefer dark; 0 (no preference)
// and 2 (prefer light) do not.
std::optional<bool> dark_from_value(GVariant* value) {
  g_variant_ref(value);
  while (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  std::optional<bool> answer;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) answer = g_variant_get_uint32(value) == 1;
  g_variant_unref(value);
  return answer;
}

std::optional<bool> portal_prefers_dark(GDBusConnection* bus) {
  std::optional<bool> answer;
  // "ReadOne" since version 2 of the interface; older portals only know "Read". A portal that is
  // not running is not started for this.
  for (const char* method : {"ReadOne", "Read"}) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, portal_name, portal_path, settings_interface, method,
        g_variant_new("(ss)", appearance_namespace, colour_scheme_key), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, portal_timeout_ms, nullptr, &error);
    if (reply) {
      GVariant* value = g_variant_get_child_value(reply, 0);
      answer = dark_from_value(value);
      g_variant_unref(value);
      g_variant_unref(reply);
      break;
    }
    const bool try_older = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    g_error_free(error);
    if (!try_older) break;
  }
  return answer;
}

// The desktop interface settings, when their schema is installed and has the key.
GSettings* interface_settings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, interface_schema, TRUE);
  if (!schema) return nullptr;
  GSettings* settings = nullptr;
  if (g_settings_schema_has_key(schema, colour_scheme_key)) settings = g_settings_new_full(schema, nullptr, nullptr);
  g_settings_schema_unref(schema);
  return settings;
}

bool settings_prefer_dark(GSettings* settings) {
  gchar* value = g_settings_get_string(settings, colour_scheme_key);
  const bool dark = value && std::strcmp(value, "prefer-dark") == 0;
  g_free(value);
  return dark;
}

}  // namespace

std::optional<bool> system_prefers_dark() {
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    auto answer = portal_prefers_dark(bus);
    g_object_unref(bus);
    if (answer) return answer;
  }
  GSettings* settings = interface_settings();
  if (!settings) return std::nullopt;
  const bool dark = settings_prefer_dark(settings);
  g_object_unref(settings);
  return dark;
}

struct ColourSchemeWatch::State {
  std::function<void(bool)> on_change;
  std::optional<bool> prefers_dark;
  // Once the portal has answered, it alone decides: the GSettings key is what a desktop without
  // a portal offers.
  bool portal_answered = false;
  GDBusConnection* bus = nullptr;
  guint portal_subscription = 0;
  GSettings* settings = nullptr;
  gulong settings_handler = 0;

  void report(bool dark) {
    const bool changed = prefers_dark != dark;
    prefers_dark = dark;
    if (changed && on_change) on_change(dark);
  }
};

namespace {

void on_portal_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* parameters, gpointer data) {
  auto* state = static_cast<ColourSchemeWatch::State*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* name_space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&s@v)", &name_space, &key, &value);
  if (std::strcmp(name_space, appearance_namespace) == 0 && std::strcmp(key, colour_scheme_key) == 0) {
    if (auto dark = dark_from_value(value)) {
      state->portal_answered = true;
      state->report(*dark);
    }
  }
  g_variant_unref(value);
}

void on_settings_changed(GSettings* settings, const gchar*, gpointer data) {
  auto* state = static_cast<ColourSchemeWatch::State*>(data);
  if (state->portal_answered) return;
  state->report(settings_prefer_dark(settings));
}

}  // namespace

ColourSchemeWatch::ColourSchemeWatch(std::function<void(bool)> on_change) : state_(std::make_unique<State>()) {
  State& state = *state_;
  // Subscribed before reading, so that no change falls between the read and the subscription.
  state.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (state.bus) {
    state.portal_subscription = g_dbus_connection_signal_subscribe(
        state.bus, portal_name, settings_interface, "SettingChanged", portal_path, appearance_namespace,
        G_DBUS_SIGNAL_FLAGS_NONE, on_portal_setting_changed, &state, nullptr);
    state.prefers_dark = portal_prefers_dark(state.bus);
    state.portal_answered = state.prefers_dark.has_value();
  }
  state.settings = interface_settings();
  if (state.settings) {
    state.settings_handler =
        g_signal_connect(state.settings, "changed::color-scheme", G_CALLBACK(on_settings_changed), &state);
    // Reading the key also makes a settings backend send its changes.
    const bool dark = settings_prefer_dark(state.settings);
    if (!state.portal_answered) state.prefers_dark = dark;
  }
  state.on_change = std::move(on_change);
}

ColourSchemeWatch::~ColourSchemeWatch() {
  State& state = *state_;
  if (state.settings) {
    g_signal_handler_disconnect(state.settings, state.settings_handler);
    g_object_unref(state.settings);
  }
  if (state.bus) {
    if (state.portal_subscription != 0) g_dbus_connection_signal_unsubscribe(state.bus, state.portal_subscription);
    g_object_unref(state.bus);
  }
}

std::optional<bool> ColourSchemeWatch::prefers_dark() const { return state_->prefers_dark; }

}  // namespace qorv::platform
