#pragma once

#include <string>

#include "platform/sys_error.h"

namespace qorv {

// A failure of an update download or staging. Callers tell apart a download that failed its
// size or digest check, an installed app that changed, and everything else.
struct UpdateError {
  enum class Kind { InvalidData, ResourceBusy, AlreadyExists, Interrupted, Other };

  Kind kind = Kind::Other;
  std::string text;

  static UpdateError other(std::string text) { return {Kind::Other, std::move(text)}; }
  // A system error keeps the system's text; only "exists" and "interrupted" have kinds of their own.
  static UpdateError from_sys(platform::SysError error);
};

// The text of a download whose transfer is no longer current.
std::string cancelled_error();

}  // namespace qorv
