#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "framework/app.h"

// Downloads that the page starts from the server's origin, saved by the program itself where
// the user chooses.
namespace qorv {

// The suggested file name of a download: the last segment of the URL's path, percent-decoded,
// its last piece after "/" and "\", trimmed; "export" when that leaves nothing.
std::string download_suggestion(std::string_view url);

// Fetches `url` (redirects followed, no proxy, no time-outs) and streams its body into a new
// file that replaces `target` only once it is complete. The user's message on failure; the
// target then keeps what it had and no temporary file remains. Blocks.
std::expected<void, std::string> download_to_file(const std::string& url, const std::filesystem::path& target);

// Asks where to save the download of `url` (the page of `window` started it), saves it there and
// shows an error dialog when that fails; nothing when the user cancels or the save succeeds.
// Blocks until done: run it on a thread of its own.
void save_download(framework::App app, framework::Window window, std::string url);

}  // namespace qorv
