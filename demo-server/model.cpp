/*
 * Turns a JSON description of a part into bounded dimensions and then into a closed triangle mesh.
 * read_part starts from the defaults, rejects wrong types and pulls sizes into range; build_mesh
 * picks a profile in the (y, z) plane and extrude sweeps it along x. build_mesh checks nothing
 * itself, so its parameters should have passed through read_part. triangle_normal relies on the
 * winding that extrude gives.
 */
#include "model.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace qorv::demo {
namespace {

constexpr double min_size = 1;
constexpr double max_size = 500;

// Extrudes a counter-clockwise profile in the (y, z) plane along x from 0 to `width`. The end caps
// are fans around `fan_center`, a vertex from which the whole profile is visible.
Mesh extrude(const std::vector<std::array<double, 2>>& profile, std::size_t fan_center, double width) {
  Mesh mesh;
  const auto n = static_cast<unsigned>(profile.size());
  // Profile point i becomes vertex i at x = 0 and vertex n + i at x = width; both cap lambdas
  // depend on this order. For the six-point L the inner corner is vertices 3 and 9.
  for (double x : {0.0, width})
    for (const auto& p : profile) mesh.vertices.push_back({x, p[0], p[1]});
  auto near_cap = [](unsigned i) { return i; };
  auto far_cap = [n](unsigned i) { return n + i; };
  const auto c = static_cast<unsigned>(fan_center);
  for (unsigned k = 0; k < n; ++k) {
    unsigned a = k, b = (k + 1) % n;
    // An edge that touches the fan centre would give a triangle without area. This skips two
    // edges, so the L gets 4 triangles per cap and the box 2.
    if (a == c || b == c) continue;
    mesh.triangles.push_back({far_cap(c), far_cap(a), far_cap(b)});     // faces +x
    mesh.triangles.push_back({near_cap(c), near_cap(b), near_cap(a)});  // faces -x
  }
  for (unsigned k = 0; k < n; ++k) {
    unsigned a = k, b = (k + 1) % n;
    // Each profile edge sweeps out a rectangle, split along the diagonal from near a to far b.
    // Both halves must keep this vertex order, or their normals would point inwards.
    mesh.triangles.push_back({near_cap(a), near_cap(b), far_cap(b)});
    mesh.triangles.push_back({near_cap(a), far_cap(b), far_cap(a)});
  }
  return mesh;
}

bool read_dimension(const nlohmann::json& model, const char* key, double& value, std::string& error) {
  auto it = model.find(key);
  // A missing key succeeds and leaves the default in `value`; an explicit null is not a number and
  // fails.
  if (it == model.end()) return true;
  if (!it->is_number() || !std::isfinite(it->get<double>())) {
    error = fmt::format("\"{}\" must be a number of millimetres.", key);
    return false;
  }
  value = it->get<double>();
  return true;
}

void clamp_noted(const char* key, double& value, double low, double high, std::vector<std::string>& notes) {
  double kept = std::clamp(value, low, high);
  if (kept != value) notes.push_back(fmt::format("{} {} mm became {} mm", key, value, kept));
  value = kept;
}

}  // namespace

bool read_part(const nlohmann::json& model, PartRequest& out, std::string& error) {
  // Clears what an earlier call left in `out`, so that old adjustments are not reported again.
  out = {};
  if (model.is_null()) return true;
  if (!model.is_object()) {
    error = "The model must be a JSON object.";
    return false;
  }
  auto& p = out.parameters;
  if (auto it = model.find("shape"); it != model.end()) {
    if (!it->is_string() || (*it != "bracket" && *it != "box")) {
      error = "\"shape\" must be \"bracket\" or \"box\".";
      return false;
    }
    p.shape = it->get<std::string>();
  }
  if (!read_dimension(model, "width", p.width, error) || !read_dimension(model, "depth", p.depth, error) ||
      !read_dimension(model, "height", p.height, error) ||
      !read_dimension(model, "thickness", p.thickness, error))
    return false;
  clamp_noted("width", p.width, min_size, max_size, out.adjustments);
  clamp_noted("depth", p.depth, min_size, max_size, out.adjustments);
  clamp_noted("height", p.height, min_size, max_size, out.adjustments);
  if (p.shape == "bracket") {
    // The wall must leave both legs of the L standing.
    double limit = std::min(p.depth, p.height) * 0.9;
    // The limit comes from the depth and height already clamped above, so this must stay after
    // them: 30 by 25 gives 22.5. The inner min keeps the lower bound from exceeding the upper,
    // which std::clamp requires.
    clamp_noted("thickness", p.thickness, std::min(0.2, limit), limit, out.adjustments);
  }
  return true;
}

Mesh build_mesh(const PartParameters& part) {
  const double d = part.depth, h = part.height, t = part.thickness;
  if (part.shape == "box") return extrude({{0, 0}, {d, 0}, {d, h}, {0, h}}, 0, part.width);
  // The L profile: a base leg along y and an upright leg along z; every point of it is visible
  // from the inner corner (t, t), index 3.
  return extrude({{0, 0}, {d, 0}, {d, t}, {t, t}, {t, h}, {0, h}}, 3, part.width);
}

std::array<double, 3> triangle_normal(const Mesh& mesh, const std::array<unsigned, 3>& triangle) {
  const auto& a = mesh.vertices[triangle[0]];
  const auto& b = mesh.vertices[triangle[1]];
  const auto& c = mesh.vertices[triangle[2]];
  std::array<double, 3> u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  std::array<double, 3> v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  std::array<double, 3> n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // A triangle without area keeps the zero vector instead of being divided by zero.
  if (length > 0)
    for (auto& x : n) x /= length;
  return n;
}

}  // namespace qorv::demo
