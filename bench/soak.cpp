// The soak: one hour of virtual play across every mode by the scripted player (the monkey's
// playing mood: it pops the target, takes whatever button a screen offers, and tires in the
// endless modes), on the headless engine with its store in a folder, as fast as it runs.
// Resident memory is sampled every virtual minute; it must stay flat after the first minute
// (growth under 5 %). TUNEPOP_SOAK_MINUTES runs longer.
//
// Pictures are decoded on their first showing and kept, so the player first takes a tour of
// every screen and mode (on a save where every mode is open) within that first minute: what
// grows after it is then what a long session adds, not a first visit.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/progress.h"
#include "tests/monkey.h"

namespace {

double residentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void BM_SoakOneVirtualHour(benchmark::State& state) {
  for (auto _ : state) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tunepop-soak-XXXXXX").string();
    std::filesystem::path dir = mkdtemp(tmpl.data());
    double firstMinute = 0, halfHour = 0, highest = 0, last = 0, wall = 0;
    std::size_t scenes = 0, violations = 0, tourLeft = 0;
    double pops = 0;
    {
      proof::QuietStderr quiet;
      proof::openEveryMode(dir);
      proof::Monkey player(dir, 20261222, /*playingOnly=*/true);
      player.route = proof::kEveryScreen;
      auto start = std::chrono::steady_clock::now();
      const char* minutesText = std::getenv("TUNEPOP_SOAK_MINUTES");
      const int minutes = std::max(31, minutesText ? std::atoi(minutesText) : 60);
      for (int minute = 1; minute <= minutes; ++minute) {
        player.runFor(60);
        last = residentMegabytes();
        if (minute == 1) {
          firstMinute = last;
          tourLeft = player.route.size();
        }
        if (minute == minutes - 30) halfHour = last;
        highest = std::max(highest, last);
      }
      wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      for (const auto& [name, count] : player.stats().scenes) scenes += count > 0;
      violations = player.stats().violations.size();
      pops = static_cast<double>(player.stats().pops);
    }
    std::filesystem::remove_all(dir);
    state.SetIterationTime(wall);
    state.counters["rss_minute1_MB"] = firstMinute;
    state.counters["rss_peak_after_MB"] = highest;
    state.counters["rss_end_MB"] = last;
    state.counters["growth_pct"] = (highest - firstMinute) / firstMinute * 100;
    // Loading a picture on the first visit of a screen is growth too; a leak keeps going.
    state.counters["growth_last_half_hour_pct"] = (last - halfHour) / halfHour * 100;
    state.counters["wall_s"] = wall;
    state.counters["screens_visited"] = static_cast<double>(scenes);
    state.counters["pops"] = pops;
    state.counters["rule_breaks"] = static_cast<double>(violations);
    state.counters["tour_moves_left_after_minute1"] = static_cast<double>(tourLeft);
    if (violations) state.SkipWithError("the player saw a rule broken");
    if (tourLeft) state.SkipWithError("the tour of every screen took longer than the first minute");
  }
}
BENCHMARK(BM_SoakOneVirtualHour)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
