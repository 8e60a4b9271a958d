#pragma once

#include <expected>

#include "platform/sys_error.h"
#include "platform/unique_fd.h"

namespace qorv::platform {

// Both ends of a new pipe, each O_CLOEXEC.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};
std::expected<Pipe, SysError> make_pipe();

// "/dev/null" opened for reading and writing, O_CLOEXEC.
std::expected<UniqueFd, SysError> open_null_device();

}  // namespace qorv::platform
