// The sorvane-ofxhost command line run in-process: listing, rendering a PNG
// with parameters, string state in and out, strips on threads, and errors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>

#include "tests/support/ofxhost_run.h"
#include "tests/tools/ofxhost_fixture.h"
#include "tools/ofxhost/png_io.h"

namespace sorvane::ofxhost::testing {
namespace {

// The whole file, empty when there is none.
std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(OfxHostCli, ListsClipsAndParameters) {
  const auto r = run({"--bundle", test_bundle().string(), "--list"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* line : {"plug-in org.sorvane.test.filter 1.2 \"Test Filter\"", "  Source: OfxImageComponentRGBA",
                           "\"Gain\" OfxParamTypeDouble default 1 range 0..4 animates",
                           "\"Offset\" OfxParamTypeInteger default 0 range -255..255 animates",
                           "\"Count\" OfxParamTypeInteger default 0 animates",
                           "\"Channels\" OfxParamTypeChoice default 0 options 0=\"All\" 1=\"Red only\"",
                           "\"binaryStateParam\" OfxParamTypeCustom default  secret",
                           "\"Bump\" OfxParamTypePushButton\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

TEST(OfxHostCli, RendersWithParametersAndCarriesStateThroughFiles) {
  scratch_dir dir;
  image in(6, 4, pixel_depth::u8);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) in.set(x, y, {x / 10.0f, y / 10.0f, 0.5f, 1.0f});
  write_png(dir / "in.png", in);
  write_text_file_atomic(dir / "state.txt", "c3RhdGU=");

  const auto r = run({"--bundle", test_bundle().string(), "--in", (dir / "in.png").string(), "--out",
                      (dir / "out.png").string(), "--depth", "8", "--param", "Invert=false", "--param", "Gain=2",
                      "--param", "Offset@0=0", "--state-in", (dir / "state.txt").string(), "--state-out",
                      (dir / "state-out.txt").string(), "--string-param-out", "Echo=" + (dir / "echo.txt").string(),
                      "--press", "Bump"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("wrote " + (dir / "out.png").string()), std::string::npos) << r.out;
  auto out = read_png(dir / "out.png", pixel_depth::u8);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      const auto px = out->get(x, y);
      const auto src = in.get(x, y);
      EXPECT_NEAR(px[0], std::min(1.0f, src[0] * 2), 0.5f / 255) << x << "," << y;
      EXPECT_NEAR(px[2], 1.0f, 0.5f / 255);
    }
  EXPECT_EQ(read_text_file(dir / "state-out.txt"), "c3RhdGU=");
  EXPECT_EQ(read_text_file(dir / "echo.txt"), "hello|1,1,1,1") << "the press came after the state was read";
  // After a press, the values rendered with (Count set by the plug-in) as
  // the arguments that render the same again; no text, state or button.
  EXPECT_NE(r.out.find("graded with: --param Gain=2 --param Offset=0 --param Invert=false --param Channels=0 "
                       "--param Tint=1,1,1,1 --param Count=1\n"),
            std::string::npos)
      << r.out;
}

TEST(OfxHostCli, ThreadsAndRowLayoutsDoNotChangeTheResult) {
  scratch_dir dir;
  image in(40, 30, pixel_depth::u16);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) in.set(x, y, {x / 40.0f, y / 30.0f, (x + y) / 70.0f, 1.0f});
  write_png(dir / "in.png", in, {.bits = 16});
  const std::string bundle = test_bundle().string();
  const std::string src = (dir / "in.png").string();
  ASSERT_EQ(run({"--bundle", bundle, "--in", src, "--out", (dir / "a.png").string(), "--depth", "16"}).status, 0);
  const auto r = run({"--bundle", bundle, "--in", src, "--out", (dir / "b.png").string(), "--depth", "16",
                      "--threads", "3", "--top-down", "--row-padding", "8"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto a = read_png(dir / "a.png", pixel_depth::u16);
  auto b = read_png(dir / "b.png", pixel_depth::u16);
  ASSERT_EQ(a->storage().size(), b->storage().size());
  EXPECT_TRUE(std::equal(a->storage().begin(), a->storage().end(), b->storage().begin()));
}

TEST(OfxHostCli, RefusesBadUsageAndReportsFailures) {
  scratch_dir dir;
  image in(2, 2, pixel_depth::u8);
  write_png(dir / "in.png", in);
  const std::string bundle = test_bundle().string();
  const std::string src = (dir / "in.png").string();
  const std::string out = (dir / "out.png").string();
  struct bad_case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const bad_case cases[] = {
      {{"--list"}, 2, "--bundle is required"},
      {{"--bundle", bundle}, 2, "--in and --out are required"},
      {{"--bundle", bundle, "--in", src, "--out", out, "--depth", "12"}, 2, "--depth needs 8, 16 or 32, not '12'"},
      {{"--bundle", bundle, "--in", src, "--out", out, "--depth", "64"}, 2, "--depth needs 8, 16 or 32, not '64'"},
      {{"--bundle", bundle, "--in", src, "--out", out, "--depth", "x"}, 2, "--depth needs 8, 16 or 32, not 'x'"},
      {{"--bundle", bundle, "--in", src, "--out", out, "--out-bits", "32"}, 2, "--out-bits needs 8 or 16, not '32'"},
      {{"--bundle", bundle, "--in", src, "--out", out, "--out-bits", "12"}, 2, "--out-bits needs 8 or 16, not '12'"},
      {{"--bundle", bundle, "--in", src, "--out", out, "--host-without-type", "Garbage"}, 2, "not 'Garbage'"},
      {{"--bundle", bundle, "--in", src, "--out", out, "--press", "Gain"}, 1,
       "--press: 'Gain' is not a push button but an OfxParamTypeDouble parameter"},
      {{"--bundle", bundle, "--in", src, "--out", out, "--press", "Nope"}, 1,
       "--press: the plug-in has no parameter 'Nope'"},
      {{"--bundle", bundle, "--in", src, "--out", out, "--host-refuses-param", "Nope"}, 1,
       "--host-refuses-param: the plug-in defines no parameter 'Nope'"},
      {{"--bundle", bundle, "--in", src, "--out", out, "--param", "Gain"}, 2, "NAME=VALUE"},
      {{"--bundle", bundle, "--in", src, "--out", out, "--threads", "0"}, 2, "--threads"},
      {{"--bundle", bundle, "--frobnicate"}, 2, "unknown option"},
      {{"--bundle", bundle, "--plugin"}, 2, "needs a value"},
      {{"--bundle", (dir / "nothing.ofx.bundle").string(), "--list"}, 1, "no bundle folder"},
      {{"--bundle", bundle, "--plugin", "1", "--list"}, 1, "refused"},
      {{"--bundle", bundle, "--in", src, "--out", out, "--param", "Nope=1"}, 1, "no parameter 'Nope'"},
      {{"--bundle", bundle, "--in", src, "--out", out, "--param", "Gain=fast"}, 1, "'fast' is not a value"},
      {{"--bundle", bundle, "--in", src, "--out", out, "--param", "Gain=nan"}, 1, "(a finite number)"},
      {{"--bundle", bundle, "--in", src, "--out", out, "--param", "Gain=-inf"}, 1, "(a finite number)"},
      {{"--bundle", bundle, "--in", src, "--out", out, "--param", "Tint=1,1e999,1,1"}, 1, "finite numbers"},
      {{"--bundle", bundle, "--in", src, "--out", (dir / "out.jpg").string()}, 2, "must name a .png file"},
      {{"--bundle", bundle, "--in", (dir / "none.png").string(), "--out", out}, 1, "cannot open"},
      {{"--bundle", bundle, "--in", src, "--out", out, "--state-in", (dir / "none.txt").string()}, 1,
       "cannot read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // A usage error is one line pointing at --help, not the whole usage.
    if (c.status == 2) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_TRUE(r.err.ends_with(" (see --help)\n")) << r.err;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(run({"--help"}).status, 0);
}

// What the host changes on its own is said, once per setting, with the
// cause: a value clamped to its parameter's range, a depth this host (as
// limited by --host-depths) does not render at.
TEST(OfxHostCli, SaysWhenItClampsAValueOrRendersAtAnotherDepth) {
  scratch_dir dir;
  image in(2, 2, pixel_depth::u8);
  write_png(dir / "in.png", in);
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> says;  // the lines on standard error
  } cases[] = {
      {{"--param", "Gain=2", "--param", "Offset=-255", "--param", "Tint=5,-1,1,1"}, {}},
      {{"--param", "Gain=9"}, {"warning: Gain=9 is outside 0..4 and is clamped to 4"}},
      {{"--param", "Gain@0=-0.5", "--param", "Offset=300"},
       {"warning: Gain@0=-0.5 is outside 0..4 and is clamped to 0",
        "warning: Offset=300 is outside -255..255 and is clamped to 255"}},
      {{"--host-depths", "8,16", "--depth", "32"},
       {"this host (--host-depths) does not render at OfxBitDepthFloat; rendering at OfxBitDepthShort"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"--bundle", test_bundle().string(), "--in", (dir / "in.png").string(), "--out",
                                     (dir / "out.png").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string want;
    for (const auto& line : c.says) want += "sorvane-ofxhost: " + line + "\n";
    EXPECT_EQ(r.err, want);
  }
}

// A state file holds the Base64 text --state-out writes; white space after
// it (the line break an editor adds) is not part of it, anything else is
// refused with the reason.
TEST(OfxHostCli, StateFilesAreBase64TextOrRefusedWithTheReason) {
  scratch_dir dir;
  image in(2, 2, pixel_depth::u8);
  write_png(dir / "in.png", in);
  const struct {
    const char* text;
    const char* says;  // null: read, and handed on as "c3RhdGU="
  } cases[] = {
      {"c3RhdGU=", nullptr},
      {"c3RhdGU=\n", nullptr},
      {"c3RhdGU=\r\n", nullptr},
      {"c3RhdGU= \t\n\n", nullptr},
      {"", "it is empty"},
      {"\n", "it is empty"},
      {"c3Rh\ndGU=\n", "line break at byte 4"},
      {"\nc3RhdGU=", "line break at byte 0"},
      {" c3RhdGU=", "byte 0 is not a Base64 character"},
      {"c3Rh dGU=", "byte 4 is not a Base64 character"},
      {"c3R=hdGU", "byte 3 is not a Base64 character"},
      {"c3RhdGU", "not a multiple of 4"},
      {"c3RhdGU\n", "not a multiple of 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    std::filesystem::remove(dir / "out.png");
    std::filesystem::remove(dir / "state-out.txt");
    write_text_file_atomic(dir / "state.txt", c.text);
    const auto r = run({"--bundle", test_bundle().string(), "--in", (dir / "in.png").string(), "--out",
                        (dir / "out.png").string(), "--state-in", (dir / "state.txt").string(), "--state-out",
                        (dir / "state-out.txt").string()});
    if (!c.says) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(file_text(dir / "state-out.txt"), "c3RhdGU=");
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find((dir / "state.txt").string() + "' is not a saved state"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
  }
}

// Output files are written through a temporary beside them; a failure must
// still name the file asked for, with the reason the system gave.
TEST(OfxHostCli, UnwritableOutputsNameTheAskedPathAndTheReason) {
  scratch_dir dir;
  image in(2, 2, pixel_depth::u8);
  write_png(dir / "in.png", in);
  std::filesystem::create_directory(dir / "folder.png");
  write_text_file_atomic(dir / "plain", "x");
  const std::string good = (dir / "good.png").string();
  const struct {
    std::string out_option, path;
    const char* reason;
  } cases[] = {
      {"--out", (dir / "folder.png").string(), "Is a directory"},
      {"--out", (dir / "plain" / "x.png").string(), "Not a directory"},
      {"--out", (dir / "missing" / "x.png").string(), "No such file or directory"},
      {"--state-out", (dir / "folder.png").string(), "Is a directory"},
      {"--state-out", (dir / "plain" / "state.txt").string(), "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out_option + " " + c.path);
    std::vector<std::string> args = {"--bundle", test_bundle().string(), "--in", (dir / "in.png").string()};
    if (c.out_option == "--out")
      args.insert(args.end(), {"--out", c.path});
    else
      args.insert(args.end(), {"--out", good, "--state-out", c.path});
    const auto r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write '" + c.path + "': " + c.reason), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(".tmp-"), std::string::npos) << r.err;
    // The outputs are checked before the render: a failed run leaves no PNG.
    EXPECT_FALSE(std::filesystem::exists(good));
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
  EXPECT_TRUE(std::filesystem::is_empty(dir / "folder.png"));
}

// The temporaries go beside the outputs, in a folder others may write to
// (a shared project folder). Someone there who knows the run's process id
// plants links at every name that earlier versions gave their temporaries
// (TARGET.tmp-PID-N): they lead nowhere. The file they name keeps its
// content, the links stay, and the run writes its outputs as asked. The
// program runs as a process of its own, whose id is known before it starts.
TEST(OfxHostCli, LinksPlantedWhereTemporariesGoAreNotFollowed) {
  scratch_dir dir;
  write_png(dir / "in.png", image(2, 2, pixel_depth::u8));
  write_text_file_atomic(dir / "state.txt", "c3RhdGU=");
  const std::filesystem::path victim = dir / "victim", png = dir / "o.png", state = dir / "o.state";
  write_text_file_atomic(victim, "the victim's own words");
  std::vector<std::string> args = {SORVANE_OFXHOST_BINARY, "--bundle", test_bundle().string(),
                                   "--in", (dir / "in.png").string(), "--out", png.string(),
                                   "--state-in", (dir / "state.txt").string(), "--state-out", state.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int log = ::open((dir / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(log, 0);
  int go[2];
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Waits for the links, then becomes the program, with the same id.
    char c;
    if (::read(go[0], &c, 1) != 1) ::_exit(126);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(go[0]);
  std::vector<std::filesystem::path> planted;
  std::error_code planting;
  for (const auto& target : {png, state})
    for (int n = 0; n < 32 && !planting; ++n) {
      planted.push_back(target.string() + ".tmp-" + std::to_string(child) + "-" + std::to_string(n));
      std::filesystem::create_symlink(victim, planted.back(), planting);
    }
  EXPECT_EQ(::write(go[1], "x", 1), 1);
  ::close(go[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(log);
  ASSERT_FALSE(planting) << planting.message();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << file_text(dir / "log");

  EXPECT_EQ(file_text(victim), "the victim's own words");
  for (const auto& link : planted) {
    std::error_code ec;
    EXPECT_EQ(std::filesystem::read_symlink(link, ec), victim) << link << ": " << ec.message();
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(png)));
  EXPECT_EQ(read_png(png, pixel_depth::u8)->width(), 2);
  EXPECT_EQ(file_text(state), "c3RhdGU=");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, planted.size() + 6) << "a temporary was left";  // in, state, victim, log and the outputs
}

// A replaced output keeps the permission bits of its old file: a state file
// kept private stays private. A new one gets 0666 less the umask.
TEST(OfxHostCli, ReplacedOutputsKeepTheirPermissionBits) {
  scratch_dir dir;
  write_png(dir / "in.png", image(2, 2, pixel_depth::u8));
  const std::filesystem::path png = dir / "o.png", state = dir / "o.state";
  constexpr int none = -1;  // no old file
  const struct {
    mode_t umask;
    int png_old, state_old;
    int png, state;  // the modes after the run
  } cases[] = {
      {022, 0640, 0600, 0640, 0600},
      {022, 0600, 0640, 0600, 0640},
      {027, none, none, 0640, 0640},
      {022, none, none, 0644, 0644},
  };
  const mode_t caller_umask = ::umask(022);
  const auto mode_of = [](const std::filesystem::path& p) {
    std::ostringstream text;
    text << std::oct << static_cast<int>(std::filesystem::status(p).permissions() & std::filesystem::perms::mask);
    return text.str();
  };
  const auto octal = [](int mode) {
    std::ostringstream text;
    text << std::oct << mode;
    return text.str();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("umask " + octal(c.umask) + ", old modes " + octal(c.png_old) + " and " + octal(c.state_old));
    for (const auto& [file, mode] : {std::pair{png, c.png_old}, std::pair{state, c.state_old}}) {
      std::filesystem::remove(file);
      if (mode == none) continue;
      write_text_file_atomic(file, "old");
      std::filesystem::permissions(file, static_cast<std::filesystem::perms>(mode));
    }
    ::umask(c.umask);
    const auto r = run({"--bundle", test_bundle().string(), "--in", (dir / "in.png").string(), "--out", png.string(),
                        "--state-out", state.string()});
    ::umask(022);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mode_of(png), octal(c.png));
    EXPECT_EQ(mode_of(state), octal(c.state));
  }
  ::umask(caller_umask);
}

// An output named through symbolic links replaces the file they lead to; the
// links stay as they were, and no temporary stays in either folder.
TEST(OfxHostCli, OutputsNamedThroughLinksReplaceTheFilesTheyName) {
  scratch_dir dir;
  write_png(dir / "in.png", image(2, 2, pixel_depth::u8));
  write_text_file_atomic(dir / "state.txt", "c3RhdGU=");
  const std::filesystem::path links = dir / "links", real = dir / "real";
  const struct {
    const char* what;
    // Lays the links for an output `name`, whose file is real / name.
    std::function<void(const std::string& name)> lay;
    bool old_file = true;
  } cases[] = {
      {"an absolute link", [&](const std::string& name) { std::filesystem::create_symlink(real / name, links / name); }},
      {"a relative link into another folder",
       [&](const std::string& name) { std::filesystem::create_symlink("../real/" + name, links / name); }},
      {"a link to a link",
       [&](const std::string& name) {
         std::filesystem::create_symlink("hop-" + name, links / name);
         std::filesystem::create_symlink("../real/" + name, links / ("hop-" + name));
       }},
      {"a link to a file not made yet",
       [&](const std::string& name) { std::filesystem::create_symlink(real / name, links / name); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& folder : {links, real}) {
      std::filesystem::remove_all(folder);
      std::filesystem::create_directory(folder);
    }
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> laid;  // each link and its text
    for (const std::string name : {"o.png", "o.state"}) {
      if (c.old_file) write_text_file_atomic(real / name, "old");
      c.lay(name);
    }
    for (const auto& entry : std::filesystem::directory_iterator(links))
      laid.emplace_back(entry.path(), std::filesystem::read_symlink(entry.path()));
    const auto r = run({"--bundle", test_bundle().string(), "--in", (dir / "in.png").string(), "--out",
                        (links / "o.png").string(), "--state-in", (dir / "state.txt").string(), "--state-out",
                        (links / "o.state").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("wrote " + (links / "o.png").string()), std::string::npos) << r.out;
    for (const auto& [link, text] : laid) {
      std::error_code ec;
      EXPECT_EQ(std::filesystem::read_symlink(link, ec), text) << link << ": " << ec.message();
    }
    EXPECT_EQ(read_png(real / "o.png", pixel_depth::u8)->width(), 2);
    EXPECT_EQ(file_text(real / "o.state"), "c3RhdGU=");
    std::size_t entries = 0;
    for (const auto& folder : {links, real})
      for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++entries;
    EXPECT_EQ(entries, laid.size() + 2) << "a temporary was left";
  }
}

// Two outputs that name one file, however its path is spelt, would leave
// one of them under the other's name. The run is refused before anything
// is read or rendered, as a wrong argument is, naming the file; the old
// files stay as they were.
TEST(OfxHostCli, OneFileNamedForTwoOutputsIsRefused) {
  scratch_dir dir;
  write_png(dir / "in.png", image(2, 2, pixel_depth::u8));
  const std::filesystem::path png = dir / "o.png", state = dir / "s.txt";
  write_png(png, image(3, 1, pixel_depth::u8));
  write_text_file_atomic(state, "b2xk");
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_symlink("o.png", dir / "link.png");
  const std::string png_before = file_text(png);
  const struct {
    std::vector<std::string> outputs;
    std::string first, second;  // the spellings named in the message
  } cases[] = {
      {{"--out", png.string(), "--state-out", png.string()}, png.string(), png.string()},
      {{"--out", png.string(), "--state-out", (dir / "." / "o.png").string()}, png.string(),
       (dir / "." / "o.png").string()},
      {{"--out", png.string(), "--string-param-out", "Echo=" + (dir / "sub" / ".." / "o.png").string()},
       png.string(), (dir / "sub" / ".." / "o.png").string()},
      {{"--out", (dir / "link.png").string(), "--state-out", png.string()}, (dir / "link.png").string(),
       png.string()},
      {{"--out", (dir / "new.png").string(), "--state-out", (dir / "." / "new.png").string()},
       (dir / "new.png").string(), (dir / "." / "new.png").string()},
      {{"--out", png.string(), "--state-out", state.string(), "--string-param-out", "Echo=" + state.string()},
       state.string(), state.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.outputs));
    std::vector<std::string> args = {"--bundle", test_bundle().string(), "--in", (dir / "in.png").string()};
    args.insert(args.end(), c.outputs.begin(), c.outputs.end());
    const auto r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("'" + c.first + "'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("'" + c.second + "'"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.err.ends_with(" (see --help)\n")) << r.err;
    EXPECT_EQ(file_text(png), png_before);
    EXPECT_EQ(file_text(state), "b2xk");
    EXPECT_FALSE(std::filesystem::exists(dir / "new.png"));
  }
}

// A run that fails after its work is done: room for an output runs out (a
// file system that is full, a file size limit set as `ulimit -f` sets it),
// or the state file cannot be read. Whichever output fails, the run says
// which and why and leaves every old output as it was, byte for byte, with
// no temporary beside it and no "wrote" line: the PNG is put in place only
// once the state file was written too. Each case runs in a child process,
// where the mount, the limit and the user stay.
TEST(OfxHostCli, FailedRunsNameTheReasonAndKeepEveryOldOutput) {
  scratch_dir dir;
  // Noise does not compress: its PNG (tens of KiB) fills a page early in the
  // write, inside libpng. The small picture's PNG fits in any of the cases.
  image noise(128, 128, pixel_depth::u8);
  std::mt19937 random(39);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x)
      noise.set(x, y, {(random() % 256) / 255.0f, (random() % 256) / 255.0f, 0.5f, 1.0f});
  write_png(dir / "noise.png", noise);
  write_png(dir / "small.png", image(2, 2, pixel_depth::u8));
  write_text_file_atomic(dir / "state.txt", "c3RhdGU=");
  write_text_file_atomic(dir / "big-state.txt", std::string(6000, 'A'));  // handed back as it came
  write_text_file_atomic(dir / "locked.txt", "c3RhdGU=");
  std::filesystem::permissions(dir / "locked.txt", std::filesystem::perms::none);
  const image old_picture(3, 1, pixel_depth::u8);
  // The noise PNG as the host writes it. Given its whole pages and no more,
  // a file system takes every write before the last flush, which fails.
  ASSERT_EQ(run({"--bundle", test_bundle().string(), "--in", (dir / "noise.png").string(), "--out",
                 (dir / "probe.png").string(), "--depth", "8"})
                .status,
            0);
  const std::uintmax_t noise_size = std::filesystem::file_size(dir / "probe.png");
  ASSERT_NE(noise_size % 4096, 0u);

  // Outputs go to `full`, where a set-up may mount a small file system, or
  // to `side`, a folder on the disk the test runs on.
  const std::filesystem::path full = dir / "full", side = dir / "side";
  using set_up_fn = std::function<std::string(const std::function<void()>& write_old)>;
  // Each set-up calls write_old to make the old outputs where it can, and
  // returns why it cannot be made on this host (empty when made).
  const auto file_system_left_with = [&](std::uintmax_t bytes) -> set_up_fn {
    return [&, bytes](const std::function<void()>& write_old) -> std::string {
      // A mount namespace of its own, so that the mount goes with the child;
      // hosts that forbid it skip this case.
      if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=200k") != 0)
        return std::string("mount: ") + std::strerror(errno);
      write_old();
      struct statvfs fs {};
      if (::statvfs(full.c_str(), &fs) != 0) return std::string("statvfs: ") + std::strerror(errno);
      const std::string filler(fs.f_bavail * fs.f_frsize - bytes, 'x');
      std::ofstream(full / "filler", std::ios::binary) << filler;
      if (::statvfs(full.c_str(), &fs) != 0 || fs.f_bavail * fs.f_frsize != bytes)
        return "not " + std::to_string(bytes) + " bytes left";
      return {};
    };
  };
  // A shell's `ulimit -f` leaves SIGXFSZ as it is, which ends a process at
  // the write that passes the limit unless the process ignores it.
  const auto file_size_limit_of_4_kib = [](void (*on_signal)(int)) -> set_up_fn {
    return [on_signal](const std::function<void()>& write_old) -> std::string {
      write_old();
      std::signal(SIGXFSZ, on_signal);
      rlimit limit{};
      ::getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = 4096;
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit: ") + std::strerror(errno);
      return {};
    };
  };
  // Root reads a file whatever its mode, so the child drops to the user
  // "nobody" first; a user that still reads it skips the case.
  const set_up_fn as_a_user_who_may_not_read = [&](const std::function<void()>& write_old) -> std::string {
    write_old();
    std::filesystem::permissions(side, std::filesystem::perms::all);  // outputs are checked before the read
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (!nobody) return "no user 'nobody'";
      if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
        return std::string("cannot become 'nobody': ") + std::strerror(errno);
    }
    const int fd = ::open((dir / "locked.txt").c_str(), O_RDONLY);
    if (fd >= 0) {
      ::close(fd);
      return "this user reads a file of mode 000";
    }
    return {};
  };

  const struct {
    const char* what;
    std::filesystem::path in, state_in, png, state;
    set_up_fn set_up;
    std::filesystem::path failing;  // named in the message, with the reason
    const char* says;
  } cases[] = {
      {"the PNG on a file system with 4 KiB free", dir / "noise.png", dir / "state.txt", full / "o.png",
       full / "s.state", file_system_left_with(4096), full / "o.png", "': No space left on device"},
      {"the PNG at its last flush, on a file system with its whole pages free", dir / "noise.png",
       dir / "state.txt", full / "o.png", side / "s.state", file_system_left_with(noise_size / 4096 * 4096),
       full / "o.png", "': No space left on device"},
      {"the state file on a full file system, the PNG elsewhere", dir / "small.png", dir / "state.txt",
       side / "o.png", full / "s.state", file_system_left_with(0), full / "s.state", "': No space left on device"},
      {"the PNG under a file size limit, SIGXFSZ ignored", dir / "noise.png", dir / "state.txt", side / "o.png",
       side / "s.state", file_size_limit_of_4_kib(SIG_IGN), side / "o.png", "': File too large"},
      {"the PNG under a file size limit, as a shell sets it", dir / "noise.png", dir / "state.txt", side / "o.png",
       side / "s.state", file_size_limit_of_4_kib(SIG_DFL), side / "o.png", "': File too large"},
      {"the state file under a file size limit, as a shell sets it", dir / "small.png", dir / "big-state.txt",
       side / "o.png", side / "s.state", file_size_limit_of_4_kib(SIG_DFL), side / "s.state", "': File too large"},
      {"a state file the user may not read", dir / "small.png", dir / "locked.txt", side / "o.png",
       side / "s.state", as_a_user_who_may_not_read, dir / "locked.txt", "': Permission denied"},
  };
  std::string skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& folder : {full, side}) {
      std::filesystem::remove_all(folder);
      std::filesystem::create_directory(folder);
    }
    const auto write_old = [&] {
      write_png(c.png, old_picture);
      write_text_file_atomic(c.state, "b2xk");
    };
    // The child reports: a line "skip" and why, or the exit status, whether
    // each old output is still there as it was, the temporaries left, and
    // what the run said on standard output and standard error.
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_ends[0]);
      std::string report;
      const std::string why = c.set_up(write_old);
      if (!why.empty()) {
        report = "skip\n" + why;
      } else {
        const std::string png_before = file_text(c.png), state_before = file_text(c.state);
        const auto r = run({"--bundle", test_bundle().string(), "--in", c.in.string(), "--out", c.png.string(),
                            "--depth", "8", "--state-in", c.state_in.string(), "--state-out", c.state.string()});
        std::string temporaries;
        for (const auto& folder : {full, side})
          for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename().string().find(".tmp-") != std::string::npos)
              temporaries += " " + entry.path().filename().string();
        report = std::to_string(r.status) + "\n" + (file_text(c.png) == png_before ? "kept" : "changed") + "\n" +
                 (file_text(c.state) == state_before ? "kept" : "changed") + "\n" + temporaries + "\n" +
                 std::to_string(std::count(r.out.begin(), r.out.end(), '\n')) + "\n" + r.err;
      }
      for (std::size_t done = 0; done < report.size();) {
        const ssize_t n = ::write(pipe_ends[1], report.data() + done, report.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
    ::close(pipe_ends[0]);
    int wait_status = 0;
    ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
    if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0) {
      if (WIFSIGNALED(wait_status))
        ADD_FAILURE() << "the run ended by signal " << WTERMSIG(wait_status) << " (" << strsignal(WTERMSIG(wait_status))
                      << ")";
      else
        ADD_FAILURE() << "the child failed: " << report;
      continue;
    }
    if (report.starts_with("skip\n")) {
      skipped += std::string(skipped.empty() ? "" : "; ") + c.what + " (" + report.substr(5) + ")";
      continue;
    }
    std::istringstream lines(report);
    std::string status, png, state, temporaries, out_lines;
    for (std::string* line : {&status, &png, &state, &temporaries, &out_lines}) std::getline(lines, *line);
    const std::string err(std::istreambuf_iterator<char>(lines), {});
    EXPECT_EQ(status, "1");
    EXPECT_EQ(err, "sorvane-ofxhost: cannot " + std::string(c.failing == c.state_in ? "read" : "write") + " '" +
                       c.failing.string() + c.says + "\n");
    EXPECT_EQ(png, "kept");
    EXPECT_EQ(state, "kept");
    EXPECT_EQ(temporaries, "");
    EXPECT_EQ(out_lines, "0") << "a failed run says it wrote a file";
  }
  for (const auto& folder : {full, side}) std::filesystem::remove_all(folder);
  // Said after the other cases ran (and a failure of theirs still fails).
  if (!skipped.empty()) GTEST_SKIP() << "not set up on this host: " << skipped;
}

// A run's outputs are put in place one after the other, in the order staged,
// once all were written. A rename that fails part-way (here a folder put
// where an output goes after the outputs were written) stops there; the
// message says which targets were already replaced and which were left as
// they were, and no temporary stays. Alone, a file is named with the reason
// only. The same file staged twice is left with the later content.
TEST(OfxHostCli, OutputsPutInPlaceTogetherSayWhichWereReplacedWhenOneFails) {
  scratch_dir dir;
  const std::filesystem::path a = dir / "a", b = dir / "b", c = dir / "c";
  const auto q = [](const std::filesystem::path& p) { return "'" + p.string() + "'"; };
  const struct {
    std::vector<std::filesystem::path> targets;
    std::filesystem::path failing;
    std::string says;
  } cases[] = {
      {{a, b, c}, a,
       "cannot write " + q(a) + ": Is a directory (left as they were: " + q(a) + ", " + q(b) + ", " + q(c) + ")"},
      {{a, b, c}, b,
       "cannot write " + q(b) + ": Is a directory (already replaced: " + q(a) + "; left as they were: " + q(b) +
           ", " + q(c) + ")"},
      {{a, b, c}, c,
       "cannot write " + q(c) + ": Is a directory (already replaced: " + q(a) + ", " + q(b) +
           "; left as they were: " + q(c) + ")"},
      {{a}, a, "cannot write " + q(a) + ": Is a directory"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.failing.string() + " of " + std::to_string(k.targets.size()));
    for (const auto& target : k.targets) {
      std::filesystem::remove_all(target);
      write_text_file_atomic(target, "old");
    }
    {
      ov1::staged_files files;
      for (const auto& target : k.targets) write_text_file(files, target, "new");
      std::filesystem::remove(k.failing);
      std::filesystem::create_directory(k.failing);
      try {
        put_in_place(files);
        ADD_FAILURE() << "put in place";
      } catch (const error& e) {
        EXPECT_EQ(std::string(e.what()), k.says);
      }
    }
    bool replaced = true;
    for (const auto& target : k.targets) {
      if (target == k.failing) {
        replaced = false;
        EXPECT_TRUE(std::filesystem::is_directory(target));
        continue;
      }
      EXPECT_EQ(file_text(target), replaced ? "new" : "old") << target;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), k.targets.size())
        << "a temporary was left";
    for (const auto& target : k.targets) std::filesystem::remove_all(target);
  }

  ov1::staged_files files;
  write_text_file(files, a, "first");
  write_text_file(files, a, "second");
  put_in_place(files);
  EXPECT_EQ(file_text(a), "second");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "a temporary was left";
}

}  // namespace
}  // namespace sorvane::ofxhost::testing
