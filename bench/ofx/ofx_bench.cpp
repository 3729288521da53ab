// A 3840x2160 frame through the OpenFX bundle, driven by the command-line
// host library: float, 8- and 16-bit, with the process held to one core and
// with all cores. Reported in megapixels per second.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tools/ofxhost/host.h"

namespace {

using namespace sorvane::ofxhost;

constexpr int frame_width = 3840;
constexpr int frame_height = 2160;

// The theme store of the bundle reads HOME when first used: a scratch one.
struct scratch_home {
  std::string dir;
  scratch_home() {
    char pattern[] = "/tmp/sorvane-ofx-bench-XXXXXX";
    if (mkdtemp(pattern)) {
      dir = pattern;
      setenv("HOME", pattern, 1);
    }
    unsetenv("SORVANE_THEME_SERVER_URL");
  }
  ~scratch_home() {
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }
};

struct loaded_effect {
  scratch_home home;
  host h;
  std::shared_ptr<plugin> p;
  std::unique_ptr<instance> inst;
  loaded_effect() {
    p = h.load_plugin(SORVANE_OFX_BUNDLE);
    inst = p->new_instance();
    inst->set_double("Angle", 100.0);
    inst->set_double("Strength", 75.0);
    inst->set_double("Hue", 130.0);
    inst->set_double("Chroma", 70.0);
    inst->set_double("Luminance", 120.0);
    inst->create();
  }
};

loaded_effect& effect() {
  static loaded_effect e;
  return e;
}

// Pins every thread of the process (the plug-in's row workers included) to
// the first `cores` allowed CPUs; 0 restores the full set.
class core_limit {
 public:
  explicit core_limit(int cores) {
    sched_getaffinity(0, sizeof all_, &all_);
    if (cores <= 0) return;
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < cores; ++c)
      if (CPU_ISSET(c, &all_)) {
        CPU_SET(c, &some);
        ++taken;
      }
    apply(some);
    limited_ = true;
  }
  ~core_limit() {
    if (limited_) apply(all_);
  }

 private:
  static void apply(const cpu_set_t& set) {
    if (DIR* d = opendir("/proc/self/task")) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') sched_setaffinity(static_cast<pid_t>(std::atoi(e->d_name)), sizeof set, &set);
      closedir(d);
    }
  }
  cpu_set_t all_{};
  bool limited_ = false;
};

std::shared_ptr<image> source_frame(pixel_depth depth) {
  auto img = std::make_shared<image>(frame_width, frame_height, depth);
  for (int y = 0; y < frame_height; ++y)
    for (int x = 0; x < frame_width; ++x)
      img->set(x, y, {x / float(frame_width), y / float(frame_height), ((x ^ y) & 255) / 255.0f, 1.0f});
  return img;
}

// Arguments: depth bits, cores (0: all).
void BM_RenderFrame(benchmark::State& state) {
  const auto depth = *depth_from_bits(static_cast<int>(state.range(0)));
  auto& e = effect();
  auto source = source_frame(depth);
  e.inst->set_input("Source", source);
  image out(frame_width, frame_height, depth);
  e.inst->render(out);  // warm: table built, workers started
  core_limit limit(static_cast<int>(state.range(1)));
  for (auto _ : state) {
    if (e.inst->render(out) != kOfxStatOK) state.SkipWithError("render failed");
  }
  state.counters["Mpix/s"] = benchmark::Counter(double(frame_width) * frame_height / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(std::string(depth_name(depth)) + (state.range(1) ? " one core" : " all cores"));
}
BENCHMARK(BM_RenderFrame)
    ->ArgsProduct({{32, 8, 16}, {1, 0}})
    ->ArgNames({"bits", "cores"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace
