// The files sorvane-ofxhost replaces, through the program as a process of
// its own: which outputs it refuses before it renders (an input of the run,
// a device, a FIFO or a socket), and, run by other users, which links and
// files of a shared folder it leaves alone, whom a replaced file still
// belongs to, and what a run killed while it writes leaves behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <thread>
#include <tuple>

#include "tests/support/hidden_proc.h"
#include "tests/tools/ofxhost_fixture.h"
#include "tools/ofxhost/png_io.h"

extern char** environ;

namespace sorvane::ofxhost::testing {
namespace {

namespace fs = std::filesystem;
using ov1::testing::hide_proc;

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every entry of a folder with what it is: a file's content (as a hash), a
// link's text, or the kind and device numbers of anything else; and its
// owner and mode.
std::map<std::string, std::string> folder_state(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::directory_iterator(folder)) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    std::string& what = entries[entry.path().filename().string()];
    if (S_ISLNK(st.st_mode))
      what = "link to " + fs::read_symlink(entry.path()).string();
    else if (S_ISREG(st.st_mode))
      what = "file of hash " + std::to_string(std::hash<std::string>{}(file_text(entry.path())));
    else
      what = "kind " + std::to_string(st.st_mode & S_IFMT) + " device " + std::to_string(st.st_rdev);
    what += " owner " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " mode " +
            std::to_string(st.st_mode & 07777);
  }
  return entries;
}

// A user without a passwd entry, and the folder it gets as HOME.
struct user {
  uid_t uid;
  gid_t gid;
  fs::path home;
};

struct ended {
  int exit_code = -1;  // -1 when it ended by a signal
  int signal = 0;
  std::string out, err;
};

// What a run gets besides its arguments.
struct setting {
  std::optional<user> as = {};  // run as this user, with its HOME
  std::vector<std::string> env = {};  // NAME=VALUE, in place of the test's own value of NAME
  // Done in the child, as root, before it becomes the user and starts the
  // program; false ends it with 124.
  std::function<bool()> in_child = {};
};

// One run of the program, started at construction. Its standard output and
// error go to memory files read once it ended.
class program {
 public:
  explicit program(std::vector<std::string> args, const std::optional<user>& as = std::nullopt)
      : program(std::move(args), setting{as}) {}
  program(std::vector<std::string> args, const setting& with) {
    const std::optional<user>& as = with.as;
    args.insert(args.begin(), SORVANE_OFXHOST_BINARY);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = with.env;
    const auto set_here = [&](std::string_view entry) {
      return entry.starts_with("HOME=") || std::any_of(with.env.begin(), with.env.end(), [&](const std::string& e) {
               return entry.starts_with(e.substr(0, e.find('=') + 1));
             });
    };
    for (char** e = environ; *e; ++e)
      if (!set_here(*e)) env_text.emplace_back(*e);
    if (as) env_text.push_back("HOME=" + as->home.string());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    out_ = ::memfd_create("out", MFD_CLOEXEC);
    err_ = ::memfd_create("err", MFD_CLOEXEC);
    pid_ = ::fork();
    if (pid_ == 0) {
      // What the test process ignores or blocks is not passed on.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) ::signal(s, SIG_DFL);
      ::dup2(out_, 1);
      ::dup2(err_, 2);
      if (with.in_child && !with.in_child()) ::_exit(124);
      if (as && (::setgroups(0, nullptr) != 0 || ::setresgid(as->gid, as->gid, as->gid) != 0 ||
                 ::setresuid(as->uid, as->uid, as->uid) != 0))
        ::_exit(125);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~program() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }
  program(const program&) = delete;
  program& operator=(const program&) = delete;

  pid_t pid() const { return pid_; }

  ended wait() {
    ended e;
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return e;
    waited_ = true;
    if (WIFEXITED(status)) e.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
    e.out = read_all(out_);
    e.err = read_all(err_);
    return e;
  }

 private:
  static std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
      if (n <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
  }
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool waited_ = false;
};

ended run_program(std::vector<std::string> args, const std::optional<user>& as = std::nullopt) {
  return program(std::move(args), as).wait();
}

ended run_program(std::vector<std::string> args, const setting& with) { return program(std::move(args), with).wait(); }

std::string lines(const std::string& text) { return std::to_string(std::count(text.begin(), text.end(), '\n')); }

class OfxHostFiles : public ::testing::Test {
 protected:
  scratch_dir dir;
  fs::path in = dir / "in.png";
  std::vector<std::string> render_args(const fs::path& out) const {
    return {"--bundle", test_bundle().string(), "--in", in.string(), "--out", out.string()};
  }
  void SetUp() override { write_png(in, image(2, 2, pixel_depth::u8)); }
};

// An output that names a file the run reads is refused before anything is
// loaded, however the path is spelt: one line names the output and the
// input with their options, and every file stays as it was. An output over
// an input of its own kind is an edit in place and goes ahead.
TEST_F(OfxHostFiles, OutputsThatNameAnInputAreRefusedUnlessTheyReplaceTheirOwn) {
  const fs::path state = dir / "state.txt", note = dir / "note.txt", pic_state = dir / "state.png";
  const fs::path note_png = dir / "note.png";
  write_png(pic_state, image(1, 1, pixel_depth::u8));
  write_png(note_png, image(1, 1, pixel_depth::u8));
  std::ofstream(state) << "c3RhdGU=";
  std::ofstream(note) << "a note";
  fs::create_directory(dir / "sub");
  fs::create_symlink("in.png", dir / "link.png");
  fs::create_hard_link(in, dir / "hard.png");
  const fs::path binary = bundle_binary(test_bundle());
  const std::string bundle_copy = (dir / "copy.ofx.bundle").string();
  fs::create_directories(dir / "copy.ofx.bundle" / "Contents" / "Linux-x86-64");
  fs::copy_file(binary, dir / "copy.ofx.bundle" / "Contents" / "Linux-x86-64" / "copy.ofx");
  const fs::path copy_binary = dir / "copy.ofx.bundle" / "Contents" / "Linux-x86-64" / "copy.ofx";

  const std::vector<std::string> inputs = {"--state-in", state.string(), "--string-param-in", "Note=" + note.string()};
  const struct {
    std::vector<std::string> args;  // with --in in.png and the inputs above; --out o.png unless given
    std::string output, input;      // as named in the message
    std::string output_option, input_option;
  } cases[] = {
      {{"--state-out", in.string()}, in.string(), in.string(), "--state-out", "--in"},
      {{"--string-param-out", "Echo=" + in.string()}, in.string(), in.string(), "--string-param-out Echo", "--in"},
      {{"--string-param-out", "Note=" + in.string()}, in.string(), in.string(), "--string-param-out Note", "--in"},
      {{"--state-out", (dir / "." / "in.png").string()}, (dir / "." / "in.png").string(), in.string(),
       "--state-out", "--in"},
      {{"--state-out", (dir / "sub" / ".." / "in.png").string()}, (dir / "sub" / ".." / "in.png").string(),
       in.string(), "--state-out", "--in"},
      {{"--state-out", (dir / "link.png").string()}, (dir / "link.png").string(), in.string(), "--state-out",
       "--in"},
      {{"--state-out", (dir / "hard.png").string()}, (dir / "hard.png").string(), in.string(), "--state-out",
       "--in"},
      {{"--out", pic_state.string(), "--state-in", pic_state.string()}, pic_state.string(), pic_state.string(),
       "--out", "--state-in"},
      {{"--out", note_png.string(), "--string-param-in", "Note=" + note_png.string()}, note_png.string(),
       note_png.string(), "--out", "--string-param-in Note"},
      {{"--string-param-out", "Echo=" + state.string()}, state.string(), state.string(), "--string-param-out Echo",
       "--state-in"},
      {{"--string-param-out", "Note=" + state.string()}, state.string(), state.string(), "--string-param-out Note",
       "--state-in"},
      {{"--state-out", note.string()}, note.string(), note.string(), "--state-out", "--string-param-in Note"},
      {{"--string-param-out", "Echo=" + note.string()}, note.string(), note.string(), "--string-param-out Echo",
       "--string-param-in Note"},
      {{"--bundle", bundle_copy, "--state-out", copy_binary.string()}, copy_binary.string(), copy_binary.string(),
       "--state-out", "the plug-in of --bundle"},
  };
  const auto before = folder_state(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = render_args(dir / "o.png");
    args.insert(args.end(), inputs.begin(), inputs.end());
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_program(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    const std::string says = c.output == c.input
                                 ? "'" + c.output + "' is named for an output (" + c.output_option +
                                       ") and an input (" + c.input_option + ")"
                                 : "'" + c.output + "' (" + c.output_option + ") and '" + c.input + "' (" +
                                       c.input_option + ") are one file, named for an output and an input";
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    EXPECT_EQ(lines(r.err), "1") << r.err;
    EXPECT_TRUE(r.err.ends_with(" (see --help)\n")) << r.err;
    EXPECT_EQ(folder_state(dir.path()), before);
    EXPECT_EQ(file_text(copy_binary), file_text(binary));
  }

  // Each output over its own input, all in one run.
  std::vector<std::string> args = {"--bundle", test_bundle().string(), "--in", in.string(), "--out", in.string(),
                                   "--state-in", state.string(), "--state-out", state.string(),
                                   "--string-param-in", "Note=" + note.string(), "--string-param-out",
                                   "Note=" + note.string()};
  const auto r = run_program(args);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_png(in, pixel_depth::u8)->width(), 2);
  EXPECT_FALSE(fs::equivalent(in, dir / "hard.png")) << "the picture was not replaced";
  EXPECT_EQ(file_text(state), "c3RhdGU=");
  EXPECT_EQ(file_text(note), "a note");
}

// A device, a FIFO or a socket named as an output, itself or through a link,
// is refused before anything is loaded or rendered: one line names it and
// what it is, it stays as it was, and no other output is written. A FIFO
// is never opened: opening it would wait for a reader. Devices are made in
// the scratch folder, never in /dev.
TEST_F(OfxHostFiles, OnlyRegularFilesAreReplaced) {
  const fs::path special = dir / "special";
  fs::create_directory(special);
  std::string skipped;
  // A character device with the numbers of /dev/null, where the system lets
  // this user make one.
  if (::mknod((special / "device.png").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    skipped = std::string("the FIFO and socket ran, the device did not: no device node here: ") + std::strerror(errno);
  ASSERT_EQ(::mkfifo((special / "fifo.png").c_str(), 0644), 0) << std::strerror(errno);
  {
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (special / "socket.png").string();
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ::close(s);
  }
  for (const char* name : {"device.png", "fifo.png", "socket.png"})
    fs::create_symlink(name, special / ("link-to-" + std::string(name)));
  const auto before = folder_state(special);

  const struct {
    const char* name;
    const char* kind;
  } targets[] = {{"device.png", "a character device"}, {"fifo.png", "a FIFO"}, {"socket.png", "a socket"}};
  for (const auto& t : targets)
    for (const std::string prefix : {"", "link-to-"})
      for (const std::string option : {"--out", "--state-out"}) {
        const fs::path target = special / (prefix + t.name);
        SCOPED_TRACE(option + " " + target.string());
        if (!fs::exists(fs::symlink_status(special / t.name))) continue;
        const fs::path png = dir / "o.png";
        std::vector<std::string> args = render_args(option == "--out" ? target : png);
        if (option == "--state-out") args.insert(args.end(), {"--state-out", target.string()});
        const auto r = run_program(args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "sorvane-ofxhost: '" + target.string() + "' is " + t.kind +
                             "; an output replaces only a regular file (see --help)\n");
        EXPECT_EQ(folder_state(special), before);
        EXPECT_FALSE(fs::exists(png));
      }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// Names of the folder's entries, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Opens `path` (made when it is not there) at descriptor `at` of the calling
// process, which a program it starts inherits.
bool open_at(const fs::path& path, int at) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
  return fd >= 0 && (fd == at || (::dup2(fd, at) == at && ::close(fd) == 0));
}

// An output named through a link of /proc to a file the run holds open is
// that file, as a name given to cp is: --out in the working folder
// through /proc/self/cwd, --state-out to a descriptor (/dev/fd/7) and to
// standard output sent to a file. Checked as other outputs are: one that
// leads to an input is refused as an input, standard output to a pipe as a
// FIFO. One that no name leads to (a deleted file) is refused with one line
// before the render, and nothing is made: no "gone.txt (deleted)".
TEST_F(OfxHostFiles, OutputsThroughLinksOfProcAreTheFilesTheyLeadTo) {
  const fs::path png = dir / "o.png", state_in = dir / "s.state", state = dir / "o.state", gone = dir / "gone.txt";
  std::ofstream(state_in) << "c3RhdGU=";
  const std::string folder = dir.path().string();
  const struct {
    const char* what;
    std::string out, state_out;  // --out and --state-out
    std::function<bool()> in_child;
    int exit_code;
    std::string says = {};  // a part of the one line said on failure
  } cases[] = {
      {"--out in the working folder", "/proc/self/cwd/o.png", state.string(),
       [&] { return ::chdir(folder.c_str()) == 0; }, 0},
      {"--state-out to a descriptor", png.string(), "/dev/fd/7", [&] { return open_at(state, 7); }, 0},
      {"--state-out to standard output sent to a file", png.string(), "/dev/stdout", [&] { return open_at(state, 1); },
       0},
      {"--state-out to a descriptor of the input", png.string(), "/dev/fd/7", [&] { return open_at(in, 7); }, 2,
       "'/dev/fd/7' (--state-out) and '" + in.string() + "' (--in) are one file"},
      {"--state-out to standard output sent to a pipe", png.string(), "/dev/stdout",
       [&] {
         int ends[2];
         return ::pipe(ends) == 0 && ::dup2(ends[1], 1) == 1;
       },
       2, "'/dev/stdout' is a FIFO"},
      {"--state-out to a deleted file", png.string(), "/proc/self/fd/7",
       [&] { return open_at(gone, 7) && ::unlink(gone.c_str()) == 0; }, 1,
       "cannot write '/proc/self/fd/7': '/proc/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(png);
    std::ofstream(state) << "old";
    const auto before = folder_state(dir.path());
    std::vector<std::string> args = render_args(c.out);
    args.insert(args.end(), {"--state-in", state_in.string(), "--state-out", c.state_out});
    const auto r = run_program(args, setting{.in_child = c.in_child});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (c.exit_code != 0) {
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      EXPECT_EQ(lines(r.err), "1") << r.err;
      EXPECT_EQ(folder_state(dir.path()), before);
      continue;
    }
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(file_text(state), "c3RhdGU=");
    if (fs::exists(png)) {
      EXPECT_EQ(read_png(png, pixel_depth::u8)->width(), 2);
    }
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in.png", "o.png", "o.state", "s.state"}));
  }
}

// Other users, made in a child process with setresuid: they need no passwd
// entry. Only root can be them.
#define SKIP_UNLESS_ROOT()                                                                                \
  do {                                                                                                    \
    if (::geteuid() != 0) GTEST_SKIP() << "runs as other users (setresuid), which needs root";           \
  } while (false)

// Makes `path` belong to `owner` (the link itself, for a link).
void give(const fs::path& path, uid_t owner) { ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << path; }

// A folder others may write with the sticky bit (as /tmp is), owned by a
// fourth user. A link there is followed only where the kernel's protection
// of such folders would follow it, whatever this machine's setting: a link
// of the running user or of the folder's owner, each link of a chain.
// Another user's file there is not replaced, not even by root. A refused
// output is named on one line, the run ends with 1 and no file changes;
// one followed is replaced through the link, which stays.
TEST_F(OfxHostFiles, InASharedStickyFolderOnlyTheKernelsLinksAreFollowed) {
  SKIP_UNLESS_ROOT();
  constexpr uid_t root = 0, victim = 2001, intruder = 2002, folder_owner = 2003;
  const fs::path shared = dir / "shared", notes_folder = dir / "notes-2001", root_folder = dir / "root-only";
  const fs::path notes = notes_folder / "notes.png", secret = root_folder / "secret.png";
  const std::map<uid_t, user> users = {
      {victim, {victim, victim, dir / "home-2001"}}, {intruder, {intruder, intruder, dir / "home-2002"}}};
  struct link {
    std::string name;
    fs::path to;
    uid_t owner;
  };
  const struct {
    const char* what;
    uid_t runner;
    std::vector<link> links;  // laid in the shared folder in this order
    std::string file;         // a file of its own in the shared folder, or empty
    uid_t file_owner = 0;
    std::string option, output;  // --out or --state-out, and the name in the shared folder
    bool refused;
    std::string link_named = {};  // the link refused, when not the output's own name
  } cases[] = {
      {"another user's link to the runner's file", victim, {{"b.png", notes, intruder}}, "", 0, "--out", "b.png",
       true},
      {"another user's link to a user's file, run by root", root, {{"b.png", notes, intruder}}, "", 0, "--out",
       "b.png", true},
      {"another user's link to root's file, run by root", root, {{"b.png", secret, intruder}}, "", 0, "--out",
       "b.png", true},
      {"another user's link as the state file, run by root", root, {{"s.txt", secret, intruder}}, "", 0,
       "--state-out", "s.txt", true},
      {"the runner's link to another user's link", victim,
       {{"hop.png", notes, intruder}, {"b.png", "hop.png", victim}}, "", 0, "--out", "b.png", true, "hop.png"},
      {"the runner's own link", victim, {{"b.png", notes, victim}}, "", 0, "--out", "b.png", false},
      {"the folder owner's link", victim, {{"b.png", notes, folder_owner}}, "", 0, "--out", "b.png", false},
      {"the folder owner's link, run by root", root, {{"b.png", secret, folder_owner}}, "", 0, "--out", "b.png",
       false},
      {"another user's file, run by root", root, {}, "c.png", victim, "--out", "c.png", true},
      {"the folder owner's file, run by root", root, {}, "c.png", folder_owner, "--out", "c.png", false},
      {"the runner's own file", victim, {}, "c.png", victim, "--out", "c.png", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& folder : {shared, notes_folder, root_folder}) fs::remove_all(folder);
    fs::create_directory(shared);
    give(shared, folder_owner);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    fs::create_directory(notes_folder);
    give(notes_folder, victim);
    fs::create_directory(root_folder);
    fs::permissions(root_folder, fs::perms::owner_all);
    for (const auto& [id, u] : users)
      if (!fs::exists(u.home)) {
        fs::create_directory(u.home);
        give(u.home, id);
      }
    const std::string old_picture = [&] {
      write_png(dir / "old.png", image(3, 1, pixel_depth::u8));
      return file_text(dir / "old.png");
    }();
    for (const auto& [file, owner] : {std::pair{notes, victim}, std::pair{secret, root}}) {
      std::ofstream(file) << old_picture;
      give(file, owner);
      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    }
    for (const auto& l : c.links) {
      fs::create_symlink(l.to, shared / l.name);
      give(shared / l.name, l.owner);
    }
    if (!c.file.empty()) {
      std::ofstream(shared / c.file) << old_picture;
      give(shared / c.file, c.file_owner);
    }
    const auto before = std::vector{folder_state(shared), folder_state(notes_folder), folder_state(root_folder)};

    const fs::path named = shared / c.output;
    std::vector<std::string> args = render_args(c.option == "--out" ? named : dir / "o.png");
    if (c.option == "--state-out") args.insert(args.end(), {"--state-out", named.string()});
    fs::remove(dir / "o.png");
    const auto r = c.runner == root ? run_program(args) : run_program(args, users.at(c.runner));
    const auto after = std::vector{folder_state(shared), folder_state(notes_folder), folder_state(root_folder)};
    if (c.refused) {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(lines(r.err), "1") << r.err;
      EXPECT_NE(r.err.find("'" + named.string() + "'"), std::string::npos) << r.err;
      if (!c.link_named.empty()) {
        EXPECT_NE(r.err.find("'" + (shared / c.link_named).string() + "'"), std::string::npos) << r.err;
      }
      EXPECT_EQ(after, before);
      EXPECT_FALSE(fs::exists(dir / "o.png"));
      continue;
    }
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The file replaced is the link's target, or the file named; each link
    // and each name stays as it was.
    const fs::path replaced = c.links.empty() ? named : c.links.back().to;
    EXPECT_EQ(read_png(replaced, pixel_depth::u8)->width(), 2);
    for (std::size_t i = 0; i < before.size(); ++i) {
      ASSERT_EQ(after[i].size(), before[i].size()) << "an entry came or went";
      for (const auto& [name, what] : before[i])
        if (what.starts_with("link")) {
          EXPECT_EQ(after[i].at(name), what) << name;
        }
    }
  }
}

// An access list as the kernel stores it (the extended attribute
// system.posix_acl_access): a version, then a tag, permissions and id per
// entry, ordered by tag and id.
std::string access_list(std::initializer_list<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>> entries) {
  std::string blob;
  const auto put = [&](auto v) { blob.append(reinterpret_cast<const char*>(&v), sizeof v); };
  put(std::uint32_t{2});
  for (const auto& [tag, permissions, id] : entries) {
    put(tag);
    put(permissions);
    put(id);
  }
  return blob;
}

std::string access_list_of(const fs::path& file) {
  char buffer[1024];
  const ssize_t n = ::getxattr(file.c_str(), "system.posix_acl_access", buffer, sizeof buffer);
  return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

// A replaced file keeps who may use it, as `cp -p` does: its owner and group
// when root replaces a user's file, its mode, and its access list, whose
// mask stays the mask (the owning group does not gain the write another
// user was given). Run by root and by the file's owner. A file without an
// access list has none after it, as after `sed -i`, also in a folder whose
// default list would give a new file one. The lists are set and read as the
// kernel stores them, with no tool of the acl package.
TEST_F(OfxHostFiles, ReplacedFilesKeepTheirOwnerGroupModeAndAccessList) {
  SKIP_UNLESS_ROOT();
  constexpr std::uint16_t user_obj = 0x01, named_user = 0x02, group_obj = 0x04, mask = 0x10, other = 0x20;
  constexpr std::uint32_t none = 0xffffffff;
  // 640 and user 2001 may read and write: the mask says rw, the owning group r.
  const std::string shared_with_2001 = access_list(
      {{user_obj, 6, none}, {named_user, 6, 2001}, {group_obj, 4, none}, {mask, 6, none}, {other, 0, none}});
  // For the folder's new files: user 2001 may read and write, the owning
  // group nothing.
  const std::string default_for_2001 = access_list(
      {{user_obj, 6, none}, {named_user, 6, 2001}, {group_obj, 0, none}, {mask, 6, none}, {other, 0, none}});
  const fs::path folder = dir / "owned";
  const user owner{2002, 2003, dir / "home-2002"};
  fs::create_directory(owner.home);
  ASSERT_EQ(::chown(owner.home.c_str(), owner.uid, owner.gid), 0);
  const struct {
    const char* what;
    bool by_root;
    std::string list;  // empty: none
    mode_t mode;
    std::string folder_default = {};  // the folder's default list; empty: none
    bool without_proc = false;        // run where /proc is an empty folder, as in a chroot without it
  } cases[] = {
      {"a user's private files, by root", true, "", 0600},
      {"a user's files with an access list, by root", true, shared_with_2001, 0640},
      {"a user's files with an access list, by that user", false, shared_with_2001, 0640},
      {"a user's private files in a folder with a default list, by root", true, "", 0640, default_for_2001},
      {"a team's files in a folder with a default list, by their owner", false, "", 0660, default_for_2001},
      {"a user's files with an access list, by root, without /proc", true, shared_with_2001, 0640, "", true},
      {"a user's files with an access list, by that user, without /proc", false, shared_with_2001, 0640, "", true},
  };
  std::string skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.without_proc && !ov1::testing::proc_can_be_hidden()) {
      skipped = "the rows with /proc ran, those without it did not: no mount namespace here to hide it in";
      continue;
    }
#if defined(__SANITIZE_ADDRESS__)
    if (c.without_proc) {
      skipped = "the rows with /proc ran, those without it did not: AddressSanitizer's runtime reads its options "
                "and looks for leaks through /proc, and fails without it";
      continue;
    }
#endif
    fs::remove_all(folder);
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), owner.uid, owner.gid), 0);
    const fs::path png = folder / "o.png", state = folder / "o.state";
    if (!c.folder_default.empty() && ::setxattr(folder.c_str(), "system.posix_acl_default", c.folder_default.data(),
                                                c.folder_default.size(), 0) != 0)
      GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
    for (const auto& file : {png, state}) {
      std::ofstream(file) << "old";
      if (!c.folder_default.empty()) {
        ASSERT_EQ(::removexattr(file.c_str(), "system.posix_acl_access"), 0) << "the default was not inherited";
      }
      ASSERT_EQ(::chown(file.c_str(), owner.uid, owner.gid), 0);
      ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
      if (!c.list.empty() &&
          ::setxattr(file.c_str(), "system.posix_acl_access", c.list.data(), c.list.size(), 0) != 0)
        GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
    }
    const auto before = folder_state(folder);
    const std::string list_before = access_list_of(png);
    ASSERT_EQ(list_before, c.list);

    std::vector<std::string> args = render_args(png);
    args.insert(args.end(), {"--state-out", state.string()});
    setting with{c.by_root ? std::nullopt : std::optional(owner)};
    if (c.without_proc) with.in_child = hide_proc;
    const auto r = run_program(args, with);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto after = folder_state(folder);
    for (const auto& file : {png, state}) {
      SCOPED_TRACE(file.filename().string());
      const std::string name = file.filename().string();
      // Owner, group and mode (the hash of the content changed).
      EXPECT_EQ(after.at(name).substr(after.at(name).find(" owner")),
                before.at(name).substr(before.at(name).find(" owner")));
      EXPECT_EQ(access_list_of(file), list_before);
    }
    EXPECT_EQ(after.size(), before.size()) << "a temporary was left";
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// A file that process `pid` holds open in `folder`, other than `except`,
// with more than none and fewer than `whole` bytes in it: a temporary part
// written, as /proc names it (an unnamed one ends in " (deleted)"). Empty
// when there is none.
std::string writes_in(pid_t pid, const fs::path& folder, const fs::path& except, std::uintmax_t whole) {
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code gone;
    const std::string target = fs::read_symlink(it->path(), gone).string();
    if (gone || !target.starts_with(folder.string() + "/") || target == except.string()) continue;
    struct stat st {};
    if (::stat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<std::uintmax_t>(st.st_size) < whole)
      return target;
  }
  return {};
}

// A run in which no file system has unnamed files (O_TMPFILE fails): it
// writes through named temporaries. A preloaded library says so; under
// AddressSanitizer it cannot come before the sanitizer's runtime, whose
// check of that order is turned off.
setting without_unnamed_files() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {.env = {std::string("LD_PRELOAD=") + SORVANE_NO_TMPFILE_PRELOAD,
                  "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":verify_asan_link_order=0"}};
}

// A run ended by a signal while it writes the PNG leaves nothing new in the
// output folder, and the old output as it was: after SIGKILL, which nothing
// can catch, and after SIGINT, by which the run still ends. So does a run
// that writes through named temporaries where the file system has no
// unnamed ones, after SIGINT, SIGTERM and SIGHUP: it removes them and still
// ends by the signal. The PNG is large (noise does not compress); the run is
// stopped (SIGSTOP) the moment it is seen writing part of it in the output
// folder, and given the signal there. A run that finishes before it is seen
// is tried again. The signal comes while the file is part written, never in
// the moment between a complete file's name and its rename, which SIGKILL
// would end with a name left.
TEST_F(OfxHostFiles, RunsKilledWhileThePngIsWrittenLeaveNothingBehind) {
  const fs::path big = dir / "big.png", folder = dir / "out", png = folder / "o.png";
  {
    image noise(1536, 1536, pixel_depth::u16);
    std::mt19937 random(48);
    for (int y = 0; y < noise.height(); ++y)
      for (int x = 0; x < noise.width(); ++x)
        noise.set(x, y, {(random() % 65536) / 65535.0f, (random() % 65536) / 65535.0f, 0.5f, 1.0f});
    write_png(big, noise, {.bits = 16});
  }
  const std::vector<std::string> args = {"--bundle", test_bundle().string(), "--in", big.string(), "--out",
                                         png.string(), "--depth", "16"};
  // The whole PNG's size, from a run left to finish.
  fs::create_directory(folder);
  ASSERT_EQ(run_program(args).exit_code, 0);
  const std::uintmax_t whole = fs::file_size(png);
  write_png(png, image(3, 1, pixel_depth::u8));
  const auto before = folder_state(folder);
  const struct {
    int signal;
    bool named;  // no unnamed files: the temporaries are named
  } cases[] = {{SIGINT, false}, {SIGKILL, false}, {SIGINT, true}, {SIGTERM, true}, {SIGHUP, true}};
  for (const auto& [signal, named] : cases) {
    SCOPED_TRACE(std::string(strsignal(signal)) + (named ? ", named temporaries" : ""));
    bool caught = false;
    for (int attempt = 0; !caught && attempt < 5; ++attempt) {
      program run(args, named ? without_unnamed_files() : setting{});
      std::string temporary;
      for (;;) {
        siginfo_t info{};
        ::waitid(P_PID, run.pid(), &info, WEXITED | WNOHANG | WNOWAIT);
        if (info.si_pid == run.pid()) break;  // it ended before it was seen writing
        if (writes_in(run.pid(), folder, png, whole).empty()) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          continue;
        }
        ::kill(run.pid(), SIGSTOP);
        info = {};
        ASSERT_EQ(::waitid(P_PID, run.pid(), &info, WSTOPPED | WEXITED | WNOWAIT), 0);
        if (info.si_code != CLD_STOPPED) break;
        temporary = writes_in(run.pid(), folder, png, whole);
        caught = !temporary.empty();
        if (caught) ::kill(run.pid(), signal);
        ::kill(run.pid(), SIGCONT);
        if (caught) break;
      }
      const auto r = run.wait();
      if (caught) {
        EXPECT_EQ(r.signal, signal) << "exit code " << r.exit_code << "\n" << r.err;
        EXPECT_EQ(temporary.ends_with(" (deleted)"), !named) << temporary;
      } else {
        ASSERT_EQ(r.exit_code, 0) << r.err;
        write_png(png, image(3, 1, pixel_depth::u8));  // and again
        continue;
      }
      EXPECT_EQ(folder_state(folder), before);
    }
    EXPECT_TRUE(caught) << "every run finished before it was seen writing its PNG";
  }
}

}  // namespace
}  // namespace sorvane::ofxhost::testing
