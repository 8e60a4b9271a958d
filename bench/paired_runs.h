// Paired timing for the benchmarks: the program's road and its reference run one after the
// other, in alternating order, and each pair gives one ratio. On a shared machine a burst of
// load then falls on both sides of a pair instead of on one side of a best-of.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace bench {

// Seconds taken by `timed`, with `prepare` run before it, outside the clock.
inline double time_once(const std::function<void()>& prepare, const std::function<void()>& timed) {
  if (prepare) prepare();
  const auto start = std::chrono::steady_clock::now();
  timed();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Spread {
  double min = 0;
  double median = 0;
  double max = 0;
};

inline Spread spread_of(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {values.front(), median, values.back()};
}

// One measured road: what runs before each timing (outside the clock) and what is timed.
struct Road {
  std::function<void()> prepare;
  std::function<void()> timed;
};

// Both roads' times of every pair, in seconds.
struct Pairs {
  std::vector<double> ours;
  std::vector<double> reference;

  // reference / ours per pair: above 1 means ours is faster.
  std::vector<double> speedups() const {
    std::vector<double> out;
    for (std::size_t i = 0; i < ours.size(); ++i) out.push_back(reference[i] / ours[i]);
    return out;
  }
  // ours / reference per pair: below 1 means ours takes less time.
  std::vector<double> time_ratios() const {
    std::vector<double> out;
    for (std::size_t i = 0; i < ours.size(); ++i) out.push_back(ours[i] / reference[i]);
    return out;
  }
};

// Runs `ours` and `reference` `runs` times each, alternating which goes first.
inline Pairs run_pairs(int runs, const Road& ours, const Road& reference) {
  Pairs pairs;
  for (int i = 0; i < runs; ++i) {
    double a = 0, b = 0;
    if (i % 2 == 0) {
      a = time_once(ours.prepare, ours.timed);
      b = time_once(reference.prepare, reference.timed);
    } else {
      b = time_once(reference.prepare, reference.timed);
      a = time_once(ours.prepare, ours.timed);
    }
    pairs.ours.push_back(a);
    pairs.reference.push_back(b);
  }
  return pairs;
}

// "min 1.23 / median 1.45 / max 1.67"
inline std::string format_spread(const Spread& s, const char* unit = "") {
  return fmt::format("min {:.2f}{} / median {:.2f}{} / max {:.2f}{}", s.min, unit, s.median, unit, s.max, unit);
}

// One figure line: the two roads' median times and the paired ratio with its target.
inline void print_pairs(const std::string& ours_name, const std::string& reference_name, const Pairs& pairs,
                        const std::string& ratio_name, const std::vector<double>& ratios, const std::string& target) {
  const Spread a = spread_of(pairs.ours);
  const Spread b = spread_of(pairs.reference);
  fmt::print("  {:<52} median {:8.1f} ms (min {:.1f}, max {:.1f})\n", ours_name, a.median * 1e3, a.min * 1e3,
             a.max * 1e3);
  fmt::print("  {:<52} median {:8.1f} ms (min {:.1f}, max {:.1f})\n", reference_name, b.median * 1e3, b.min * 1e3,
             b.max * 1e3);
  fmt::print("  {} over {} pairs: {}   (target: {})\n", ratio_name, ratios.size(),
             format_spread(spread_of(ratios), "x"), target);
}

}  // namespace bench
