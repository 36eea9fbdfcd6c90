// The example program brindor-mesh, run as a child process: the mesh a good run writes
// and the summary it prints, its exit status for a good run, a run that records an error,
// a missing or malformed input file, usage errors and an output that cannot be written.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "brindor/mesher.h"
#include "program_runner.h"
#include "support/mesh_checker.h"

namespace {

using namespace brindor_test;

// As wide as the title line it is matched with below: two asterisks, 14 blanks on either side and
// 25 characters of text make 55. A title of another width needs both changed.
const std::string RULE(55, '*');

// The version text is matched again in the banner of the good run below, so a new version number
// has to be entered in both tests.
TEST(BrindorMesh, VersionAndHelp) {
  const run_result v = run_program({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "5.0.0.0\n");
  const run_result h = run_program({"--help"});
  EXPECT_EQ(h.status, 0);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test: the usage line must be the first thing printed.
  EXPECT_EQ(h.out.rfind("usage: brindor-mesh [options] INPUT [OUTPUT]\n", 0), 0u);
}

// The figure printed after `label` in the summary, or -1 when the line is missing.
long summary_figure(const std::string& out, const std::string& label) {
  // The newline ties the label to the start of a line, so leading blanks belong to the label ("
  // Quadrangles   : "), and a label on the very first line of the output is not found.
  const std::size_t at = out.find("\n" + label);
  if (at == std::string::npos) return -1;
  return std::strtol(out.c_str() + at + 1 + label.size(), nullptr, 10);
}

// Goes down each column before the next, so the node ids of one element or edge stay together:
// columns (0,1) and (1,2) give 0 1 1 2.
std::vector<std::uint32_t> id_values(const zorv::dense2D<std::uint32_t>& m) {
  std::vector<std::uint32_t> v;
  for (std::size_t j = 0; j < m.cols(); ++j)
    for (std::size_t i = 0; i < m.rows(); ++i) v.push_back(m(i, j));
  return v;
}
std::vector<double> real_values(const zorv::dense2D<double>& m) {
  std::vector<double> v;
  for (std::size_t j = 0; j < m.cols(); ++j)
    for (std::size_t i = 0; i < m.rows(); ++i) v.push_back(m(i, j));
  return v;
}

TEST(BrindorMesh, GoodRunPrintsTheSummaryAndWritesTheMeshItMade) {
  struct mesh_case {
    const char* file;
    std::vector<std::string> options;
    double area;
    bool quadrangles_only;  // the structured grid of the four-sided square
  };
  const mesh_case cases[] = {
      {"unit_square.txt", {}, 1.0, true},
      {"l_shape.txt", {"--all-quad", "0"}, 3.0, false},
  };
  for (const mesh_case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string output = temp_path("result");
    std::vector<std::string> args = c.options;
    // 17 digits after the point make 18 significant ones, and a double needs 17 to read back
    // exactly. The exact comparison of the points below depends on this.
    for (const char* a : {"--verbose", "--progress", "--precision", "17"}) args.push_back(a);
    args.push_back(sample(c.file));
    args.push_back(output);
    const run_result r = run_program(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(RULE + "\n*              ZORV Brindor(R) (5.0.0.0)              *\n"), std::string::npos)
        << r.out;
    EXPECT_FALSE(contains(r.out, "Error: ")) << r.out;
    EXPECT_TRUE(contains(r.out, "Initialization.\n")) << r.out;

    brindor::mesher::data_type given, written;
    ASSERT_EQ(given.load(sample(c.file).c_str()), 0);
    ASSERT_GE(written.load(output.c_str()), 0);
    // The caller's first point at the precision asked for.
    EXPECT_TRUE(contains(read_file(output), "     0.00000000000000000e+00 0.00000000000000000e+00 \n"));
    std::filesystem::remove(output);
    // The caller's points and boundary come first and unchanged (17 digits read back exactly).
    const std::vector<double> pos_in = real_values(given.pos), pos_out = real_values(written.pos);
    // Has to stop the test when points are missing, because the next line takes a range of
    // pos_in.size() values from pos_out and would run past its end.
    ASSERT_GE(pos_out.size(), pos_in.size());
    EXPECT_EQ(std::vector<double>(pos_out.begin(), pos_out.begin() + pos_in.size()), pos_in);
    EXPECT_EQ(id_values(written.connectB), id_values(given.connectB));
    // The mesh the run made, as the summary counts it.
    const long elements = summary_figure(r.out, "Elements        : ");
    const long quadrangles = summary_figure(r.out, "  Quadrangles   : ");
    // Also catches a summary without the line, for which the figure is -1.
    ASSERT_GT(elements, 0) << r.out;
    // Guards the loop below, which reads row 3 of each column.
    ASSERT_EQ(written.connectM.rows(), 4u);
    EXPECT_EQ(long(written.connectM.cols()), elements);
    long written_quadrangles = 0;
    // A column whose fourth id is 0xFFFFFFFF is not counted as a quadrangle: (0,1,2,3) adds 1,
    // (0,1,2,0xFFFFFFFF) adds 0.
    for (std::size_t e = 0; e < written.connectM.cols(); ++e) written_quadrangles += written.connectM(3, e) != 0xFFFFFFFFu;
    EXPECT_EQ(written_quadrangles, quadrangles);
    if (c.quadrangles_only) {
      EXPECT_EQ(quadrangles, elements);
    }
    EXPECT_EQ(summary_figure(r.out, "Nodes           : "), long(written.pos.cols()));
    EXPECT_EQ(written.colors.size(), written.connectM.cols());
    const std::vector<double> pos = real_values(written.pos);
    const std::vector<std::uint32_t> mesh = id_values(written.connectM), boundary = id_values(written.connectB);
    brindor_test::mesh_arrays m;
    m.pos = pos;
    m.elements = mesh;
    m.rows = 4;
    m.boundary = boundary;
    brindor_test::check_options o;
    o.expected_area = c.area;
    o.nodes_used_from = 0;
    const auto report = brindor_test::check_mesh(m, o);
    EXPECT_TRUE(report.ok()) << report.text();
  }
}

TEST(BrindorMesh, ExitStatusAgreesWithTheSummary) {
  for (const char* name : {"unit_square.txt", "l_shape.txt", "square_with_hole.txt"}) {
    SCOPED_TRACE(name);
    const run_result r = run_program({sample(name)});
    // Either outcome of the run is accepted here, but not 2, the status of usage and file faults,
    // nor -1 for a program that did not exit normally.
    ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err;
    // Compares two truth values, so it fails both for status 1 without an error line and for an
    // error line with status 0.
    EXPECT_EQ(r.status == 1, contains(r.out, "\nError: ")) << r.out;
  }
}

TEST(BrindorMesh, RunErrorExitsWithOne) {
  // -1 is a well-formed number, so the command line is accepted and the run itself rejects the
  // setting: status 1. Text that is no number, such as "0.5x" in UsageErrors, gives 2.
  const run_result r = run_program({"--max-gradation", "-1", sample("unit_square.txt")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, "\nError: -101 (SETTINGS ERROR).\n")) << r.out;
}

TEST(BrindorMesh, MissingFile) {
  // temp_path only composes a name; nothing creates the file.
  const std::string missing = temp_path("missing");
  const run_result r = run_program({missing});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, missing)) << r.err;
  EXPECT_TRUE(contains(r.err, "-1")) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(BrindorMesh, MalformedFile) {
  struct malformed_case {
    const char* text;
    const char* code;
  };
  // In turn: a boundary without any points, two points announced (4 values) but only 3 given and
  // no closing bracket, and sound points followed by a colors section without its opening bracket.
  // The expected code is -2 where the points are absent or broken, -1 where only the later section
  // is.
  for (const malformed_case& c : {malformed_case{"connectB\n1 x 2[ 0 1 ]\n", "-2"},
                                  malformed_case{"pos\n2 x 2[ 0 0 1\n", "-2"},
                                  malformed_case{"pos\n1 x 2[ 0 0 ]\ncolors\n3 1 2 3]\n", "-1"}}) {
    SCOPED_TRACE(c.text);
    const std::string input = temp_path("malformed");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the program opens it.
    std::ofstream(input) << c.text;
    const run_result r = run_program({input});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, input)) << r.err;
    EXPECT_TRUE(contains(r.err, std::string("load returned ") + c.code)) << r.err;
    std::filesystem::remove(input);
  }
}

TEST(BrindorMesh, UsageErrors) {
  const std::string in = sample("unit_square.txt");
  // Covers unknown options, too few or too many file names, a missing or empty value, numbers with
  // trailing text, a metric without exactly three components, and a value given to a plain flag.
  // 4294967296 is 2^32, one more than 32 bits can hold.
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus", in},
      {"-x", in},
      {"-", in, "out", "extra"},  // "-" alone is a file name
      {},
      {in, "a", "b"},
      {"--mode"},
      {"--mode", "-1", in},
      {"--mode", "4294967296", in},
      {"--all-quad", "2", in},
      {"--refine", "yes", in},
      {"--size", "abc", in},
      {"--size", "0", in},
      {"--size", "-2", in},
      {"--size", "nan", in},
      {"--metric", "1,0", in},
      {"--metric", "1,0,1,0", in},
      {"--max-gradation", "0.5x", in},
      {"--quad-weight", "", in},
      {"--progress=1", in},
  };
  for (const std::vector<std::string>& args : cases) {
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    const run_result r = run_program(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, "Try 'brindor-mesh --help'.")) << r.err;
    // Nothing on standard output shows that the arguments were refused before a run could print
    // its summary.
    EXPECT_EQ(r.out, "");
  }
}

TEST(BrindorMesh, OptionsThatParse) {
  // Mixes the accepted spellings: "=" or a separate argument for the value, an exponent, a leading
  // plus sign, and 4294967295, the largest 32-bit value. "--" ends the options, so the path after
  // it is the input. Status 0 also requires the run with these settings to finish without an
  // error.
  const run_result r = run_program({"--mode=7", "--all-quad", "0", "--refine", "1", "--structured", "0",
                                    "--split-subdomains", "1", "--strict", "0", "--boundary-metric", "1",
                                    "--compute-qh", "1", "--size", "0.1", "--metric", "100,0,100",
                                    "--max-gradation", "1e-1", "--shape-quality-weight", "1",
                                    "--quad-weight", "0.5", "--min-q4-quality", "0.2", "--length-factor",
                                    "+1.5", "--optim-level", "0", "--nodes-limit", "4294967295", "--",
                                    sample("l_shape.txt")});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(BrindorMesh, OutputThatCannotBeWritten) {
  // The input is a sound sample, so status 2 has to come from the output side; the message check
  // below confirms it by naming the output path.
  const run_result r = run_program({"--mode", "7", sample("unit_square.txt"), "/nonexistent-dir/out.txt"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "cannot write '/nonexistent-dir/out.txt'")) << r.err;
}

}  // namespace
