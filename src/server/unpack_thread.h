#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "channel.h"
#include "platform/unique_fd.h"

namespace qorv {

// The verified server copy in the copy folder ("cache/server" in the data folder).
struct ServerCopy {
  std::filesystem::path path;
  // The copy lies in the copy folder, so it may be verified and unpacked again once.
  bool cached = true;
  // The verified file, open with a shared lock, for as long as a server may run from it (the
  // records that carry it share it): the clean-up of every build removes only copies that no
  // program holds, so a running server's copy stays, as on systems that refuse to delete a
  // running program. None for a copy that is not verified here.
  std::shared_ptr<const platform::UniqueFd> hold;
};

using UnpackResult = std::expected<ServerCopy, std::string>;
using CopyFolderChannel = OnceChannel<std::filesystem::path>;

// The server-unpack thread: waits for the copy folder, then verifies or unpacks the copy.
struct UnpackThread {
  std::thread thread;
  std::shared_ptr<std::optional<UnpackResult>> result;
};

// Starts the server-unpack thread (a plain thread running ensure_server_copy).
UnpackThread start_unpack_thread(CopyFolderChannel::Receiver copy_folder);
// Waits without a time limit; "The Quorvane server could not be unpacked." when the thread
// ended abnormally (or was never started).
UnpackResult join_unpack_thread(UnpackThread& thread);

}  // namespace qorv
