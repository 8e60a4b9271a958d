#pragma once

#include <span>
#include <string_view>

namespace qorv::demo {

// One file of the workspace page, compiled into the server from demo-server/page/.
struct PageFile {
  std::string_view name;
  std::string_view content;
};

std::span<const PageFile> page_files();

}  // namespace qorv::demo
