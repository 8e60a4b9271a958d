/*
 * Captures the X screen through ImageMagick and loads it as raw pixels, so that tests can compare
 * what was painted with expected colours. take_screenshot goes through a PPM file in a temporary
 * folder, and oklch_to_srgb computes the colour to pass to close_to. wait_until lets a test poll
 * until the screen has settled.
 */
#include "support/screenshot.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

#include "support/temp_dir.h"

namespace qorv::test {
namespace {

// Applies the sRGB transfer curve after clamping out-of-gamut values: linear 0.5 becomes about
// 0.735, which to_byte turns into 188.
double to_srgb_channel(double linear) {
  linear = std::clamp(linear, 0.0, 1.0);
  return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

int to_byte(double value) { return static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * 255)); }

}  // namespace

// Goes from polar to a/b coordinates, cubes the three cone responses, and mixes them into linear
// RGB. Each row of the last matrix sums to 1, so zero chroma gives a grey: lightness 0.5 cubes to
// 0.125 and ends as rgb(99, 99, 99).
Rgb oklch_to_srgb(double lightness, double chroma, double hue_degrees) {
  const double hue = hue_degrees * M_PI / 180;
  const double a = chroma * std::cos(hue);
  const double b = chroma * std::sin(hue);
  const double l = std::pow(lightness + 0.3963377774 * a + 0.2158037573 * b, 3);
  const double m = std::pow(lightness - 0.1055613458 * a - 0.0638541728 * b, 3);
  const double s = std::pow(lightness - 0.0894841775 * a - 1.2914855480 * b, 3);
  return {to_byte(to_srgb_channel(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s)),
          to_byte(to_srgb_channel(-1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s)),
          to_byte(to_srgb_channel(-0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s))};
}

bool close_to(const Rgb& a, const Rgb& b, int tolerance) {
  return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
         std::abs(a.blue - b.blue) <= tolerance;
}

std::string describe(const Rgb& colour) {
  return "rgb(" + std::to_string(colour.red) + ", " + std::to_string(colour.green) + ", " +
         std::to_string(colour.blue) + ")";
}

// There is no range check: x and y must lie inside the picture.
Rgb Screenshot::at(int x, int y) const {
  const std::size_t offset = (static_cast<std::size_t>(y) * width + x) * 3;
  return {rgb[offset], rgb[offset + 1], rgb[offset + 2]};
}

std::size_t Screenshot::distinct_colours(int x, int y, int w, int h) const {
  std::set<int> colours;
  // The rectangle is cut off at the right and bottom edges; x and y must not be negative.
  for (int row = y; row < y + h && row < height; ++row) {
    for (int column = x; column < x + w && column < width; ++column) {
      const Rgb c = at(column, row);
      colours.insert((c.red << 16) | (c.green << 8) | c.blue);
    }
  }
  return colours.size();
}

std::optional<Screenshot> take_screenshot(const std::filesystem::path& png) {
  TempDir dir;
  const auto ppm = dir / "screen.ppm";
  std::string command = "import -window root -depth 8 '" + ppm.string() + "'";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  if (!png.empty()) {
    // Keeping the picture is for people looking at a run; a folder that cannot be made is no failure.
    std::error_code error;
    std::filesystem::create_directories(png.parent_path(), error);
    if (!error) (void)std::system(("convert '" + ppm.string() + "' '" + png.string() + "' 2>/dev/null").c_str());
  }
  std::FILE* file = std::fopen(ppm.c_str(), "rb");
  if (!file) return std::nullopt;
  Screenshot shot;
  int max_value = 0;
  // fgetc takes the single whitespace byte that ends the header. A trailing space in the format
  // would also swallow pixel bytes that happen to look like whitespace.
  const bool header = std::fscanf(file, "P6 %d %d %d", &shot.width, &shot.height, &max_value) == 3 &&
                      std::fgetc(file) != EOF && max_value == 255;
  if (header) {
    shot.rgb.resize(static_cast<std::size_t>(shot.width) * shot.height * 3);
    // A short read clears the pixels, so a truncated file ends in nullopt below.
    if (std::fread(shot.rgb.data(), 1, shot.rgb.size(), file) != shot.rgb.size()) shot.rgb.clear();
  }
  std::fclose(file);
  if (shot.rgb.empty()) return std::nullopt;
  return shot;
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look after the deadline, so a timeout of 0 still asks once.
  return done();
}

}  // namespace qorv::test
