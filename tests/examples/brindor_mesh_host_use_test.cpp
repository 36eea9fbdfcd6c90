// The example program as a user drives it: the saved mesh reads back bit for bit at the
// default precision, SIGINT and SIGTERM stop a long run with its partial result written, the
// progress is a line per step without a terminal, an out-of-range setting is named, and
// every input or output fault ends with its exit status and a message naming the file and
// the reason (one row per fault, run twice for the same outcome).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "brindor/mesher.h"
#include "program_runner.h"
#include "support/mesh_checker.h"

namespace {

using namespace brindor_test;
using brindor::mesher;

template <class T>
std::span<const T> all_of(const zorv::dense2D<T>& m) {
  return {m.data(), m.size()};
}

TEST(BrindorMeshHostUse, SavedMeshReadsBackBitForBit) {
  const std::string output = temp_path("result");
  const run_result r =
      run_program({"--all-quad", "0", "--structured", "0", "--size", "0.07", sample("unit_square.txt"), output});
  ASSERT_EQ(r.status, 0) << r.err;

  // The same run in this process, with the settings the options give.
  mesher::data_type run;
  ASSERT_GE(run.load(sample("unit_square.txt").c_str()), 0);
  mesher m;
  m.settings.all_quad_flag = false;
  m.settings.structured_flag = false;
  const double d = 1.0 / (0.07 * 0.07);
  m.settings.uniform_metric = zorv::symmetric_fixed<double, 2>(d, 0.0, d);
  m.run(run);
  ASSERT_EQ(run.error_code, 0);
  ASSERT_GT(run.pos.cols(), 16u);

  mesher::data_type saved;
  ASSERT_GE(saved.load(output.c_str()), 0);
  EXPECT_TRUE(bitwise_equal(all_of(saved.pos), all_of(run.pos)));
  EXPECT_TRUE(bitwise_equal(all_of(saved.metrics), all_of(run.metrics)));
  EXPECT_TRUE(bitwise_equal(all_of(saved.connectM), all_of(run.connectM)));
  EXPECT_TRUE(bitwise_equal(all_of(saved.connectB), all_of(run.connectB)));
  EXPECT_TRUE(bitwise_equal(std::span<const std::uint32_t>(saved.colors.data(), saved.colors.size()),
                            std::span<const std::uint32_t>(run.colors.data(), run.colors.size())));
  // 17 significant digits: one before the point, 16 after.
  EXPECT_TRUE(contains(read_file(output), "     2.5000000000000000e-01 0.0000000000000000e+00 \n"));
  std::filesystem::remove(output);
}

// A square of n boundary edges a side, to be meshed with size 1/n: long enough to be
// interrupted.
std::string fine_square(int n) {
  std::ostringstream os;
  os.precision(17);
  const int nodes = 4 * n;
  os << "pos\n" << nodes << " x 2[\n";
  for (int k = 0; k < n; ++k) os << double(k) / n << ' ' << 0.0 << '\n';
  for (int k = 0; k < n; ++k) os << 1.0 << ' ' << double(k) / n << '\n';
  for (int k = 0; k < n; ++k) os << double(n - k) / n << ' ' << 1.0 << '\n';
  for (int k = 0; k < n; ++k) os << 0.0 << ' ' << double(n - k) / n << '\n';
  os << "]\nconnectB\n" << nodes << " x 2[\n";
  for (int k = 0; k < nodes; ++k) os << k << ' ' << (k + 1) % nodes << '\n';
  os << "]\n";
  return os.str();
}

constexpr int FINE_SIDE = 600;

struct interrupted_run {
  run_result result;
  double seconds_after_signal = -1;
  bool reached = false;  // the run got to the point at which the signals were due
  bool ended = false;
};

// How the signals reach the program.
enum class delivery {
  one_by_one,  // each after the program took the one before
  at_once,     // all pending together: sent while the program is stopped, then it resumes
};

// Bounds that only catch a hang: a loaded machine may be many times slower than an idle one.
constexpr std::chrono::minutes START_LIMIT(5);
constexpr std::chrono::minutes STOP_LIMIT(5);

// Starts the fine square, waits until the run reports progress and has used `work` seconds
// of processor time (inside the meshing, however busy the machine is), sends the signals
// and waits for the end.
interrupted_run interrupt_fine_square(const std::string& input, const std::string& output,
                                      const std::vector<int>& signals, double work = 1.5,
                                      delivery how = delivery::one_by_one) {
  program_process p({"--all-quad", "0", "--structured", "0", "--size", std::to_string(1.0 / FINE_SIDE),
                     "--progress", input, output});
  interrupted_run run;
  EXPECT_TRUE(p.started());
  run.reached = p.wait_for_err([](const std::string& err) { return contains(err, "progress"); }, START_LIMIT) &&
                p.wait_for_cpu(work, START_LIMIT);
  const auto sent = std::chrono::steady_clock::now();
  if (run.reached && how == delivery::at_once) {
    EXPECT_TRUE(p.pause(STOP_LIMIT)) << "the program did not stop for SIGSTOP";
    for (const int sig : signals) p.signal(sig);
    p.resume();
  } else if (run.reached) {
    for (std::size_t k = 0; k < signals.size(); ++k) {
      p.signal(signals[k]);
      if (k + 1 < signals.size()) {
        EXPECT_TRUE(p.wait_signal_taken(signals[k], STOP_LIMIT)) << "signal " << signals[k] << " was not taken";
      }
    }
  }
  run.ended = p.wait(run.result, STOP_LIMIT);
  run.seconds_after_signal = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  return run;
}

// A signal early in the run leaves an empty mesh; the signal comes later and later in the
// run's work until the partial result has elements. Every attempt must end soundly.
TEST(BrindorMeshHostUse, StopSignalEndsTheRunWithItsPartialResult) {
  const std::string input = temp_path("fine");
  std::ofstream(input) << fine_square(FINE_SIDE);
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    bool partial_mesh = false;
    for (const double work : {1.5, 4.0, 10.0}) {
      SCOPED_TRACE(work);
      const std::string output = temp_path("partial");
      const interrupted_run run = interrupt_fine_square(input, output, {sig}, work);
      ASSERT_TRUE(run.reached) << "the run ended before " << work << " s of work: " << run.result.err;
      ASSERT_TRUE(run.ended) << "the run did not stop";
      std::printf("stopped %.3f s after the signal\n", run.seconds_after_signal);
      EXPECT_EQ(run.result.status, 128 + sig) << run.result.err;
      EXPECT_TRUE(contains(run.result.out, "\nWarning: -10 (INTERRUPTION RAISED).\n")) << run.result.out;
      EXPECT_FALSE(contains(run.result.out, "\nError: "));

      mesher::data_type partial;
      ASSERT_GE(partial.load(output.c_str()), 0);
      std::filesystem::remove(output);
      if (partial.connectM.cols() == 0) continue;
      mesh_arrays mesh;
      mesh.pos = all_of(partial.pos);
      mesh.elements = all_of(partial.connectM);
      mesh.boundary = all_of(partial.connectB);
      check_options options;
      options.expected_area = 1.0;
      options.convex_quads = false;
      const check_report report = check_mesh(mesh, options);
      EXPECT_TRUE(report.ok()) << report.text();
      partial_mesh = true;
      break;
    }
    EXPECT_TRUE(partial_mesh) << "no attempt stopped the run with elements made";
  }
  std::filesystem::remove(input);
}

TEST(BrindorMeshHostUse, SecondStopSignalEndsAtOnce) {
  const std::string input = temp_path("fine");
  const std::string output = temp_path("partial");
  std::ofstream(input) << fine_square(FINE_SIDE);
  // Ctrl-C twice: the second comes once the program has taken the first.
  const interrupted_run twice = interrupt_fine_square(input, output, {SIGINT, SIGINT});
  ASSERT_TRUE(twice.reached) << twice.result.err;
  ASSERT_TRUE(twice.ended);
  EXPECT_EQ(twice.result.status, 130);
  // Two signals pending at once: the second is handled right after the first, before the
  // program can print anything more.
  const interrupted_run both = interrupt_fine_square(input, output, {SIGINT, SIGTERM}, 1.5, delivery::at_once);
  ASSERT_TRUE(both.reached) << both.result.err;
  ASSERT_TRUE(both.ended);
  EXPECT_TRUE(both.result.status == 128 + SIGINT || both.result.status == 128 + SIGTERM) << both.result.status;
  EXPECT_FALSE(contains(both.result.out, "Elements")) << both.result.out;
  std::filesystem::remove(output);
  std::filesystem::remove(input);
}

TEST(BrindorMeshHostUse, ProgressIsALinePerStepWithoutATerminal) {
  const run_result r = run_program({"--progress", sample("unit_square.txt")});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(contains(r.err, "\r"));
  EXPECT_TRUE(contains(r.err, "brindor-mesh: progress   0%\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "brindor-mesh: progress 100%\n")) << r.err;
}

struct setting_case {
  const char* option;
  const char* value;
  const char* message;
};

TEST(BrindorMeshHostUse, OutOfRangeSettingIsNamed) {
  for (const setting_case& c : {
           setting_case{"--max-gradation", "-1", "max_gradation must be 0 or more (given -1)"},
           setting_case{"--shape-quality-weight", "1.5", "shape_quality_weight must be in [0, 1] (given 1.5)"},
           setting_case{"--quad-weight", "-0.25", "quad_weight must be in [0, 1] (given -0.25)"},
           setting_case{"--min-q4-quality", "-2", "min_Q4_quality must be 0 or more (given -2)"},
           setting_case{"--length-factor", "0", "length_factor must be above 0 (given 0)"},
       }) {
    SCOPED_TRACE(c.option);
    const run_result r = run_program({c.option, c.value, sample("unit_square.txt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "\nError: -101 (SETTINGS ERROR).\n")) << r.out;  // the record's texts as they are
    EXPECT_TRUE(contains(r.err, std::string("brindor-mesh: setting out of range: ") + c.option + ": " + c.message))
        << r.err;
  }
}

// One fault of an input or output file: what the program is given, its exit status and a
// part of what it says on standard error.
struct file_fault {
  const char* name;
  std::string input_text;  // written to a file when `input_path` is empty
  const char* input_path;
  const char* output_path;
  int status;
  std::string message;  // "%s" stands for the input's path
};

std::string with_path(std::string message, const std::string& path) {
  const std::size_t at = message.find("%s");
  if (at != std::string::npos) message.replace(at, 2, path);
  return message;
}

TEST(BrindorMeshHostUse, FileFaultTable) {
  const std::string square = read_file(sample("unit_square.txt"));
  const std::string pos = "pos\n3 x 2[ 0 0 1 0 0 1 ]\n";
  const std::vector<file_fault> cases = {
      {"missing input", "", "/nonexistent-dir/case.txt", nullptr, 2,
       "cannot read '/nonexistent-dir/case.txt': No such file or directory (load returned -1)"},
      {"input is /dev/zero", "", "/dev/zero", nullptr, 2,
       "cannot read '/dev/zero': not a text file (a NUL byte at offset 0) (load returned -1)"},
      {"input is /dev/full", "", "/dev/full", nullptr, 2, "cannot read '/dev/full': not a text file"},
      {"input is a directory", "", "/", nullptr, 2, "cannot read '/': Is a directory (load returned -1)"},
      {"a value past the counts", pos + "connectB\n3 x 2[ 0 1 1 2 2 0 0 ]\n", nullptr, nullptr, 2,
       "cannot read '%s': section \"connectB\" at line 4: more values than the counts give, or no closing bracket (load returned -1)"},
      {"a count missing", pos + "connectB\n x 2[ 0 1 1 2 2 0 ]\n", nullptr, nullptr, 2,
       "section \"connectB\" at line 4: the column count is missing or malformed (load returned -1)"},
      {"a row count lost", "pos\n16 x 0[ 0 0 1 0 ]\n", nullptr, nullptr, 2,
       "section \"pos\" at line 2: more values than the counts give, or no closing bracket (load returned -2)"},
      {"a negative count", pos + "connectB\n-3 x 2[ 0 1 1 2 2 0 ]\n", nullptr, nullptr, 2,
       "section \"connectB\" at line 4: the column count is missing or malformed (load returned -1)"},
      {"a letter for a count", pos + "connectB\nq3 x 2[ 0 1 1 2 2 0 ]\n", nullptr, nullptr, 2,
       "section \"connectB\" at line 4: the column count is missing or malformed"},
      {"a wrong count separator", pos + "connectB\n3 y 2[ 0 1 1 2 2 0 ]\n", nullptr, nullptr, 2,
       "section \"connectB\" at line 4: \"x\" must separate the two counts"},
      {"two numbers glued", "pos\n3 x 2[ 0 0 1.5.3 0 0 1 ]\n", nullptr, nullptr, 2,
       "section \"pos\" at line 2: a value is malformed or out of range (load returned -2)"},
      // The run then has no boundary and meshes nothing; the warnings say why.
      {"a misspelt section name", pos + "\nconnectb\n3 x 2[ 0 1 1 2 2 0 ]\n", nullptr, nullptr, 0,
       "brindor-mesh: warning: '%s': line 4: \"connectb\" is not a section name (did you mean \"connectB\"?)"},
      {"a section name after a blank", pos + "\n connectB\n3 x 2[ 0 1 1 2 2 0 ]\n", nullptr, nullptr, 0,
       "brindor-mesh: warning: '%s': line 4: \" connectB\" is not a section name"},
      {"output to /dev/full", square, nullptr, "/dev/full", 2,
       "cannot write '/dev/full': cannot be written: No space left on device"},
      {"output in a missing folder", square, nullptr, "/nonexistent-dir/out.txt", 2,
       "cannot write '/nonexistent-dir/out.txt': cannot be opened: No such file or directory"},
  };
  for (const file_fault& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string written = temp_path("input");
    if (!c.input_path) std::ofstream(written) << c.input_text;
    const std::string input = c.input_path ? c.input_path : written;
    std::vector<std::string> args = {input};
    if (c.output_path) args.push_back(c.output_path);
    const run_result r = run_program(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(contains(r.err, with_path(c.message, input))) << r.err;
    const run_result again = run_program(args);
    EXPECT_EQ(again.status, r.status);
    EXPECT_EQ(again.err, r.err);
    std::filesystem::remove(written);
  }
}

}  // namespace
