#pragma once
// Two sides of one comparison timed in alternating rounds (the side that goes first swaps
// each round), so that load from other processes falls on both alike. Each side gets a
// throughput per round; the summary is its median with the lowest and highest round, and the
// throughput ratio ours / peer (above 1: ours is faster) as the median and range of the
// per-round ratios.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace yeru::bench {

struct Spread {
  double median = 0, low = 0, high = 0;
};

inline Spread spread_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  if (values.empty()) return {};
  return {values[values.size() / 2], values.front(), values.back()};
}

inline std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Seconds one call of `work` takes, as the median of `repeats` timed calls.
inline double seconds_per_call(const std::function<void()>& work, int repeats) {
  std::vector<double> times;
  for (int i = 0; i < repeats; ++i) {
    const auto started = std::chrono::steady_clock::now();
    work();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  return spread_of(times).median;
}

struct PairedResult {
  Spread ours, peer, ratio;  // ratio: ours / peer per round
};

// `ours` and `peer` each do the same work once per call, `units_per_call` of it (e.g. MiB);
// a round's figure is units per second, from the median of `repeats` timed calls. Both
// sides are warmed before the first round.
inline PairedResult run_paired(const std::function<void()>& ours, const std::function<void()>& peer, int rounds,
                               int repeats, double units_per_call) {
  ours();
  peer();
  std::vector<double> ours_rate, peer_rate, ratio;
  for (int round = 0; round < rounds; ++round) {
    double ours_seconds, peer_seconds;
    if (round % 2 == 0) {
      ours_seconds = seconds_per_call(ours, repeats);
      peer_seconds = seconds_per_call(peer, repeats);
    } else {
      peer_seconds = seconds_per_call(peer, repeats);
      ours_seconds = seconds_per_call(ours, repeats);
    }
    ours_rate.push_back(units_per_call / ours_seconds);
    peer_rate.push_back(units_per_call / peer_seconds);
    ratio.push_back(peer_seconds / ours_seconds);
  }
  return {spread_of(ours_rate), spread_of(peer_rate), spread_of(ratio)};
}

inline void print_paired(const char* what, const char* unit, const PairedResult& result) {
  std::printf("%-34s ours %8.0f [%6.0f-%6.0f] %s   peer %8.0f [%6.0f-%6.0f]   ours/peer %.2fx [%.2f-%.2f]\n", what,
              result.ours.median, result.ours.low, result.ours.high, unit, result.peer.median, result.peer.low,
              result.peer.high, result.ratio.median, result.ratio.low, result.ratio.high);
}

}  // namespace yeru::bench
