#pragma once

#include <optional>
#include <string_view>

#include "app/notice.h"
#include "app/start_error.h"
#include "framework/app.h"

// The four ways the program tells the user something: a notice (in the page when it can, else a
// native dialog), an error dialog that does not wait, an error dialog that waits and then ends the
// application, and the system message box for failures before or after the event loop.
namespace qorv {

inline constexpr std::string_view product_name = "Quorvane";

// Sends the notice to the page as "qorv:notice" when `to_page` allows it and it is no warning;
// otherwise, or when the event cannot be sent, shows it as an information dialog titled with the
// notice's own title. Never waits. Any thread.
void send_notice(framework::App& app, const Notice& notice, bool to_page);

// An error dialog titled "Quorvane" over the main window (when there is one); does not wait.
// Any thread.
void show_message(framework::App& app, std::string_view message);

// Logs "error: {message}", shows an error dialog titled "Quorvane", waits until it is closed and
// then asks the application to exit with code 1. Any thread except the event loop's.
void show_fatal_error(framework::App& app, std::string_view message);

// The web-view window labelled "main", if it exists. Any thread.
std::optional<framework::Window> main_window(const framework::App& app);

// The same dialog, titled with the product name.
framework::MessageDialog dialog_title(framework::MessageDialog dialog);

}  // namespace qorv
