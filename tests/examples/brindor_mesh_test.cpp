// The example program brindor-mesh, run as a child process: its exit status for a good
// run, a run that records an error, a missing or malformed input file, usage errors and an
// output that cannot be written, and what it prints.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "brindor/mesher.h"
#include "program_runner.h"

namespace {

using namespace brindor_test;

const std::string RULE(55, '*');


TEST(BrindorMesh, VersionAndHelp) {
  const run_result v = run_program({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "5.0.0.0\n");
  const run_result h = run_program({"--help"});
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.out.rfind("usage: brindor-mesh [options] INPUT [OUTPUT]\n", 0), 0u);
}

TEST(BrindorMesh, GoodRunPrintsTheSummaryAndWritesTheResult) {
  const std::string output = temp_path("result");
  const run_result r =
      run_program({"--mode", "7", "--verbose", "--progress", "--precision", "9", sample("unit_square.txt"), output});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind(RULE + "\n*              ZORV Brindor(R) (5.0.0.0)              *\n", 0), 0u) << r.out;
  EXPECT_FALSE(contains(r.out, "Error: "));
  brindor::mesher::data_type written;
  EXPECT_GE(written.load(output.c_str()), 0);
  EXPECT_EQ(written.pos.cols(), 16u);
  EXPECT_EQ(written.connectB.cols(), 16u);
  EXPECT_TRUE(contains(read_file(output), "     2.500000000e-01 0.000000000e+00 \n"));
  std::filesystem::remove(output);
}

TEST(BrindorMesh, ExitStatusAgreesWithTheSummary) {
  for (const char* name : {"unit_square.txt", "l_shape.txt", "square_with_hole.txt"}) {
    SCOPED_TRACE(name);
    const run_result r = run_program({sample(name)});
    ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err;
    EXPECT_EQ(r.status == 1, contains(r.out, "\nError: ")) << r.out;
  }
}

TEST(BrindorMesh, RunErrorExitsWithOne) {
  const run_result r = run_program({"--max-gradation", "-1", sample("unit_square.txt")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, "\nError: -101 (SETTINGS ERROR).\n")) << r.out;
}

TEST(BrindorMesh, MissingFile) {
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
  for (const malformed_case& c : {malformed_case{"connectB\n1 x 2[ 0 1 ]\n", "-2"},
                                  malformed_case{"pos\n2 x 2[ 0 0 1\n", "-2"},
                                  malformed_case{"pos\n1 x 2[ 0 0 ]\ncolors\n3 1 2 3]\n", "-1"}}) {
    SCOPED_TRACE(c.text);
    const std::string input = temp_path("malformed");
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
    EXPECT_EQ(r.out, "");
  }
}

TEST(BrindorMesh, OptionsThatParse) {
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
  const run_result r = run_program({"--mode", "7", sample("unit_square.txt"), "/nonexistent-dir/out.txt"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "cannot write '/nonexistent-dir/out.txt'")) << r.err;
}

}  // namespace
