// Argument parsing and the list and render commands of sorvane-ofxhost.
#include "tools/ofxhost/cli.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/ofxhost/cli_host_modes.h"
#include "tools/ofxhost/error.h"
#include "tools/ofxhost/host.h"
#include "tools/ofxhost/png_io.h"

namespace sorvane::ofxhost {

namespace {

constexpr const char* usage_text =
    "usage: sorvane-ofxhost --bundle PATH.ofx.bundle [--plugin N] --list\n"
    "       sorvane-ofxhost --bundle PATH.ofx.bundle [--plugin N] --in IN.png --out OUT.png\n"
    "           [--depth 8|16|32] [--force-depth] [--out-bits 8|16] [--context NAME]\n"
    "           [--param NAME=VALUE | --param NAME@TIME=VALUE]... [--press NAME]...\n"
    "           [--string-param-in NAME=FILE]... [--string-param-out NAME=FILE]...\n"
    "           [--state-in FILE] [--state-out FILE] [--time T] [--threads N]\n"
    "           [--row-padding BYTES] [--top-down]\n"
    "\n"
    "  --list         the plug-in's clips and parameters, with defaults and ranges\n"
    "  --out          the PNG written (RGBA; 16 bits unless the render is 8-bit or --out-bits 8)\n"
    "  --param        sets a parameter before the instance is created, as a project load\n"
    "                 does: finite numbers, r,g,b,a lists, true/false, a choice index or label,\n"
    "                 text; numbers outside the parameter's range are clamped to it, with a\n"
    "                 warning;\n"
    "                 NAME@TIME sets a key at that time\n"
    "  --press        presses a push button (by name) after the instance is created\n"
    "  --state-in/out the string parameter \"binaryStateParam\" from / to a file\n"
    "  --depth        render depth; the plug-in's deepest supported depth is used instead\n"
    "                 when it does not support this one, unless --force-depth is given\n"
    "  --threads      host threads rendering strips of the frame at once\n";

constexpr std::string_view state_param = "binaryStateParam";

struct cli_options {
  std::string bundle;
  int plugin = 0;
  bool list = false;
  std::string in, out, context;
  int depth_bits = 32;
  bool force_depth = false;
  std::optional<int> out_bits;
  struct param_setting {
    std::string name;
    std::optional<double> time;
    std::string value;
    std::string given;  // as on the command line, for messages
  };
  std::vector<param_setting> params;
  std::vector<std::string> presses;
  std::vector<std::pair<std::string, std::string>> strings_in, strings_out;
  double time = 0.0;
  int threads = 1;
  image_layout layout;
  host_options host;  // the limited-host options
};

struct usage_error {
  std::string message;
};

bool has_png_extension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".png";
}

int parse_int(std::string_view option, std::string_view text, int lo, int hi) {
  std::string s(text);
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0' || v < lo || v > hi)
    throw usage_error{std::string(option) + " needs a whole number in " + std::to_string(lo) + ".." +
                      std::to_string(hi) + ", not '" + s + "'"};
  return static_cast<int>(v);
}

// One of a few fixed values, with one message whatever else was given.
int parse_one_of(std::string_view option, std::string_view text, std::initializer_list<int> allowed) {
  std::string choices;
  for (const int v : allowed) {
    if (text == std::to_string(v)) return v;
    if (!choices.empty()) choices += v == *std::prev(allowed.end()) ? " or " : ", ";
    choices += std::to_string(v);
  }
  throw usage_error{std::string(option) + " needs " + choices + ", not '" + std::string(text) + "'"};
}

double parse_double(std::string_view option, std::string_view text) {
  std::string s(text);
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (s.empty() || *end != '\0' || !std::isfinite(v))
    throw usage_error{std::string(option) + " needs a number, not '" + s + "'"};
  return v;
}

std::pair<std::string, std::string> split_pair(std::string_view option, std::string_view text) {
  const auto eq = text.find('=');
  if (eq == std::string_view::npos || eq == 0)
    throw usage_error{std::string(option) + " needs NAME=VALUE, not '" + std::string(text) + "'"};
  return {std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))};
}

cli_options parse(int argc, const char* const* argv) {
  cli_options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) throw usage_error{std::string(arg) + " needs a value"};
      return argv[++i];
    };
    if (arg == "--bundle") {
      o.bundle = value();
    } else if (arg == "--plugin") {
      o.plugin = parse_int(arg, value(), 0, 4095);
    } else if (arg == "--list") {
      o.list = true;
    } else if (arg == "--in") {
      o.in = value();
    } else if (arg == "--out") {
      o.out = value();
    } else if (arg == "--context") {
      o.context = value();
    } else if (arg == "--depth") {
      o.depth_bits = parse_one_of(arg, value(), {8, 16, 32});
    } else if (arg == "--force-depth") {
      o.force_depth = true;
    } else if (arg == "--out-bits") {
      o.out_bits = parse_one_of(arg, value(), {8, 16});
    } else if (arg == "--param") {
      auto [name, text] = split_pair(arg, value());
      cli_options::param_setting s{name, std::nullopt, text, name + "=" + text};
      // NAME@TIME sets a key; a name that merely contains '@' stays whole.
      if (const auto at = name.rfind('@'); at != std::string::npos && at > 0) {
        const std::string time = name.substr(at + 1);
        char* end = nullptr;
        const double t = std::strtod(time.c_str(), &end);
        if (!time.empty() && *end == '\0' && std::isfinite(t)) {
          s.name = name.substr(0, at);
          s.time = t;
        }
      }
      o.params.push_back(std::move(s));
    } else if (arg == "--press") {
      o.presses.emplace_back(value());
    } else if (arg == "--string-param-in") {
      o.strings_in.push_back(split_pair(arg, value()));
    } else if (arg == "--string-param-out") {
      o.strings_out.push_back(split_pair(arg, value()));
    } else if (arg == "--state-in") {
      o.strings_in.emplace_back(state_param, value());
    } else if (arg == "--state-out") {
      o.strings_out.emplace_back(state_param, value());
    } else if (arg == "--time") {
      o.time = parse_double(arg, value());
    } else if (arg == "--threads") {
      o.threads = parse_int(arg, value(), 1, 256);
    } else if (arg == "--row-padding") {
      o.layout.row_padding = parse_int(arg, value(), 0, 65536);
    } else if (arg == "--top-down") {
      o.layout.top_down = true;
    } else if (std::string problem; parse_host_mode_option(arg, value, o.host, problem)) {
      if (!problem.empty()) throw usage_error{problem};
    } else {
      throw usage_error{"unknown option '" + std::string(arg) + "'"};
    }
  }
  if (o.bundle.empty()) throw usage_error{"--bundle is required"};
  if (!o.list && (o.in.empty() || o.out.empty())) throw usage_error{"--in and --out are required to render"};
  if (!o.list && !has_png_extension(o.out))
    throw usage_error{"--out must name a .png file (only PNG is written), not '" + o.out + "'"};
  return o;
}

// The files a render writes: --out, then each string parameter's.
std::vector<std::string> output_files(const cli_options& o) {
  std::vector<std::string> outputs = {o.out};
  for (const auto& [name, file] : o.strings_out) outputs.push_back(file);
  return outputs;
}

// Two outputs that name one file, however the path is spelt, would leave
// only the one put in place last, while the run says it wrote both.
void check_distinct_outputs(const cli_options& o) {
  const std::vector<std::string> outputs = output_files(o);
  for (std::size_t i = 0; i < outputs.size(); ++i)
    for (std::size_t j = 0; j < i; ++j) {
      if (!ov1::replace_one_file(outputs[j], outputs[i])) continue;
      if (outputs[j] == outputs[i])
        throw usage_error{"'" + outputs[i] + "' is named for two outputs; each needs a file of its own"};
      throw usage_error{"'" + outputs[j] + "' and '" + outputs[i] +
                        "' are one file, named for two outputs; each needs a file of its own"};
    }
}

// An output that names a file the run reads would destroy it for the next
// run: a picture lost under its state, the plug-in under a text. Only an
// output replacing its own input is an edit in place and goes ahead: --out
// over --in, a string parameter's out over its own in (--state-out over
// --state-in).
void check_outputs_spare_inputs(const cli_options& o) {
  struct named_file {
    std::string option, path;
    std::string kind;  // equal for an input and the output that may replace it
  };
  const auto string_option = [](std::string_view direction, const std::string& name) {
    return name == state_param ? "--state-" + std::string(direction)
                               : "--string-param-" + std::string(direction) + " " + name;
  };
  std::vector<named_file> inputs = {{"--in", o.in, "--in"}}, outputs = {{"--out", o.out, "--in"}};
  for (const auto& [name, file] : o.strings_in) inputs.push_back({string_option("in", name), file, "=" + name});
  for (const auto& [name, file] : o.strings_out) outputs.push_back({string_option("out", name), file, "=" + name});
  // The plug-in's binary is read too; no output replaces it.
  if (const auto binary = bundle_binary(o.bundle); !binary.empty())
    inputs.push_back({"the plug-in of --bundle", binary.string(), {}});
  for (const auto& output : outputs)
    for (const auto& input : inputs) {
      if (output.kind == input.kind || !ov1::replace_one_file(output.path, input.path)) continue;
      const std::string why = "; an output may replace only its own input";
      if (output.path == input.path)
        throw usage_error{"'" + output.path + "' is named for an output (" + output.option + ") and an input (" +
                          input.option + ")" + why};
      throw usage_error{"'" + output.path + "' (" + output.option + ") and '" + input.path + "' (" + input.option +
                        ") are one file, named for an output and an input" + why};
    }
}

// Only regular files are replaced. A device, a FIFO or a socket that an
// output names (itself or through links) is left as it is and never opened:
// opening a FIFO waits for a reader. A folder is refused where the output
// is checked, with the system's reason.
void check_regular_outputs(const cli_options& o) {
  for (const auto& file : output_files(o)) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) continue;
    const char* kind = S_ISCHR(st.st_mode)    ? "a character device"
                       : S_ISBLK(st.st_mode)  ? "a block device"
                       : S_ISFIFO(st.st_mode) ? "a FIFO"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : "no regular file";
    throw usage_error{"'" + file + "' is " + kind + "; an output replaces only a regular file"};
  }
}

// The state parameter carries Base64 text, as --state-out writes it. A file
// that is not such text would be handed to the plug-in, which can only drop
// it and render with its defaults; say why instead.
void check_state_text(const std::string& file, std::string_view text) {
  const auto refuse = [&](const std::string& why) {
    return error("'" + file + "' is not a saved state (the Base64 text --state-out writes): " + why,
                 kOfxStatErrValue);
  };
  if (text.empty()) throw refuse("it is empty");
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '=' && i + 2 >= text.size()) {
      ++padding;
      continue;
    }
    const bool base64 = std::isalnum(c) || c == '+' || c == '/';
    if (!base64 || padding > 0)
      throw refuse(c == '\n' || c == '\r' ? "it has a line break at byte " + std::to_string(i)
                                          : "byte " + std::to_string(i) + " is not a Base64 character");
  }
  if (text.size() % 4 != 0) throw refuse("its length is not a multiple of 4");
}

void list(plugin& p, std::ostream& out) {
  out << "plug-in " << p.identifier() << " " << p.version_major() << "." << p.version_minor() << " \"" << p.label()
      << "\"\n";
  out << "  contexts:";
  for (const auto& c : p.contexts()) out << ' ' << c;
  out << "\n  pixel depths:";
  for (const auto& d : p.descriptor_strings(kOfxImageEffectPropSupportedPixelDepths)) out << ' ' << d;
  out << "\n  render thread safety: " << p.render_thread_safety()
      << (p.host_frame_threading() ? ", host frame threading" : "") << "\n";
  out << "clips:\n";
  for (const auto& c : p.clips()) {
    out << "  " << c.name << (c.optional ? " (optional)" : "") << ":";
    for (const auto& comp : c.components) out << ' ' << comp;
    out << '\n';
  }
  out << "parameters:\n";
  for (const auto& prm : p.params()) {
    out << "  \"" << prm.name << "\" " << prm.type;
    if (prm.dimension > 0) {
      // Custom parameters may carry megabytes; show only their start.
      std::string shown = prm.default_text;
      if (shown.size() > 40) shown = shown.substr(0, 40) + "...";
      out << " default " << shown;
    }
    if (!prm.range_text.empty()) out << " range " << prm.range_text;
    if (!prm.options.empty()) {
      out << " options";
      for (std::size_t i = 0; i < prm.options.size(); ++i) out << ' ' << i << "=\"" << prm.options[i] << '"';
    }
    if (prm.secret) out << " secret";
    if (!prm.persistent) out << " not-persistent";
    if (prm.animates) out << " animates";
    out << '\n';
  }
}

// Names the plug-in does not have are refused before anything is read,
// rendered or opened: a press of a parameter that is no push button, and a
// refused definition the plug-in never asks for.
void check_names(const plugin& p, const cli_options& o) {
  const auto params = p.params(o.context);
  for (const auto& name : o.presses) {
    const auto it = std::find_if(params.begin(), params.end(), [&](const param_info& i) { return i.name == name; });
    if (it == params.end())
      throw error("--press: the plug-in has no parameter '" + name + "'", kOfxStatErrUnknown);
    if (it->type != kOfxParamTypePushButton)
      throw error("--press: '" + name + "' is not a push button but an " + it->type + " parameter", kOfxStatErrValue);
  }
  const auto refused = p.refused_params(o.context);
  for (const auto& name : o.host.refused_params)
    if (std::find(refused.begin(), refused.end(), name) == refused.end())
      throw error("--host-refuses-param: the plug-in defines no parameter '" + name + "'", kOfxStatErrUnknown);
}

std::string number_text(double v) {
  char buf[32];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  return std::string(buf, end);
}

// A number outside the parameter's range is clamped to it, as a host does
// when it loads a project; the render then differs from what was asked, so
// say so.
void warn_if_clamped(const instance& inst, const param_info& info, const cli_options::param_setting& s,
                     std::ostream& err) {
  if (info.range_text.empty()) return;
  const param_value kept = inst.get_value(s.name, s.time);
  std::string kept_text;
  bool clamped = false;
  std::string_view rest = s.value;
  for (int i = 0; i < info.dimension; ++i) {
    const auto comma = rest.find(',');
    const std::string item(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    if (std::strtod(item.c_str(), nullptr) != kept.numbers[i]) clamped = true;
    if (i > 0) kept_text += ',';
    kept_text += number_text(kept.numbers[i]);
  }
  if (clamped)
    err << "sorvane-ofxhost: warning: " << s.given << " is outside " << info.range_text << " and is clamped to "
        << kept_text << "\n";
}

// " --param NAME=VALUE" for every visible number or boolean parameter, quoted
// for a shell where the text holds a space.
std::string param_arguments(const instance& inst, const std::vector<param_info>& params) {
  std::string args;
  for (const auto& info : params) {
    if (info.dimension == 0 || info.secret || info.type == kOfxParamTypeString || info.type == kOfxParamTypeCustom)
      continue;
    const std::string arg = info.name + "=" + inst.get_text(info.name);
    args += arg.find(' ') == std::string::npos ? " --param " + arg : " --param '" + arg + "'";
  }
  return args;
}

int render(plugin& p, const cli_options& o, std::ostream& out, std::ostream& err) {
  check_names(p, o);
  // Every output is checked before the render (and before an editor a press
  // opens), so that a folder that cannot take it stops the run before the
  // work rather than after.
  check_writable(o.out);
  for (const auto& [name, file] : o.strings_out) check_writable(file);

  const pixel_depth wanted = *depth_from_bits(o.depth_bits);
  const pixel_depth depth = o.force_depth ? wanted : p.choose_depth(wanted);
  if (depth != wanted) {
    const auto& host_depths = o.host.pixel_depths;
    if (std::find(host_depths.begin(), host_depths.end(), wanted) == host_depths.end())
      err << "sorvane-ofxhost: this host (--host-depths) does not render at ";
    else
      err << "sorvane-ofxhost: the plug-in does not support ";
    err << depth_name(wanted) << "; rendering at " << depth_name(depth) << "\n";
  }

  std::shared_ptr<image> source = read_png(o.in, depth, o.layout);
  auto inst = p.new_instance(o.context);
  for (const auto& c : p.clips(inst->context()))
    if (c.name != kOfxImageEffectOutputClipName) {
      inst->set_input(c.name, source);
      break;
    }
  for (const auto& [name, file] : o.strings_in) {
    std::string text = read_text_file(file);
    if (name == state_param) {
      // White space after the text (the line break an editor ends a file
      // with) is not part of the state; inside the text it stays an error.
      text.erase(text.find_last_not_of(" \t\n\v\f\r") + 1);
      check_state_text(file, text);
    }
    inst->set_string(name, text);
  }
  const auto params = p.params(inst->context());
  for (const auto& s : o.params) {
    inst->set_from_text(s.name, s.value, s.time);
    for (const auto& info : params)
      if (info.name == s.name) warn_if_clamped(*inst, info, s, err);
  }
  const OfxStatus created = inst->create();
  if (created != kOfxStatOK && created != kOfxStatReplyDefault)
    throw error("CreateInstance failed: " + status_text(created), created);
  for (const auto& name : o.presses) inst->press_button(name);

  image output(source->bounds(), depth, o.layout);
  render_args args;
  args.time = o.time;
  const OfxStatus st = inst->render_strips(output, args, o.threads);
  if (st != kOfxStatOK) throw error("render failed: " + status_text(st), st);
  if (inst->unreleased_images() > 0)
    err << "sorvane-ofxhost: the plug-in left " << inst->unreleased_images() << " image(s) unreleased\n";

  // Every output is staged before any is put in place, so that a late
  // failure (a disk that fills at the state file) leaves each old output as
  // it was, the PNG too. No two of them name one file (see
  // check_distinct_outputs).
  const int bits = o.out_bits.value_or(depth == pixel_depth::u8 ? 8 : 16);
  ov1::staged_files outputs;
  write_png(outputs, o.out, output, {.bits = bits, .alpha = true});
  for (const auto& [name, file] : o.strings_out) write_text_file(outputs, file, inst->get_string(name));
  put_in_place(outputs);
  out << "wrote " << o.out << " (" << output.width() << " x " << output.height() << ", " << depth_name(depth)
      << " render, " << bits << "-bit PNG)\n";
  for (const auto& [name, file] : o.strings_out) out << "wrote " << name << " to " << file << "\n";
  // A pressed button may have opened an editor whose values were rendered;
  // they are said as the arguments that render the same again.
  if (!o.presses.empty()) out << "graded with:" << param_arguments(*inst, params) << "\n";
  return 0;
}

// Under a file size limit (`ulimit -f`) the kernel ends a process whose
// write passes it with SIGXFSZ, before it can remove its temporaries or say
// why. Ignored, the write fails with EFBIG ("File too large") instead, which
// the writers report like a full disk. The caller's disposition comes back
// at the end, for a run inside another program.
class file_size_signal_ignored {
 public:
  file_size_signal_ignored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, &caller_);
  }
  ~file_size_signal_ignored() { ::sigaction(SIGXFSZ, &caller_, nullptr); }
  file_size_signal_ignored(const file_size_signal_ignored&) = delete;
  file_size_signal_ignored& operator=(const file_size_signal_ignored&) = delete;

 private:
  struct sigaction caller_ {};
};

}  // namespace

int run_cli(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  const file_size_signal_ignored during_the_run;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
      out << usage_text << host_mode_usage;
      return 0;
    }
  cli_options o;
  try {
    o = parse(argc, argv);
    if (!o.list) {
      check_distinct_outputs(o);
      check_outputs_spare_inputs(o);
      check_regular_outputs(o);
    }
  } catch (const usage_error& e) {
    err << "sorvane-ofxhost: " << e.message << " (see --help)\n";
    return 2;
  }
  try {
    o.host.print_messages = true;
    host h(o.host);
    auto p = h.load_plugin(o.bundle, o.plugin);
    if (o.list) {
      list(*p, out);
      return 0;
    }
    return render(*p, o, out, err);
  } catch (const std::exception& e) {
    err << "sorvane-ofxhost: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace sorvane::ofxhost
