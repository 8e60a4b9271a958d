/*
 * Decides whether a request fits the stored choice, whether a path names a 3MF and whether a
 * slicer counts as Cura, with only the last touching the disk.
 */
#include "app/slicer/open_in_slicer.h"

#include <system_error>

#include "app/slicer/json_members.h"
#include "text.h"

namespace qorv {

namespace {

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters stay as they are.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

bool request_fits_choice(const nlohmann::ordered_json& request, const SlicerChoice& choice) {
  if (!is_string_equal(member(request, "format"), "3mf")) return false;
  const nlohmann::ordered_json* per_part = member(request, "perPart");
  // `perPart` must be present and false; its type is tested first because get<bool>() throws on
  // other types.
  if (per_part == nullptr || !per_part->is_boolean() || per_part->get<bool>()) return false;
  const nlohmann::ordered_json* three_mf = member(request, "threeMf");
  if (three_mf == nullptr || !is_string_equal(member(*three_mf, "target"), choice.target)) return false;
  const nlohmann::ordered_json* open_id = member(request, "openId");
  if (open_id == nullptr || !open_id->is_string()) return false;
  // A revision is a count: a negative number, a fraction or a number beyond 64 bits is no revision.
  return whole_number(member(request, "expectedRevision"), 0).has_value();
}

std::optional<std::filesystem::path> absolute_3mf_path(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  std::filesystem::path candidate(*path);
  // Case counts, and a bare dot name has no extension: "/tmp/a.3mf" passes, "/tmp/a.3MF" and
  // "/tmp/.3mf" do not.
  if (!candidate.is_absolute() || candidate.extension() != ".3mf") return std::nullopt;
  return candidate;
}

bool stem_is_cura(const std::filesystem::path& path) {
  // "Cura.AppImage" matches; "cura-5.AppImage" leaves "cura-5" and does not.
  return lower_ascii(lossy_utf8(path.stem().native())) == "cura";
}

bool is_cura(const SlicerChoice& choice) {
  if (choice.target == "cura" || stem_is_cura(choice.path)) return true;
  std::error_code error;
  // Catches a link such as "/usr/bin/slicer" to "/opt/cura"; a path that cannot be resolved counts
  // as not Cura.
  const std::filesystem::path canonical = std::filesystem::canonical(choice.path, error);
  return !error && stem_is_cura(canonical);
}

}  // namespace qorv
