#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace qorv::framework {

struct AppShared;
struct WindowShared;

// A colour with 8-bit channels.
struct Color {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
};

// The window's own colour scheme; `system` follows the desktop's preference.
enum class Theme { system, light, dark };

// The primary monitor's work area in physical pixels and its scale factor.
struct MonitorInfo {
  double work_width = 0;
  double work_height = 0;
  double scale = 1;
};

// Files dragged onto a window from another application. Positions are within the window, in
// physical pixels. `paths` is filled only on a drop (an enter carries no paths).
struct DragEnter { double x = 0, y = 0; };
struct DragOver { double x = 0, y = 0; };
struct DragDrop { std::vector<std::filesystem::path> paths; double x = 0, y = 0; };
struct DragLeave {};
using WindowEvent = std::variant<DragEnter, DragOver, DragDrop, DragLeave>;

class Window;

// What a window is made with. Sizes are logical pixels.
struct WindowOptions {
  std::string label = "main";
  std::string url;                    // first address
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<std::pair<double, double>> min_size;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;            // false: no system title bar or frame
  bool center = false;
  Theme theme = Theme::system;
  std::optional<Color> background;    // for the window and its web view
  // Scripts run in the top-level frame before any page script, in this order.
  std::vector<std::string> init_scripts;
  // The web view's data (cookies, storage) and cache live here; empty: an ephemeral session.
  std::filesystem::path data_directory;
  // Navigations (link clicks, location changes, redirects): true allows. Absent: allow. WebKitGTK
  // asks for the loads of frames inside the page too, without saying which frame navigates.
  // Called on the main thread.
  std::function<bool(const std::string& url)> on_navigation;
  // A new document was committed in the top-level frame: its first bytes arrived and its scripts
  // have not run yet. A navigation that was refused, cancelled or became a download commits
  // none. Called on the main thread.
  std::function<void(const std::string& url)> on_page_committed;
  // Requests for a new window (window.open, target=_blank). No second window is ever made.
  // Called on the main thread.
  std::function<void(const std::string& url)> on_new_window;
  // A download the page started: true lets the web view save it, false cancels it before anything
  // is written. Absent: cancel. Called on the main thread.
  std::function<bool(Window& window, const std::string& url)> on_download;
};

// A handle of one web-view window; cheap to copy. Every method may be called from any thread:
// off the main thread the work is posted to the event loop and the call waits for it. After the
// window was closed or the loop ended, calls fail with a message (or do nothing where they return
// nothing).
class Window {
 public:
  // Made by `App::create_window` and `App::window`. Any thread.
  explicit Window(std::shared_ptr<WindowShared> shared);

  // The label it was made with. Any thread.
  const std::string& label() const;

  // Any thread.
  std::expected<void, std::string> show();
  std::expected<void, std::string> hide();
  std::expected<void, std::string> set_focus();
  std::expected<void, std::string> minimize();
  std::expected<void, std::string> unminimize();
  std::expected<void, std::string> maximize();
  std::expected<void, std::string> unmaximize();
  std::expected<void, std::string> toggle_maximize();
  std::expected<bool, std::string> is_maximized();
  std::expected<bool, std::string> is_visible();
  std::expected<bool, std::string> is_minimized();
  std::expected<void, std::string> set_title(const std::string& title);
  // `system` follows the desktop's preference as the application reports it
  // (`App::set_system_prefers_dark`). GTK 3 keeps one preference for all windows. Any thread.
  std::expected<void, std::string> set_theme(Theme theme);
  // Colour behind the page (alpha 0: transparent web view). Any thread.
  std::expected<void, std::string> set_background_color(Color color);
  // The window's own colour, which shows behind a transparent web view. Any thread.
  std::expected<void, std::string> set_window_background(Color color);
  // Holds `object` until the window is destroyed, and releases it then on the main thread; for
  // what serves the window, such as a watch of desktop settings. Fails (releasing `object`) when
  // the window is gone. Any thread.
  std::expected<void, std::string> keep_until_closed(std::shared_ptr<void> object);
  // Closes and destroys the window; the last window closed ends the loop with code 0. Any thread.
  std::expected<void, std::string> close();
  // Starts moving the window with the mouse button that is down on its page. Any thread.
  std::expected<void, std::string> start_dragging();

  // Loads `url` in the top-level frame (the navigation handler still decides). Any thread.
  std::expected<void, std::string> navigate(const std::string& url);
  // The current address of the top-level page. Any thread.
  std::expected<std::string, std::string> url();
  // Runs `script` in the page's own script world and returns its result as JSON (undefined and
  // values that cannot be serialised give null), or the script's error text. Any thread but the
  // main thread (it waits for the page).
  std::expected<nlohmann::json, std::string> eval(const std::string& script);
  // Sends event `event` with `payload` (its keys in their order) to this window's page
  // listeners. Fails when the window is gone. Any thread.
  std::expected<void, std::string> emit(const std::string& event, const nlohmann::ordered_json& payload);

  // For the framework's own use. Any thread.
  const std::shared_ptr<WindowShared>& shared() const { return shared_; }

 private:
  std::shared_ptr<WindowShared> shared_;
};

}  // namespace qorv::framework
