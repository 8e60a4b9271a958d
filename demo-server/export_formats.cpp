/*
 * Writes a mesh as binary STL, ASCII STL or a 3MF package, building the whole file in memory as a
 * string. parse_export_format turns the request's text into the enum, export_file picks the writer
 * from it, and file_extension gives the matching ending. The two STL writers repeat the corner
 * coordinates for every triangle, while the 3MF model lists vertices once and refers to them by
 * index.
 */
#include "export_formats.h"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "zip_writer.h"

namespace qorv::demo {
namespace {

// STL stores 32-bit floats, so the double is narrowed first; memcpy then takes its bytes without
// breaking the aliasing rules.
void put_float(std::string& out, double value) {
  float f = static_cast<float>(value);
  char bytes[4];
  std::memcpy(bytes, &f, 4);  // x86-64 is little-endian, as STL is
  out.append(bytes, 4);
}

// The size is 84 + 50 * triangles: an 80-byte header, a 4-byte count, then 12 floats and 2 extra
// bytes per triangle. A mesh of 12 triangles gives 684 bytes.
std::string binary_stl(const Mesh& mesh, std::string_view name) {
  std::string out(80, ' ');
  // The header must be exactly 80 bytes, or everything after it shifts. The fixed text takes 19,
  // so 61 are left for the name, and shorter headers stay padded with spaces.
  auto header = fmt::format("Quorvane demo part {}", name).substr(0, 80);
  out.replace(0, header.size(), header);
  auto count = static_cast<std::uint32_t>(mesh.triangles.size());
  // Lowest byte first: 300 triangles are written as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((count >> (8 * i)) & 0xFF));
  for (const auto& t : mesh.triangles) {
    for (double c : triangle_normal(mesh, t)) put_float(out, c);
    for (unsigned v : t)
      for (double c : mesh.vertices[v]) put_float(out, c);
    out.append(2, '\0');  // attribute byte count
  }
  return out;
}

// The name must be the same after "solid" and "endsolid". The {:e} format writes 20 as
// 2.000000e+01, so values are rounded to seven significant digits.
std::string ascii_stl(const Mesh& mesh, std::string_view name) {
  std::string out = fmt::format("solid {}\n", name);
  for (const auto& t : mesh.triangles) {
    auto n = triangle_normal(mesh, t);
    out += fmt::format("  facet normal {:e} {:e} {:e}\n    outer loop\n", n[0], n[1], n[2]);
    for (unsigned v : t) {
      const auto& p = mesh.vertices[v];
      out += fmt::format("      vertex {:e} {:e} {:e}\n", p[0], p[1], p[2]);
    }
    out += "    endloop\n  endfacet\n";
  }
  out += fmt::format("endsolid {}\n", name);
  return out;
}

std::string model_xml(const Mesh& mesh) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<model unit=\"millimeter\" xml:lang=\"en-US\" "
      "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n"
      " <resources>\n  <object id=\"1\" type=\"model\">\n   <mesh>\n    <vertices>\n";
  // Triangles refer to vertices by position, counted from 0, so this loop must keep the mesh's
  // order. The plain {} format writes the shortest digits that read back as the same value.
  for (const auto& p : mesh.vertices)
    out += fmt::format("     <vertex x=\"{}\" y=\"{}\" z=\"{}\"/>\n", p[0], p[1], p[2]);
  out += "    </vertices>\n    <triangles>\n";
  for (const auto& t : mesh.triangles)
    out += fmt::format("     <triangle v1=\"{}\" v2=\"{}\" v3=\"{}\"/>\n", t[0], t[1], t[2]);
  out += "    </triangles>\n   </mesh>\n  </object>\n </resources>\n <build>\n  <item objectid=\"1\"/>\n </build>\n</model>\n";
  return out;
}

// The three entries depend on each other: the relationship's target has to name the path of the
// model entry, and the content types have to cover both extensions used, "rels" and "model".
std::string three_mf(const Mesh& mesh) {
  return stored_zip({
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"model\" ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/>"
       "</Types>\n"},
      {"_rels/.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Target=\"/3D/3dmodel.model\" Id=\"rel0\" "
       "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>"
       "</Relationships>\n"},
      {"3D/3dmodel.model", model_xml(mesh)},
  });
}

}  // namespace

// Leaves out unchanged when the text is unknown. Matching is exact, so "STL" is refused.
bool parse_export_format(std::string_view text, ExportFormat& out) {
  if (text == "stl") out = ExportFormat::stl_binary;
  else if (text == "stl-ascii") out = ExportFormat::stl_ascii;
  else if (text == "3mf") out = ExportFormat::three_mf;
  else return false;
  return true;
}

std::string_view file_extension(ExportFormat format) {
  return format == ExportFormat::three_mf ? "3mf" : "stl";
}

// The name appears only in the STL forms; the 3MF package does not contain it.
std::string export_file(const Mesh& mesh, ExportFormat format, std::string_view name) {
  switch (format) {
    case ExportFormat::stl_binary: return binary_stl(mesh, name);
    case ExportFormat::stl_ascii: return ascii_stl(mesh, name);
    case ExportFormat::three_mf: return three_mf(mesh);
  }
  // Reached only by a value outside the enumerators, which gives an empty file.
  return {};
}

}  // namespace qorv::demo
