#pragma once

#include <string>

namespace qorv {

// A message for the user, shown in the page when it can show it, otherwise as a native dialog.
struct Notice {
  std::string title;
  std::string body;  // paragraphs separated by a blank line ("\n\n")
  bool warning = false;  // true: must be read in a dialog, never only in the page
};

}  // namespace qorv
