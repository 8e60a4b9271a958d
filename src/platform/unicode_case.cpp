/*
 * Upper-cases text with GLib, passing the length because a string_view need not be
 * null-terminated.
 */
#include "platform/unicode_case.h"

#include <glib.h>

namespace qorv::platform {

std::string unicode_upper(std::string_view text) {
  gchar* upper = g_utf8_strup(text.data(), static_cast<gssize>(text.size()));
  std::string result(upper);
  g_free(upper);
  return result;
}

}  // namespace qorv::platform
