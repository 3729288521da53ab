// The command-line host acting as hosts more limited than itself: one that
// renders only 8 bits, one without custom parameters, one that refuses a
// definition. Each grades the chart with the user's values, the same as the
// full host does; a host that cannot make a grading control gets no effect.
#include "tests/hosts/ofx/ofx_env.h"
#include "tests/support/ofxhost_run.h"
#include "tools/ofxhost/png_io.h"

namespace sorvane::ofx_testing {
namespace {

using ofxhost::testing::cli_result;
using ofxhost::testing::run;

TEST(ofx_limited_host_cli, GradesTheChartWithTheUsersValues) {
  const auto dir = std::filesystem::path(temp_home()) / "limited";
  std::filesystem::create_directories(dir);
  const std::string in = (dir / "in.png").string();
  write_png(in, *colour_chart(40, 30, pixel_depth::u8));
  const std::vector<std::string> common = {"--bundle", ofx_bundle().string(), "--in",         in,
                                           "--param",  "Strength=80",          "--param",     "Angle=60",
                                           "--param",  "Luminance=120"};
  auto render = [&](const std::string& name, std::vector<std::string> extra) {
    auto args = common;
    args.insert(args.end(), {"--out", (dir / name).string()});
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args);
  };
  // The full host at 8 bits is the reference; it must show the grade.
  const cli_result reference = render("reference.png", {"--depth", "8"});
  ASSERT_EQ(reference.status, 0) << reference.err;
  const auto want = read_png(dir / "reference.png", pixel_depth::u8);
  const auto original = read_png(in, pixel_depth::u8);
  int graded = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) graded += stored_pixel(*want, x, y) != stored_pixel(*original, x, y);
  ASSERT_GT(graded, 600);

  struct mode_case {
    const char* what;
    std::vector<std::string> options;
  };
  const mode_case modes[] = {
      {"8 bits only", {"--host-depths", "8"}},
      {"no custom parameters", {"--host-without-type", kOfxParamTypeCustom, "--depth", "8"}},
      {"state refused", {"--host-refuses-param", "binaryStateParam", "--depth", "8"}},
      {"button refused", {"--host-refuses-param", "Open GUI", "--depth", "8"}},
  };
  for (const auto& m : modes) {
    SCOPED_TRACE(m.what);
    const cli_result r = render("limited.png", m.options);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto got = read_png(dir / "limited.png", pixel_depth::u8);
    int differing = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) differing += stored_pixel(*got, x, y) != stored_pixel(*want, x, y);
    EXPECT_EQ(differing, 0);
  }

  // Without a grading control the effect refuses the context, and the host
  // says so instead of rendering an ungraded frame.
  const cli_result refused = render("refused.png", {"--host-refuses-param", "Angle"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("describe"), std::string::npos) << refused.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "refused.png"));
  // Bad values of the options are usage errors.
  for (std::vector<std::string> bad : {std::vector<std::string>{"--host-depths", "12"},
                                       std::vector<std::string>{"--host-depths", "8,"},
                                       std::vector<std::string>{"--host-refuses-param", ""}})
    EXPECT_EQ(render("bad.png", bad).status, 2) << bad[0] << " " << bad[1];
}

}  // namespace
}  // namespace sorvane::ofx_testing
