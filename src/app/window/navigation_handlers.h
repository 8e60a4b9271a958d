#pragma once

#include <memory>
#include <string>

#include "app/shared_state.h"

namespace qorv::framework {
class App;
class Window;
}

// The main window's handlers: which top-level navigations load, new windows (never), downloads.
// They run on the event loop's thread.
namespace qorv {

// Allows the start page before the server is known and the server's origin afterwards. Anything
// else opens outside and is refused.
bool on_navigation(framework::App& app, const ServerOrigin* server_origin, const std::string& url);

// Opens the URL outside; no second window is ever made.
void on_new_window(framework::App& app, const std::string& url);

// Cancels every download in the web view: one from the server's origin is saved by the program
// (where the user chooses), one from another origin opens outside.
bool on_download(framework::App& app, const ServerOrigin* server_origin, framework::Window& window,
                 const std::string& url);

// Hands a web or e-mail link to the default application; a failure shows an error dialog.
// Start page URLs and other schemes are ignored. Does not wait for the opened application.
void open_external_link(framework::App& app, const std::string& url);

}  // namespace qorv
