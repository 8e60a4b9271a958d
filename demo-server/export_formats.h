#pragma once

#include <string>
#include <string_view>

#include "model.h"

namespace qorv::demo {

enum class ExportFormat { stl_binary, stl_ascii, three_mf };

// "stl" (binary), "stl-ascii" or "3mf"; false for anything else.
bool parse_export_format(std::string_view text, ExportFormat& out);
std::string_view file_extension(ExportFormat format);

// The file's bytes for one part in the given format.
std::string export_file(const Mesh& mesh, ExportFormat format, std::string_view name);

}  // namespace qorv::demo
