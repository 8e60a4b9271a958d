#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qorv::test {

struct Rgb {
  int red = 0, green = 0, blue = 0;
};

// The sRGB colour of an OKLCH colour (lightness 0..1, chroma, hue in degrees), as a browser
// paints it, each channel rounded to 0..255.
Rgb oklch_to_srgb(double lightness, double chroma, double hue_degrees);

// True when every channel differs by at most `tolerance`.
bool close_to(const Rgb& a, const Rgb& b, int tolerance = 3);
std::string describe(const Rgb& colour);

// The whole X screen (ImageMagick `import -window root`), also written to `png` when given.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3 bytes, row by row

  Rgb at(int x, int y) const;
  // How many distinct colours the rectangle holds: 1 for a flat area.
  std::size_t distinct_colours(int x, int y, int width, int height) const;
};
std::optional<Screenshot> take_screenshot(const std::filesystem::path& png = {});

// Polls `done` every 20 ms until it holds or `timeout_ms` passed; its last answer.
bool wait_until(const std::function<bool()>& done, int timeout_ms);

}  // namespace qorv::test
