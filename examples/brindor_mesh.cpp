// brindor-mesh: meshes the case of a data file from the command line.
//
// Reads INPUT with data_type::load, fills a settings_type from the options, runs the
// mesher, prints the run summary (and the quality histograms) with print_info on standard
// output and, when OUTPUT is given, writes the result with data_type::save. Reals are saved
// with 17 significant digits by default, so the saved mesh reads back bit for bit.
//
// SIGINT or SIGTERM stops the run through the interruption handler: the run ends with the
// warning -10, and the partial result and its summary are still written; a second signal
// ends the program at once.
//
// Exit status: 0 when the run recorded no error, 1 when it recorded one (the summary says
// which), 2 for a usage error or a file that cannot be read or written, 128 + the signal
// number (130 for SIGINT) when a signal stopped the run.
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "brindor/mesher.h"
#include "brindor/version.h"

namespace {

constexpr int EXIT_MESHED = 0;
constexpr int EXIT_RUN_ERROR = 1;
constexpr int EXIT_USAGE = 2;

// Digits after the point: 17 significant digits identify every double.
constexpr std::uint32_t DEFAULT_PRECISION = 16;
constexpr int PROGRESS_WIDTH = 40;
// Without a terminal the progress is a line at every step of this many percent.
constexpr int PROGRESS_LINE_STEP = 10;

constexpr const char* USAGE =
    "usage: brindor-mesh [options] INPUT [OUTPUT]\n"
    "\n"
    "Meshes the case of the data file INPUT, prints the run summary on standard output and,\n"
    "when OUTPUT is given, writes the result there.\n"
    "\n"
    "options (a value follows its option, as --size 0.1 or --size=0.1):\n"
    "  --mode N                  0 meshes the boundary, 1 regularises connectM,\n"
    "                            2 triangulates the nodes (default 0)\n"
    "  --all-quad 0|1            every element must be a quadrangle (default 1)\n"
    "  --refine 0|1              create interior nodes (default 1)\n"
    "  --structured 0|1          a four-sided domain may get a structured grid (default 1)\n"
    "  --split-subdomains 0|1    mesh each sub-domain separately (default 0)\n"
    "  --strict 0|1              unusable hard nodes and edges are errors (default 1)\n"
    "  --boundary-metric 0|1     sizes from the boundary instead of the uniform metric (default 0)\n"
    "  --compute-qh 0|1          fill the edge-length histogram (default 0)\n"
    "  --size H                  uniform metric of size H (m11 = m22 = 1/H^2, m12 = 0)\n"
    "  --metric M11,M12,M22      uniform metric\n"
    "  --max-gradation X         bound on the metric gradation (default 0.5)\n"
    "  --shape-quality-weight X  shape against size quality, in [0, 1] (default 0.6)\n"
    "  --quad-weight X           preference for quadrangles, in [0, 1] (default 0.7)\n"
    "  --min-q4-quality X        split quadrangles of lower quality (default 0)\n"
    "  --length-factor X         length factor of the triangle mesher (default 1.414)\n"
    "  --optim-level N           regularisation level, 0 for none (default 3)\n"
    "  --nodes-limit N           largest number of nodes (default 4294967295: no limit)\n"
    "  --precision N             digits after the point of the saved reals (default 16,\n"
    "                            which reads every real back bit for bit)\n"
    "  --progress                progress on standard error: a bar on a terminal,\n"
    "                            else a line every 10 %\n"
    "  --verbose                 print the mesher's step texts\n"
    "  --help                    print this text\n"
    "  --version                 print the library version\n"
    "  --                        every argument after it is a file name\n"
    "\n"
    "SIGINT or SIGTERM stops the run: the partial result and the summary are written;\n"
    "a second signal ends the program at once.\n"
    "\n"
    "exit status: 0 when the run recorded no error, 1 when it recorded one,\n"
    "2 for a usage error or a file that cannot be read or written,\n"
    "128 + the signal number (130 for SIGINT) when a signal stopped the run.\n";

// The first signal asks the run to stop; a second one ends the program.
volatile sig_atomic_t stop_signal = 0;

extern "C" void on_stop_signal(int sig) {
  if (stop_signal != 0) _exit(128 + sig);
  stop_signal = sig;
}

void install_stop_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// What the handlers see through the settings' pass-through pointer.
struct console_state {
  bool progress = false;
  bool verbose = false;
  bool terminal = false;  // standard error is a terminal: the progress is a bar redrawn in place
  int drawn = -1;         // last percentage drawn, -1 before the first
};

struct command_line {
  brindor::mesher::settings_type settings;
  const char* input = nullptr;
  const char* output = nullptr;
  std::uint32_t precision = DEFAULT_PRECISION;
  console_state console;
};

bool parse_u32(std::string_view s, std::uint32_t& v) {
  if (s.empty() || s.front() == '+' || s.front() == '-') return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool parse_flag(std::string_view s, bool& v) {
  if (s != "0" && s != "1") return false;
  v = s == "1";
  return true;
}

// A finite real in decimal notation.
bool parse_real(std::string_view s, double& v) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return false;
  double x = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), x);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(x)) return false;
  v = x;
  return true;
}

bool parse_metric(std::string_view s, zorv::symmetric_fixed<double, 2>& m) {
  double v[3];
  for (int k = 0; k < 3; ++k) {
    const std::size_t comma = k < 2 ? s.find(',') : std::string_view::npos;
    if (k < 2 && comma == std::string_view::npos) return false;
    if (!parse_real(s.substr(0, comma), v[k])) return false;
    s = k < 2 ? s.substr(comma + 1) : std::string_view();
  }
  m = zorv::symmetric_fixed<double, 2>(v[0], v[1], v[2]);
  return true;
}

// The isotropic metric of size h: positive and finite sizes only.
bool parse_size(std::string_view s, zorv::symmetric_fixed<double, 2>& m) {
  double h = 0;
  if (!parse_real(s, h) || !(h > 0)) return false;
  const double d = 1.0 / (h * h);
  if (!std::isfinite(d) || !(d > 0)) return false;
  m = zorv::symmetric_fixed<double, 2>(d, 0.0, d);
  return true;
}

struct option_spec {
  const char* name;
  bool (*apply)(command_line&, std::string_view value);  // null for an option without value
  bool* (*flag)(command_line&);                           // the switch of a value-less option
};

const option_spec OPTIONS[] = {
    {"--mode", [](command_line& c, std::string_view v) { return parse_u32(v, c.settings.mode); }, nullptr},
    {"--all-quad", [](command_line& c, std::string_view v) { return parse_flag(v, c.settings.all_quad_flag); },
     nullptr},
    {"--refine", [](command_line& c, std::string_view v) { return parse_flag(v, c.settings.refine_flag); },
     nullptr},
    {"--structured",
     [](command_line& c, std::string_view v) { return parse_flag(v, c.settings.structured_flag); }, nullptr},
    {"--split-subdomains",
     [](command_line& c, std::string_view v) { return parse_flag(v, c.settings.split_subdomains_flag); },
     nullptr},
    {"--strict",
     [](command_line& c, std::string_view v) { return parse_flag(v, c.settings.strict_constraints_flag); },
     nullptr},
    {"--boundary-metric",
     [](command_line& c, std::string_view v) { return parse_flag(v, c.settings.boundary_metric_flag); },
     nullptr},
    {"--compute-qh",
     [](command_line& c, std::string_view v) { return parse_flag(v, c.settings.compute_Qh_flag); }, nullptr},
    {"--size", [](command_line& c, std::string_view v) { return parse_size(v, c.settings.uniform_metric); },
     nullptr},
    {"--metric",
     [](command_line& c, std::string_view v) { return parse_metric(v, c.settings.uniform_metric); }, nullptr},
    {"--max-gradation",
     [](command_line& c, std::string_view v) { return parse_real(v, c.settings.max_gradation); }, nullptr},
    {"--shape-quality-weight",
     [](command_line& c, std::string_view v) { return parse_real(v, c.settings.shape_quality_weight); },
     nullptr},
    {"--quad-weight", [](command_line& c, std::string_view v) { return parse_real(v, c.settings.quad_weight); },
     nullptr},
    {"--min-q4-quality",
     [](command_line& c, std::string_view v) { return parse_real(v, c.settings.min_Q4_quality); }, nullptr},
    {"--length-factor",
     [](command_line& c, std::string_view v) { return parse_real(v, c.settings.length_factor); }, nullptr},
    {"--optim-level",
     [](command_line& c, std::string_view v) { return parse_u32(v, c.settings.optim_level); }, nullptr},
    {"--nodes-limit",
     [](command_line& c, std::string_view v) { return parse_u32(v, c.settings.nodes_limit); }, nullptr},
    {"--precision", [](command_line& c, std::string_view v) { return parse_u32(v, c.precision); }, nullptr},
    {"--progress", nullptr, [](command_line& c) { return &c.console.progress; }},
    {"--verbose", nullptr, [](command_line& c) { return &c.console.verbose; }},
};

const option_spec* find_option(std::string_view name) {
  for (const option_spec& o : OPTIONS)
    if (name == o.name) return &o;
  return nullptr;
}

int usage_error(const char* what, std::string_view arg) {
  std::fprintf(stderr, "brindor-mesh: %s '%.*s'\nTry 'brindor-mesh --help'.\n", what,
               static_cast<int>(arg.size()), arg.data());
  return EXIT_USAGE;
}

enum class parse_result { run, done, usage };

// Fills `c` from the arguments; --help and --version print their text when they are met.
parse_result parse_command_line(int argc, char** argv, command_line& c) {
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options_end || arg.size() < 2 || arg.front() != '-') {
      if (!c.input)
        c.input = argv[i];
      else if (!c.output)
        c.output = argv[i];
      else
        return usage_error("too many files at", arg), parse_result::usage;
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    if (arg == "--help") {
      std::fputs(USAGE, stdout);
      return parse_result::done;
    }
    if (arg == "--version") {
      std::printf("%s\n", brindor::version());
      return parse_result::done;
    }
    const std::size_t eq = arg.find('=');
    const option_spec* o = find_option(arg.substr(0, eq));
    if (!o) return usage_error("unknown option", arg), parse_result::usage;
    if (!o->apply) {
      if (eq != std::string_view::npos) return usage_error("option takes no value", arg), parse_result::usage;
      *o->flag(c) = true;
      continue;
    }
    std::string_view value;
    if (eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return usage_error("missing value after", arg), parse_result::usage;
    }
    if (!o->apply(c, value)) {
      std::fprintf(stderr, "brindor-mesh: malformed value '%.*s' for %s\nTry 'brindor-mesh --help'.\n",
                   static_cast<int>(value.size()), value.data(), o->name);
      return parse_result::usage;
    }
  }
  if (!c.input) {
    std::fputs("brindor-mesh: no input file\nTry 'brindor-mesh --help'.\n", stderr);
    return parse_result::usage;
  }
  return parse_result::run;
}

// The loader's and the writer's notes: the reason of a failure is kept for the message,
// each skipped line is a warning on standard error.
struct file_notes {
  const char* path = nullptr;
  std::string reason;
};

void take_file_note(void* pass_thru, unsigned level, const char* text) {
  file_notes* n = static_cast<file_notes*>(pass_thru);
  if (level == 1) {
    if (n->reason.empty()) n->reason = text;
  } else {
    std::fprintf(stderr, "brindor-mesh: warning: '%s': %s\n", n->path, text);
  }
}

// The setting a settings check code names, with its admissible range.
const char* setting_rule(int check_code) {
  switch (check_code) {
    case -15: return "--max-gradation: max_gradation must be 0 or more";
    case -16: return "--shape-quality-weight: shape_quality_weight must be in [0, 1]";
    case -17: return "--quad-weight: quad_weight must be in [0, 1]";
    case -18: return "--min-q4-quality: min_Q4_quality must be 0 or more";
    case -19: return "--length-factor: length_factor must be above 0";
    default: return nullptr;
  }
}

double setting_value(const brindor::mesher::settings_type& s, int check_code) {
  switch (check_code) {
    case -15: return s.max_gradation;
    case -16: return s.shape_quality_weight;
    case -17: return s.quad_weight;
    case -18: return s.min_Q4_quality;
    default: return s.length_factor;
  }
}

void print_piece(void*, unsigned, const char* text) { std::fputs(text, stdout); }

void display_step(void* pass_thru, unsigned, const char* text) {
  const console_state* s = static_cast<const console_state*>(pass_thru);
  if (s && s->verbose) {
    std::fputs(text, stdout);
    std::fflush(stdout);
  }
}

// The interruption handler: draws the progress when asked and answers true once a stop
// signal came.
bool show_progress(void* pass_thru, double progress) {
  const bool stop = stop_signal != 0;
  console_state* s = static_cast<console_state*>(pass_thru);
  if (!s || !s->progress) return stop;
  const double p = progress > 0 ? (progress < 1 ? progress : 1.0) : 0.0;  // NaN shows as 0
  const int percent = static_cast<int>(p * 100.0);
  if (s->terminal) {
    if (percent == s->drawn) return stop;
    s->drawn = percent;
    const int filled = percent * PROGRESS_WIDTH / 100;
    std::fprintf(stderr, "\r[%.*s%.*s] %3d%%", filled, "########################################",
                 PROGRESS_WIDTH - filled, "----------------------------------------", percent);
  } else {
    const int step = percent / PROGRESS_LINE_STEP * PROGRESS_LINE_STEP;
    if (step <= s->drawn) return stop;
    s->drawn = step;
    std::fprintf(stderr, "brindor-mesh: progress %3d%%\n", step);
  }
  std::fflush(stderr);
  return stop;
}

}  // namespace

int main(int argc, char** argv) {
  command_line c;
  switch (parse_command_line(argc, argv, c)) {
    case parse_result::done: return EXIT_MESHED;
    case parse_result::usage: return EXIT_USAGE;
    case parse_result::run: break;
  }

  install_stop_handlers();
  brindor::mesher::data_type data;
  file_notes input_notes{c.input, {}};
  const int loaded = data.load(c.input, take_file_note, &input_notes);
  if (loaded < 0) {
    std::fprintf(stderr, "brindor-mesh: cannot read '%s': %s (load returned %d)\n", c.input,
                 input_notes.reason.empty() ? "malformed" : input_notes.reason.c_str(), loaded);
    return EXIT_USAGE;
  }
  if (stop_signal != 0) return 128 + stop_signal;

  c.console.terminal = ::isatty(STDERR_FILENO) == 1;
  c.settings.display_hdl = display_step;
  c.settings.interrupt_hdl = show_progress;
  c.settings.pass_thru = &c.console;
  const brindor::mesher mesher(c.settings);
  mesher.run(data);
  if (c.console.terminal && c.console.drawn >= 0) std::fputc('\n', stderr);

  data.print_info(print_piece);
  std::fflush(stdout);
  if (data.error_code == -101) {
    const int check = c.settings.check();
    if (const char* rule = setting_rule(check))
      std::fprintf(stderr, "brindor-mesh: setting out of range: %s (given %.17g)\n", rule,
                   setting_value(c.settings, check));
  }

  if (c.output) {
    file_notes output_notes{c.output, {}};
    if (!data.save(c.output, c.precision, take_file_note, &output_notes)) {
      std::fprintf(stderr, "brindor-mesh: cannot write '%s': %s\n", c.output,
                   output_notes.reason.empty() ? "write failed" : output_notes.reason.c_str());
      return EXIT_USAGE;
    }
  }
  if (stop_signal != 0) return 128 + stop_signal;
  return data.error_raised() ? EXIT_RUN_ERROR : EXIT_MESHED;
}
