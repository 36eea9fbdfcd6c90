// bench_mesh_quality: the side-by-side benchmark's tool for the peer meshers and the report.
//
//   bench_mesh_quality time --out FILE [--timeout S] -- COMMAND ARGS...
//       runs COMMAND, then writes "wall=<s> peak_kb=<KiB> status=<ok|exit_N|signal_N|timeout>"
//       to FILE: the wall time of the process and its peak resident memory (wait4's rusage).
//   bench_mesh_quality grade --mesh triangle:<base> | msh:<file> [--metric SPEC]
//                            --id ID --case CASE --size TAG --mesher NAME --pipeline P
//                            [--t-int S,S,..] [--t-wall S,S,..] [--peak-kb K,K,..] [--status S]
//       reads the peer's mesh (Triangle's <base>.node/.ele, or a Gmsh .msh 2.2 ASCII file),
//       grades it with bench/mesh_quality.h and prints one "RESULT ..." line with the medians
//       of the given times, in the form bench_mesh_cases prints for the library.
//   bench_mesh_quality table [--compact] [--note TEXT]... FILE...
//       reads the RESULT lines of the files and prints the Markdown report: throughput and
//       memory, quality, growth exponents between the two sizes of a case, and the ratios of
//       brindor to each peer, case by case; with --compact, one table of the main figures.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/mesh_quality.h"

namespace {

constexpr int EXIT_USAGE = 2;
// A failed exec ends the child with this code, so command_time records it as status=exit_127, the
// value shells also use for a command that was not found.
constexpr int EXIT_EXEC_FAILED = 127;
// Compared exactly with the mesher key of the RESULT lines: rows that match lead their case and
// supply the numerator of the ratio table.
constexpr const char* BRINDOR = "brindor";
// Kept as a C string so that it can share a conditional expression with c_str() in the printf
// calls below.
constexpr const char* NOT_AVAILABLE = "–";

constexpr const char* USAGE =
    "usage: bench_mesh_quality time --out FILE [--timeout S] -- COMMAND ARGS...\n"
    "       bench_mesh_quality grade --mesh triangle:BASE|msh:FILE [--metric SPEC] --id ID --case CASE\n"
    "                                --size TAG --mesher NAME --pipeline P [--t-int S,..] [--t-wall S,..]\n"
    "                                [--peak-kb K,..] [--status S]\n"
    "       bench_mesh_quality table [--compact] [--note TEXT]... FILE...\n";

// Writes to stderr, so stdout holds only results, and returns the exit code so that callers can
// write "return usage()".
int usage() {
  std::fputs(USAGE, stderr);
  return EXIT_USAGE;
}

// Splits at commas and silently drops items that are empty, have trailing text or are not finite:
// "1.5,,x,2" gives {1.5, 2}. An empty string gives an empty list.
std::vector<double> parse_list(const std::string& s) {
  std::vector<double> v;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ',')) {
    char* end = nullptr;
    const double d = std::strtod(item.c_str(), &end);
    // The empty test is needed because strtod leaves end at the terminator for "", which would
    // otherwise count as a valid 0.
    if (!item.empty() && *end == '\0' && std::isfinite(d)) v.push_back(d);
  }
  return v;
}

// Takes the list by value because sorting reorders it. An even count averages the two middle
// values: {3, 1, 2, 10} sorts to 1, 2, 3, 10 and gives 0.5 * (2 + 3) = 2.5. An empty list gives 0,
// which the later code treats as "not measured".
double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// ---- time --------------------------------------------------------------------------------

int command_time(int argc, char** argv) {
  std::string out;
  unsigned timeout = 0;
  int i = 2;
  // Parsing stops just past "--", so the command's own options are never taken for options of this
  // tool. Without "--", i reaches argc and the check below rejects the call.
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (a == "--timeout" && i + 1 < argc) {
      // Text without leading digits converts to 0, and 0 means that no alarm is set.
      timeout = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      return usage();
    }
  }
  if (out.empty() || i >= argc) return usage();
  // Started before fork, so the wall time includes creating the process and loading the command.
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("bench_mesh_quality: fork");
    return 1;
  }
  if (child == 0) {
    if (timeout) alarm(timeout);  // a pending alarm survives exec and ends the command
    // argv ends with a null pointer, so its tail from i already has the form execvp needs. The
    // call returns only when it fails.
    execvp(argv[i], argv + i);
    std::perror("bench_mesh_quality: exec");
    // _exit rather than exit, so the child neither flushes stdio buffers copied from the parent
    // nor runs its exit handlers.
    _exit(EXIT_EXEC_FAILED);
  }
  int st = 0;
  rusage u{};
  // With options 0 this blocks until the child has ended, so st describes either a normal exit or
  // a signal, which is why the status code below needs only these two branches. The usage belongs
  // to this one child.
  if (wait4(child, &st, 0, &u) < 0) {
    std::perror("bench_mesh_quality: wait4");
    return 1;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::string status = "ok";
  if (WIFSIGNALED(st)) {
    // Death by SIGALRM is read as the alarm set before exec. Other signals keep their number, so
    // SIGKILL gives "signal_9".
    status = WTERMSIG(st) == SIGALRM ? "timeout" : "signal_" + std::to_string(WTERMSIG(st));
  } else if (WEXITSTATUS(st) != 0) {
    status = "exit_" + std::to_string(WEXITSTATUS(st));
  }
  std::ofstream f(out);
  // The words are key=value pairs separated by blanks. On Linux ru_maxrss is already in KiB, so it
  // is written unconverted.
  f << "wall=" << wall << " peak_kb=" << u.ru_maxrss << " status=" << status << "\n";
  return f ? 0 : 1;
}

// ---- grade -------------------------------------------------------------------------------

int command_grade(int argc, char** argv) {
  std::map<std::string, std::string> opt;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // Options come strictly in pairs of "--key value". A repeated key keeps its last value, and an
    // unknown key is stored but has no effect.
    if (a.rfind("--", 0) != 0 || i + 1 >= argc) return usage();
    opt[a.substr(2)] = argv[++i];
  }
  for (const char* key : {"mesh", "id", "case", "size", "mesher", "pipeline"})
    if (!opt.count(key)) return usage();
  // Stays of kind none without --metric: shapes are then measured in plain geometry and the edge
  // length figures remain 0.
  brindor_bench::metric_field field;
  if (opt.count("metric") && !brindor_bench::metric_field::parse(opt["metric"], field)) {
    std::fprintf(stderr, "bench_mesh_quality: bad metric '%s'\n", opt["metric"].c_str());
    return EXIT_USAGE;
  }
  std::string status = opt.count("status") ? opt["status"] : "ok";
  brindor_bench::plain_mesh mesh;
  std::string error;
  const std::string& spec = opt["mesh"];
  bool read = false;
  // A run already marked as failed is not read at all, so leftover output from it cannot be graded
  // and the given status is passed on as it stands.
  if (status == "ok") {
    if (spec.rfind("triangle:", 0) == 0) {
      const std::string base = spec.substr(9);
      read = brindor_bench::read_triangle_mesh(base + ".node", base + ".ele", mesh, error);
    } else if (spec.rfind("msh:", 0) == 0) {
      read = brindor_bench::read_msh2(spec.substr(4), mesh, error);
    } else {
      return usage();
    }
    if (!read) {
      std::fprintf(stderr, "bench_mesh_quality: %s\n", error.c_str());
      status = "unreadable_output";
      // A reader may fail after storing some points or elements. Emptying the mesh keeps such a
      // fragment from being graded as if it were the whole result.
      mesh = brindor_bench::plain_mesh();
    }
  }
  const brindor_bench::quality_summary q = brindor_bench::grade_mesh(mesh, field);
  const double n = static_cast<double>(q.elements());
  // opt[] creates an empty string for an option that was not given, which parses to an empty list
  // and a median of 0.
  const std::vector<double> t_int = parse_list(opt["t-int"]), t_wall = parse_list(opt["t-wall"]);
  const std::vector<double> peaks = parse_list(opt["peak-kb"]);
  const double ti = median(t_int), tw = median(t_wall);
  // Takes the largest peak of the repeats, not the median, and converts KiB to decimal megabytes:
  // 2048 KiB is 2048 * 1024 / 1e6 = 2.097 MB.
  const double peak_mb = peaks.empty() ? 0.0 : *std::max_element(peaks.begin(), peaks.end()) * 1024.0 / 1e6;

  char buf[768];
  std::snprintf(buf, sizeof buf,
                "shape_avg=%.4f shape_min=%.4f shape_neg=%zu eta_avg=%.4f eta_min=%.4f eta_poor=%.5f "
                "len_mean=%.4f len_sd=%.4f len_in=%.4f",
                q.shape_avg, q.shape_min, q.shape_below, q.eta_avg, q.eta_min, q.eta_poor_share, q.length_mean,
                q.length_sd, q.length_in_share);
  // Writes the bin counts as "3,0,7" without blanks, the form parse_list reads back in
  // histogram_cell.
  auto join = [](const auto& v) {
    std::string s;
    for (std::size_t k = 0; k < v.size(); ++k) s += (k ? "," : "") + std::to_string(v[k]);
    return s;
  };
  std::ostringstream line;
  line.precision(6);
  // command_table splits this line at blanks, so the id, case, size, mesher and pipeline texts
  // must not contain any. Rates are written as 0 when the time is 0, and bytes_el as 0 for an
  // empty mesh, which avoids dividing by zero. The reps value counts the wall times that parsed.
  line << "RESULT id=" << opt["id"] << " case=" << opt["case"] << " size=" << opt["size"]
       << " mesher=" << opt["mesher"] << " pipeline=" << opt["pipeline"] << " elements=" << q.elements()
       << " quads=" << q.quadrangles << " tris=" << q.triangles << " reps=" << t_wall.size() << " t_int=" << ti
       << " t_wall=" << tw << " eps_int=" << (ti > 0 ? n / ti : 0.0) << " eps_wall=" << (tw > 0 ? n / tw : 0.0)
       << " peak_mb=" << peak_mb << " bytes_el=" << (n > 0 ? peak_mb * 1e6 / n : 0.0) << " " << buf
       << " shape_hist=" << join(q.shape_hits) << " eta_hist=" << join(q.eta_hits) << " status=" << status;
  std::printf("%s\n", line.str().c_str());
  return 0;
}

// ---- table -------------------------------------------------------------------------------

using record = std::map<std::string, std::string>;

// Uses find because operator[] would insert the key and does not work on a const map. A missing
// key and an empty value look the same to callers.
std::string get(const record& r, const std::string& key) {
  const auto it = r.find(key);
  return it == r.end() ? std::string() : it->second;
}

// A missing key or text that is not a number gives 0, so the table code tests "> 0" to tell
// whether a figure exists.
double num(const record& r, const std::string& key) {
  const std::string s = get(r, key);
  if (s == "inf") return HUGE_VAL;
  return s.empty() ? 0.0 : std::strtod(s.c_str(), nullptr);
}

// The format must consume exactly one double. Output longer than the buffer is cut off.
std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

// Elements per second in a short form: 1234567 -> "1.23 M", 45678 -> "45.7 k".
std::string rate(double v) {
  // Written as a negated comparison so that NaN is caught together with zero and negative values.
  if (!(v > 0)) return NOT_AVAILABLE;
  if (std::isinf(v)) return "inf";
  if (v >= 1e6) return fmt("%.2f M", v / 1e6);
  if (v >= 1e3) return fmt("%.1f k", v / 1e3);
  return fmt("%.0f", v);
}

// Both figures must be positive and finite, otherwise the cell shows the dash. From 10 upwards the
// decimals are dropped: 12.4 prints as "12", 3.456 as "3.46".
std::string ratio(double a, double b) {
  if (!(a > 0) || !(b > 0) || std::isinf(a) || std::isinf(b)) return NOT_AVAILABLE;
  return fmt(a / b >= 10 ? "%.0f" : "%.2f", a / b);
}

// A RESULT value cannot hold blanks, so underscores stand for them and are turned back here:
// "exit_3" shows as "exit 3". The warning key is optional, and the values "ok" and "0" count as no
// warning.
std::string status_cell(const record& r) {
  const std::string s = get(r, "status");
  std::string w = get(r, "warning");
  std::string out = s.empty() ? "ok" : s;
  if (!w.empty() && w != "ok" && w != "0") out += ", warning " + w;
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

// Shares of the shape histogram in percent, bin by bin.
std::string histogram_cell(const record& r, const std::string& key) {
  const std::vector<double> h = parse_list(get(r, key));
  double total = 0.0;
  for (double v : h) total += v;
  // An absent or all-zero histogram has no shares to compute. Otherwise "1,0,3" has total 4 and
  // prints "25.0 0.0 75.0".
  if (!(total > 0)) return NOT_AVAILABLE;
  std::string s;
  for (std::size_t k = 0; k < h.size(); ++k) s += (k ? " " : "") + fmt("%.1f", 100.0 * h[k] / total);
  return s;
}

// Loads all rows first, then orders them, then prints, so a file that cannot be opened ends the
// run before any part of the report reaches stdout.
int command_table(int argc, char** argv) {
  std::vector<std::string> notes, files;
  bool compact = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--compact") {
      compact = true;
    } else if (a == "--note" && i + 1 < argc) {
      notes.push_back(argv[++i]);
    } else {
      // Whatever is not a known option counts as a file name, including a misspelt option or a
      // --note without its text.
      files.push_back(a);
    }
  }
  if (files.empty()) return usage();
  std::vector<record> rows;
  for (const std::string& path : files) {
    std::ifstream in(path);
    if (!in) {
      std::fprintf(stderr, "bench_mesh_quality: cannot read %s\n", path.c_str());
      return 1;
    }
    std::string line;
    while (std::getline(in, line)) {
      // Other lines are skipped, so files that mix RESULT lines with further output can be given
      // directly.
      if (line.rfind("RESULT ", 0) != 0) continue;
      record r;
      std::istringstream words(line.substr(7));
      std::string w;
      while (words >> w) {
        // Splits at the first '=', so a value may itself contain one. Words without '=' are
        // ignored.
        const std::size_t eq = w.find('=');
        if (eq != std::string::npos) r[w.substr(0, eq)] = w.substr(eq + 1);
      }
      // The ordering and the tables group by id and mesher, so a row without either is dropped.
      if (!get(r, "id").empty() && !get(r, "mesher").empty()) rows.push_back(r);
    }
  }
  // Cases in first-seen order; within a case brindor first, then the peers in first-seen order.
  std::vector<std::string> ids;
  for (const record& r : rows)
    if (std::find(ids.begin(), ids.end(), get(r, "id")) == ids.end()) ids.push_back(get(r, "id"));
  // Holds pointers into rows, which must therefore not grow or be reordered from here on.
  std::vector<const record*> ordered;
  for (const std::string& id : ids) {
    for (const record& r : rows)
      if (get(r, "id") == id && get(r, "mesher") == BRINDOR) ordered.push_back(&r);
    for (const record& r : rows)
      if (get(r, "id") == id && get(r, "mesher") != BRINDOR) ordered.push_back(&r);
  }

  for (const std::string& n : notes) std::printf("%s\n", n.c_str());
  if (!notes.empty()) std::printf("\n");

  // The caller decides whether the figures exist, because a minimum of 0 is a valid quality and
  // cannot itself signal a missing value.
  auto pair_cell = [](const record& r, const char* a, const char* b, bool shown) {
    return shown ? fmt("%.3f", num(r, a)) + " / " + fmt("%.3f", num(r, b)) : std::string(NOT_AVAILABLE);
  };
  if (compact) {
    std::printf("| case | mesher | elements (quads + triangles) | el/s, own timer | el/s, wall | peak MB | "
                "shape avg / min | eta avg / min | status |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const record* r : ordered) {
      // The strings behind these c_str() calls are temporaries that live until the whole printf
      // call has finished. Storing such a pointer in a variable first would leave it dangling.
      std::printf("| %s | %s | %s (%s + %s) | %s | %s | %s | %s | %s | %s |\n", get(*r, "id").c_str(),
                  get(*r, "mesher").c_str(), get(*r, "elements").c_str(), get(*r, "quads").c_str(),
                  get(*r, "tris").c_str(), rate(num(*r, "eps_int")).c_str(), rate(num(*r, "eps_wall")).c_str(),
                  num(*r, "peak_mb") > 0 ? fmt("%.1f", num(*r, "peak_mb")).c_str() : NOT_AVAILABLE,
                  pair_cell(*r, "shape_avg", "shape_min", num(*r, "elements") > 0).c_str(),
                  pair_cell(*r, "eta_avg", "eta_min", num(*r, "quads") > 0).c_str(), status_cell(*r).c_str());
    }
    // The compact form ends here, without the histogram, growth and ratio sections.
    return 0;
  }

  std::printf("### Throughput and memory\n\n");
  std::printf("| case | mesher | elements (quads + triangles) | el/s, own timer | el/s, wall | peak MB | bytes/el | status |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  for (const record* r : ordered) {
    std::printf("| %s | %s | %s (%s + %s) | %s | %s | %s | %s | %s |\n", get(*r, "id").c_str(), get(*r, "mesher").c_str(),
                get(*r, "elements").c_str(), get(*r, "quads").c_str(), get(*r, "tris").c_str(),
                rate(num(*r, "eps_int")).c_str(), rate(num(*r, "eps_wall")).c_str(),
                num(*r, "peak_mb") > 0 ? fmt("%.1f", num(*r, "peak_mb")).c_str() : NOT_AVAILABLE,
                num(*r, "elements") > 0 ? fmt("%.0f", num(*r, "bytes_el")).c_str() : NOT_AVAILABLE,
                status_cell(*r).c_str());
  }

  std::printf("\n### Quality\n\n");
  std::printf("Shape quality (1 = equilateral triangle or square, in the metric for the anisotropic cases), "
              "its histogram in %% per bin (0-0.01, 0.01-0.1, 0.1-0.2, ..., 0.9-1), the quadrangles' angle "
              "quality eta, and for the anisotropic cases the edge lengths in the metric.\n\n");
  std::printf("| case | mesher | shape avg / min | shape histogram %% | eta avg / min / share < 0.5 | "
              "metric edge length mean ± sd, share in [0.71, 1.41] |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const record* r : ordered) {
    const bool any = num(*r, "elements") > 0;
    const bool quads = num(*r, "quads") > 0;
    // grade writes a len_mean of 0 when no metric was given, so a positive mean marks the rows
    // that have metric edge lengths.
    const bool metric = num(*r, "len_mean") > 0;
    std::printf("| %s | %s | %s | %s | %s | %s |\n", get(*r, "id").c_str(), get(*r, "mesher").c_str(),
                pair_cell(*r, "shape_avg", "shape_min", any).c_str(),
                histogram_cell(*r, "shape_hist").c_str(),
                quads ? (fmt("%.3f", num(*r, "eta_avg")) + " / " + fmt("%.3f", num(*r, "eta_min")) + " / " +
                         fmt("%.2f %%", 100.0 * num(*r, "eta_poor")))
                            .c_str()
                      : NOT_AVAILABLE,
                metric ? (fmt("%.3f", num(*r, "len_mean")) + " ± " + fmt("%.3f", num(*r, "len_sd")) + ", " +
                          fmt("%.1f %%", 100.0 * num(*r, "len_in")))
                             .c_str()
                       : NOT_AVAILABLE);
  }

  // Growth: the same case and mesher at two sizes.
  std::printf("\n### Growth exponent\n\n");
  std::printf("log(t2 / t1) / log(n2 / n1) between the smallest and the largest size of a case (1 = linear).\n\n");
  std::printf("| case | mesher | sizes | exponent, own timer | exponent, wall |\n|---|---|---|---|---|\n");
  std::vector<std::pair<std::string, std::string>> seen;
  for (const record* r : ordered) {
    // Groups by case instead of id, so that runs of one case at different sizes come together even
    // when their ids differ. The seen list makes each pair of case and mesher print once, at its
    // first place in the order.
    const std::pair<std::string, std::string> key(get(*r, "case"), get(*r, "mesher"));
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    std::vector<const record*> sizes;
    for (const record* s : ordered)
      if (get(*s, "case") == key.first && get(*s, "mesher") == key.second) sizes.push_back(s);
    if (sizes.size() < 2) continue;
    // Ordered by the element count actually reached, not by the size tag. Only the two ends are
    // used, so sizes in between do not affect the exponent.
    std::sort(sizes.begin(), sizes.end(),
              [](const record* a, const record* b) { return num(*a, "elements") < num(*b, "elements"); });
    const record& a = *sizes.front();
    const record& b = *sizes.back();
    auto exponent = [&](const char* t) {
      const double n1 = num(a, "elements"), n2 = num(b, "elements"), t1 = num(a, t), t2 = num(b, t);
      // Requiring n2 > n1 > 0 keeps the divisor log(n2 / n1) above zero, and positive times keep
      // the other logarithm finite.
      if (!(n1 > 0) || !(n2 > n1) || !(t1 > 0) || !(t2 > 0)) return std::string(NOT_AVAILABLE);
      // Going from 1000 to 4000 elements while the time rises from 1 s to 8 s gives log 8 / log 4
      // = 1.50.
      return fmt("%.2f", std::log(t2 / t1) / std::log(n2 / n1));
    };
    std::printf("| %s | %s | %s -> %s | %s | %s |\n", key.first.c_str(), key.second.c_str(), get(a, "size").c_str(),
                get(b, "size").c_str(), exponent("t_int").c_str(), exponent("t_wall").c_str());
  }

  std::printf("\n### Ratios of brindor to each peer\n\n");
  std::printf("brindor's figure divided by the peer's, case by case: above 1 means brindor is faster (el/s), "
              "uses more memory (peak), or scores higher (quality).\n\n");
  std::printf("| case | peer | el/s, own timers | el/s, wall | peak memory | shape avg | eta avg |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const std::string& id : ids) {
    const record* ours = nullptr;
    // If several brindor rows share the id, the last one is the reference for all peers of the
    // case.
    for (const record* r : ordered)
      if (get(*r, "id") == id && get(*r, "mesher") == BRINDOR) ours = r;
    // A case without a brindor row has nothing to compare and is left out of this table.
    if (!ours) continue;
    for (const record* r : ordered) {
      if (get(*r, "id") != id || get(*r, "mesher") == BRINDOR) continue;
      // One line per peer row. With 2e6 elements per second against 5e5, the rate cell reads
      // "4.00".
      std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", id.c_str(), get(*r, "mesher").c_str(),
                  ratio(num(*ours, "eps_int"), num(*r, "eps_int")).c_str(),
                  ratio(num(*ours, "eps_wall"), num(*r, "eps_wall")).c_str(),
                  num(*ours, "elements") > 0 ? ratio(num(*ours, "peak_mb"), num(*r, "peak_mb")).c_str() : NOT_AVAILABLE,
                  ratio(num(*ours, "shape_avg"), num(*r, "shape_avg")).c_str(),
                  num(*ours, "quads") > 0 && num(*r, "quads") > 0
                      ? ratio(num(*ours, "eta_avg"), num(*r, "eta_avg")).c_str()
                      : NOT_AVAILABLE);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Makes sure argv[1] exists before it is read as the command name. The commands themselves parse
  // from argv[2] on.
  if (argc < 2) return usage();
  const std::string command = argv[1];
  if (command == "time") return command_time(argc, argv);
  if (command == "grade") return command_grade(argc, argv);
  if (command == "table") return command_table(argc, argv);
  return usage();
}
