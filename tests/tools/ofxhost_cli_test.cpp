// The sorvane-ofxhost command line run in-process: listing, rendering a PNG
// with parameters, string state in and out, strips on threads, and errors.
#include <gtest/gtest.h>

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

// Room for an output runs out: on a file system that is full but for one
// page, or under a file size limit of one page. The PNG (noise, tens of KiB)
// fills the page early in the write, inside libpng. Each case runs in a
// child process, where the limit and the mount stay.
TEST(OfxHostCli, OutputsThatDoNotFitNameTheReasonAndKeepTheOldFile) {
  scratch_dir dir;
  image in(128, 128, pixel_depth::u8);
  std::mt19937 noise(39);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) in.set(x, y, {(noise() % 256) / 255.0f, (noise() % 256) / 255.0f, 0.5f, 1.0f});
  write_png(dir / "in.png", in);
  const image old(2, 2, pixel_depth::u8);

  // Each set-up makes `where` the folder the output goes to, with the old
  // output in it, and returns why it cannot be made here (empty when made).
  const std::filesystem::path where = dir / "out";
  const auto write_old = [&] { write_png(where / "o.png", old); };
  const struct {
    const char* what;
    std::function<std::string()> set_up;
    const char* reason;
  } cases[] = {
      {"a file system with 4 KiB free",
       [&]() -> std::string {
         // A mount namespace of its own, so that the mount goes with the
         // child; hosts that forbid it skip this case.
         if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
         if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             ::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=200k") != 0)
           return std::string("mount: ") + std::strerror(errno);
         write_old();
         struct statvfs fs {};
         if (::statvfs(where.c_str(), &fs) != 0) return std::string("statvfs: ") + std::strerror(errno);
         const std::string filler(fs.f_bavail * fs.f_frsize - 4096, 'x');
         std::ofstream(where / "filler", std::ios::binary) << filler;
         if (::statvfs(where.c_str(), &fs) != 0 || fs.f_bavail * fs.f_frsize != 4096) return "not 4 KiB left";
         return {};
       },
       "No space left on device"},
      {"a file size limit of 4 KiB",
       [&]() -> std::string {
         write_old();
         std::signal(SIGXFSZ, SIG_IGN);
         rlimit limit{};
         ::getrlimit(RLIMIT_FSIZE, &limit);
         limit.rlim_cur = 4096;
         if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit: ") + std::strerror(errno);
         return {};
       },
       "File too large"},
  };
  std::string skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(where);
    std::filesystem::create_directory(where);
    // The child reports: a line "skip", or the exit status, whether the old
    // output is still there as it was and whether a temporary is left, then
    // what the run said on standard error.
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_ends[0]);
      std::string report;
      const std::string why = c.set_up();
      if (!why.empty()) {
        report = "skip\n" + why;
      } else {
        const std::string before = file_text(where / "o.png");
        const auto r = run({"--bundle", test_bundle().string(), "--in", (dir / "in.png").string(), "--out",
                            (where / "o.png").string(), "--depth", "8"});
        bool temporary = false;
        for (const auto& entry : std::filesystem::directory_iterator(where))
          temporary = temporary || entry.path().filename().string().find(".tmp-") != std::string::npos;
        report = std::to_string(r.status) + "\n" + (file_text(where / "o.png") == before ? "kept" : "changed") +
                 "\n" + (temporary ? "temporary left" : "no temporary") + "\n" + r.err;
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
    ASSERT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) << report;
    if (report.starts_with("skip\n")) {
      skipped += std::string(skipped.empty() ? "" : "; ") + c.what + " (" + report.substr(5) + ")";
      continue;
    }
    std::istringstream lines(report);
    std::string status, kept, temporary;
    std::getline(lines, status);
    std::getline(lines, kept);
    std::getline(lines, temporary);
    const std::string err(std::istreambuf_iterator<char>(lines), {});
    EXPECT_EQ(status, "1");
    EXPECT_NE(err.find("cannot write '" + (where / "o.png").string() + "': " + c.reason), std::string::npos) << err;
    EXPECT_EQ(kept, "kept");
    EXPECT_EQ(temporary, "no temporary");
  }
  std::filesystem::remove_all(where);
  // Said after the other cases ran (and a failure of theirs still fails).
  if (!skipped.empty()) GTEST_SKIP() << "not set up on this host: " << skipped;
}

}  // namespace
}  // namespace sorvane::ofxhost::testing
