// Several instances rendering on several host threads at once, while other
// instances come and go: every frame matches the one rendered alone.
#include <atomic>
#include <thread>

#include "tests/hosts/ofx/ofx_env.h"

namespace sorvane::ofx_testing {
namespace {

// Four instances, each with its own grade and depth, first render alone as references. Then each
// renders three frames on its own thread while another thread creates and destroys instances, and
// every frame is compared with its reference.
TEST_F(ofx_test, InstancesRenderOnSeveralHostThreadsAtOnce) {
  constexpr int instances = 4;
  constexpr int frames = 3;
  const pixel_depth depths[instances] = {pixel_depth::f32, pixel_depth::u8, pixel_depth::u16, pixel_depth::f32};
  std::vector<std::unique_ptr<instance>> insts;
  std::vector<std::shared_ptr<image>> sources;
  std::vector<std::unique_ptr<image>> references;
  for (int i = 0; i < instances; ++i) {
    insts.push_back(make_instance({{"Angle", 40.0 * i}, {"Strength", 20.0 + 20.0 * i}}));
    sources.push_back(colour_chart(64, 48, depths[i]));
    insts[i]->set_input("Source", sources[i]);
    references.push_back(std::make_unique<image>(sources[i]->bounds(), depths[i]));
    // The references are rendered one at a time before any thread starts, so they hold the output
    // free of concurrency.
    ASSERT_EQ(insts[i]->render(*references[i]), kOfxStatOK);
  }

  // Every thread writes this counter, so it is atomic; the main thread reads it only after joining
  // all threads.
  std::atomic<int> failures{0};
  std::atomic<bool> rendering{true};
  std::vector<std::thread> threads;
  for (int i = 0; i < instances; ++i)
    threads.emplace_back([&, i] {
      for (int f = 0; f < frames; ++f) {
        image out(sources[i]->bounds(), depths[i]);
        render_args args;
        // Frames at times 0, 1 and 2 must each equal the reference.
        args.time = f;
        // A failed render counts once and is still compared; the first mismatching pixel counts
        // once more and ends that thread.
        if (insts[i]->render(out, args) != kOfxStatOK) ++failures;
        for (int y = 0; y < out.height(); ++y)
          for (int x = 0; x < out.width(); ++x)
            if (stored_pixel(out, x, y) != stored_pixel(*references[i], x, y)) {
              ++failures;
              return;
            }
      }
    });
  // Meanwhile instances are created and destroyed on another thread.
  std::thread churn([&] {
    for (int n = 0; n < 3; ++n) {
      // Instances are created and destroyed while the others render, so rendering must not depend
      // on the set of live instances.
      auto extra = p->create_instance();
      extra->destroy();
    }
  });
  for (auto& t : threads) t.join();
  churn.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace sorvane::ofx_testing
