#pragma once

#include <array>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qorv::demo {

// A closed triangle mesh with shared vertices (millimetres); triangles wind counter-clockwise
// seen from outside.
struct Mesh {
  std::vector<std::array<double, 3>> vertices;
  std::vector<std::array<unsigned, 3>> triangles;
};

// The parametric part the workspace models: an L-shaped bracket or a plain box.
struct PartParameters {
  std::string shape = "bracket";  // "bracket" or "box"
  double width = 40;              // along x
  double depth = 30;              // along y
  double height = 25;             // along z
  double thickness = 4;           // the bracket's wall (ignored for a box)
};

struct PartRequest {
  PartParameters parameters;
  // Values that were out of range and were brought into it; empty when none was.
  std::vector<std::string> adjustments;
};

// Reads the parameters from a JSON object (missing keys keep their defaults). Dimensions are
// kept between 1 and 500 mm and the wall thinner than the smaller leg; each change is noted.
// Fails with a message for a value of the wrong type or an unknown shape.
bool read_part(const nlohmann::json& model, PartRequest& out, std::string& error);

Mesh build_mesh(const PartParameters& part);

// The outward unit normal of one triangle.
std::array<double, 3> triangle_normal(const Mesh& mesh, const std::array<unsigned, 3>& triangle);

}  // namespace qorv::demo
