#pragma once

#include <cstdint>
#include <memory>

namespace qorv::test {

// A desktop settings portal of the test's own on the session bus, serving on a connection and a
// thread of its own: it answers "ReadOne" (unless told it predates it) and "Read" for
// org.freedesktop.appearance color-scheme, and announces each change with "SettingChanged" as a
// desktop's portal does. Only one can own the portal's name on a bus at a time; the destructor
// gives the name up before it returns.
class SettingsPortal {
 public:
  // 0: no preference, 1: prefer dark, 2: prefer light.
  explicit SettingsPortal(std::uint32_t colour_scheme, bool knows_read_one = true);
  ~SettingsPortal();
  SettingsPortal(const SettingsPortal&) = delete;
  SettingsPortal& operator=(const SettingsPortal&) = delete;

  // True once the portal owns its name and answers.
  bool serving() const;
  // Stores the new value and emits SettingChanged with it.
  void change_colour_scheme(std::uint32_t colour_scheme);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace qorv::test
