// The text data file: round trip of the eight arrays, the exact bytes of a small saved
// record (its RUN line masked), and the loader's results over a table of files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <type_traits>
#include <vector>

#include "brindor/mesher.h"
#include "io/data_file.h"
#include "io_test_files.h"
#include "pexum/vector_num.h"

namespace {

using brindor::mesher;
using brindor_test::temp_file;
using data_type = mesher::data_type;
using zorv::dense1D;
using zorv::dense2D;

// Saves records as text, reads them back and compares exact bytes, array values and return codes.
// The builders turn flat value lists into the arrays of a small fixed record and of a more varied
// one, and the tests pass those through save and load on a temporary file. Most loader tests
// instead write the text by hand, so that one detail of the format can be wrong at a time. The
// allocation tests also read and set counters shared by the whole process, so they compare
// differences and clear a planned failure after use.
constexpr std::uint32_t NONE = 0xFFFFFFFFu;

// Fills column by column: matrix(2, 3, {0, 0, 1, 0, 0.5, 0.25}) puts 1 at (0, 1) and 0.25 at (1,
// 2). Too few values make at() throw; surplus values are ignored.
template <class T>
dense2D<T> matrix(std::size_t rows, std::size_t cols, std::vector<T> values) {
  dense2D<T> m;
  EXPECT_TRUE(m.resize(rows, cols));
  for (std::size_t j = 0, k = 0; j < cols; ++j)
    for (std::size_t i = 0; i < rows; ++i) m(i, j) = values.at(k++);
  return m;
}

// An empty list gives an array of size zero, which varied_record uses for a section without
// entries.
dense1D<std::uint32_t> ids(std::vector<std::uint32_t> values) {
  dense1D<std::uint32_t> v(values.size());
  for (std::size_t k = 0; k < values.size(); ++k) v[k] = values[k];
  return v;
}

// Copies at most 255 characters into the zeroed field, so the last byte stays null however long
// the text is.
void set_text(char (&field)[256], const char* text) {
  std::memset(field, 0, sizeof field);
  std::strncpy(field, text, sizeof field - 1);
}

// One triangle over three nodes, every input array filled, and a warning recorded.
data_type small_record() {
  data_type d;
  // Each column is one node: (0, 0), (1, 0) and (0.5, 0.25). Base 1 and height 0.25 give the area
  // 0.125 set below, so the record is consistent in itself.
  d.pos = matrix<double>(2, 3, {0, 0, 1, 0, 0.5, 0.25});
  d.connectB = matrix<std::uint32_t>(2, 3, {0, 1, 1, 2, 2, 0});
  d.repulsive_points = ids({2});
  d.background_mesh = matrix<std::uint32_t>(3, 1, {0, 1, 2});
  d.metrics = matrix<double>(3, 3, {4, 0, 4, 1.5, -0.25, 2, 4, 0, 4});
  // A triangle uses three of the four rows and holds NONE in the last; the file shows it as the
  // plain number 4294967295.
  d.connectM = matrix<std::uint32_t>(4, 1, {0, 1, 2, NONE});
  d.colors = ids({0});
  d.nefs = 1;
  d.nefs_T3 = 1;
  d.nods = 3;
  d.nods_total = 3;
  d.area = 0.125;
  d.area_T3 = 0.125;
  d.Qmin = 0.6;
  d.subdomains = 1;
  d.mesh_time = 0.5;
  d.optim_time = 0.25;
  d.total_time = 1;
  d.speed = 1;
  // The non-zero code brings the warning lines into the summary; error_code stays 0, since an
  // error would take their place.
  d.warning_code = -15;
  set_text(d.error_name, "SHAPE QUALITY WARNING");
  // The text carries its own line ends: the first one makes the blank line above "File" in the
  // saved file.
  set_text(d.error_msg, "\nFile = H:\\zorv\\sources\\calvast\\delaunay_q4, line = 337.\n");
  return d;
}

// Matrices are written as columns x rows with one column per line, so the 2 by 3 pos appears as "3
// x 2" with a node on each line. Blanks count: one follows the opening bracket, and an array
// without entries is "0[]". The summary prints numbers in short form (0.125), while the sections
// use exponent form with the requested digits.
const char* const SMALL_RECORD_FILE =
    "ZORV Brindor(R)\n"
    "VERSION : 5.0.0.0\n"
    "BUILD   : Aug 11 2020\n"
    "RUN     : <masked>\n"
    "\n"
    "*******************************************************\n"
    "*              ZORV Brindor(R) (5.0.0.0)              *\n"
    "*******************************************************\n"
    "Hard nodes      : 0/0\n"
    "Hard edges      : 0/0\n"
    "Nodes           : 3\n"
    "Elements        : 1\n"
    "  Quadrangles   : 0 (0 %, 0 %)\n"
    "  Triangles     : 1 (100 %, 100 %)\n"
    "Subdomains      : 1\n"
    "Area            : 0.125\n"
    "Qmin            : 0.6\n"
    "Mesh time       : 0.5 s.\n"
    "Optim time      : 0.25 s.\n"
    "Total time      : 1 s. (1 e/s.)\n"
    "Warning: -15 (SHAPE QUALITY WARNING).\n"
    "\n"
    "File = H:\\zorv\\sources\\calvast\\delaunay_q4, line = 337.\n"
    "\n"
    "\n"
    "DATA\n"
    "\n"
    "pos\n"
    "3 x 2[ \n"
    "     0.000000e+00 0.000000e+00 \n"
    "     1.000000e+00 0.000000e+00 \n"
    "     5.000000e-01 2.500000e-01 ]\n"
    "\n"
    "connectB\n"
    "3 x 2[ \n"
    "     0 1 \n"
    "     1 2 \n"
    "     2 0 ]\n"
    "\n"
    "isolated_nodes\n"
    "0[]\n"
    "\n"
    "repulsive_points\n"
    "1[2 ]\n"
    "\n"
    "background_mesh\n"
    "1 x 3[ \n"
    "     0 1 2 ]\n"
    "\n"
    "metrics\n"
    "3 x 3[ \n"
    "     4.000000e+00 0.000000e+00 4.000000e+00 \n"
    "     1.500000e+00 -2.500000e-01 2.000000e+00 \n"
    "     4.000000e+00 0.000000e+00 4.000000e+00 ]\n"
    "\n"
    "connectM\n"
    "1 x 4[ \n"
    "     0 1 2 4294967295 ]\n"
    "\n"
    "colors\n"
    "1[0 ]\n";

// The file with its RUN line replaced by a mask, after checking the line's form.
std::string masked(const std::string& text) {
  // The leading line end ties the match to the start of a line, so the same words inside another
  // line are not taken for the run date.
  const std::string key = "\nRUN     : ";
  const std::size_t at = text.find(key);
  // Text without the line comes back unchanged, and the comparison in the caller then fails and
  // shows it.
  if (at == std::string::npos) return text;
  const std::size_t start = at + key.size();
  const std::size_t end = text.find('\n', start);
  const std::string date = text.substr(start, end - start);
  // A day below 10 is padded with a blank, as in "Jan  5", hence the blank in the first class of
  // the day. A mismatch is reported, but the masking goes on so that the remaining bytes are still
  // compared.
  EXPECT_TRUE(std::regex_match(
      date, std::regex("(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                       "[ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}")))
      << date;
  return text.substr(0, start) + "<masked>" + text.substr(end);
}

TEST(DataFile, SmallRecordGoldenBytes) {
  temp_file f;
  small_record().save(f.path(), 6);
  EXPECT_EQ(masked(f.read()), SMALL_RECORD_FILE);
}

// The date for time 0 can depend on the time zone, so only the length and the line end are
// checked, not the text.
TEST(DataFile, RunDateHasTheStandardForm) {
  char buffer[64];
  const std::string text(brindor::io::run_date_text(0, buffer));
  EXPECT_EQ(text.size(), 25u);  // 24 characters and the line end
  EXPECT_EQ(text.back(), '\n');
}

// With no digits after the point the point itself goes too: 1 is written as "1e+00". The search
// covers the name, the counts and the values together, because the header before them is not of
// interest here.
TEST(DataFile, PrecisionZeroWritesTheDigitAlone) {
  data_type d;
  d.pos = matrix<double>(2, 1, {1, 0});
  temp_file f;
  d.save(f.path(), 0);
  EXPECT_NE(f.read().find("pos\n1 x 2[ \n     1e+00 0e+00 ]\n"), std::string::npos);
}

// A huge precision is cut to 17 digits after the point, so 0.1 becomes 1.00000000000000006e-01.
// That makes 18 significant digits, one more than a double needs to be read back exactly.
TEST(DataFile, PrecisionIsBounded) {
  data_type d;
  d.pos = matrix<double>(2, 1, {0.1, 0});
  temp_file f;
  d.save(f.path(), 0xFFFFFFFFu);
  char expected[128];
  std::snprintf(expected, sizeof expected, "     %.17e %.17e ]", 0.1, 0.0);
  EXPECT_NE(f.read().find(expected), std::string::npos);
}

// write_data_file reports both a missing directory and a null path by returning false.
TEST(DataFile, SaveToAnUnopenablePathWritesNothing) {
  EXPECT_FALSE(brindor::io::write_data_file(small_record(), "/nonexistent-dir/x/y.txt", 6));
  EXPECT_FALSE(brindor::io::write_data_file(small_record(), nullptr, 6));
  small_record().save("/nonexistent-dir/x/y.txt", 6);  // no report, no crash
}

// The tolerance scales with the expected value, so an expected zero must come back as zero even
// when rel is not 0. The sizes are asserted first because the loops index both matrices by the
// size of a; a failed assertion leaves this helper only, not the calling test.
template <class T>
void expect_same(const dense2D<T>& a, const dense2D<T>& b, double rel) {
  ASSERT_EQ(a.rows(), b.rows());
  ASSERT_EQ(a.cols(), b.cols());
  for (std::size_t j = 0; j < a.cols(); ++j)
    for (std::size_t i = 0; i < a.rows(); ++i) {
      if constexpr (std::is_floating_point_v<T>) {
        EXPECT_NEAR(b(i, j), a(i, j), rel * std::fabs(a(i, j))) << i << "," << j;
      } else {
        EXPECT_EQ(b(i, j), a(i, j)) << i << "," << j;
      }
    }
}

// Comparing whole vectors checks length and entries in one step and prints both lists on a
// mismatch.
void expect_same(const dense1D<std::uint32_t>& a, const dense1D<std::uint32_t>& b) {
  EXPECT_EQ(std::vector<std::uint32_t>(a.begin(), a.end()), std::vector<std::uint32_t>(b.begin(), b.end()));
}

// Mixes signs, very large and very small numbers, empty arrays and longer lists, so that the round
// trip covers more than the short golden file.
data_type varied_record() {
  data_type d;
  std::vector<double> xy;
  // The comma puts both pushes in the loop body: x alternates in sign and grows with k, y runs
  // from 1e-300 to about 3e-299. This gives 60 values for the 2 by 30 matrix.
  for (int k = 0; k < 30; ++k) xy.push_back(std::pow(-1.7, k) / 3.0), xy.push_back(1e-300 * (k + 1));
  d.pos = matrix<double>(2, 30, xy);
  std::vector<std::uint32_t> e;
  // The remainder closes the ring: the last edge runs from node 29 back to node 0.
  for (std::uint32_t k = 0; k < 30; ++k) e.push_back(k), e.push_back((k + 1) % 30);
  d.connectB = matrix<std::uint32_t>(2, 30, e);
  d.isolated_nodes = ids({});
  std::vector<std::uint32_t> many;
  for (std::uint32_t k = 0; k < 45; ++k) many.push_back(k * 7919u);
  d.repulsive_points = ids(many);
  // Three rows and no columns: the comparison after loading checks the row count as well, so the
  // shape has to survive although no value is written.
  EXPECT_TRUE(d.background_mesh.resize(3, 0));
  d.metrics = matrix<double>(3, 2, {1e300, -0.0, 2.5e-7, 123456.789, 1.0 / 3.0, 6.02214076e23});
  d.connectM = matrix<std::uint32_t>(4, 2, {0, 1, 2, 3, 4, 5, 6, NONE});
  std::vector<std::uint32_t> colors(20, 1);
  colors.back() = NONE;
  d.colors = ids(colors);
  return d;
}

// At precision 6 the written value is off by at most 0.5e-6 of a leading digit of 1 or more, which
// gives the relative 5e-7. At precision 17 the tolerance is 0, so each double must return
// unchanged.
TEST(DataFile, RoundTripKeepsTheEightArrays) {
  const data_type d = varied_record();
  struct precision_case {
    std::uint32_t precision;
    double rel;  // half a unit of the last written digit, relative
  };
  for (const precision_case c : {precision_case{6, 5e-7}, precision_case{17, 0.0}}) {
    SCOPED_TRACE(c.precision);
    temp_file f;
    d.save(f.path(), c.precision);
    // The target starts with a stale count, error code and quality array; the checks after the
    // load show that these are reset and not merged with what was read.
    data_type back;
    back.nefs = 9;
    back.error_code = -102;
    ASSERT_TRUE(back.shape_qualities.resize(4));
    // The last section is the 20 colours.
    EXPECT_EQ(back.load(f.path()), 20);
    expect_same(d.pos, back.pos, c.rel);
    expect_same(d.connectB, back.connectB, 0);
    expect_same(d.isolated_nodes, back.isolated_nodes);
    expect_same(d.repulsive_points, back.repulsive_points);
    expect_same(d.background_mesh, back.background_mesh, 0);
    expect_same(d.metrics, back.metrics, c.rel);
    expect_same(d.connectM, back.connectM, 0);
    expect_same(d.colors, back.colors);
    EXPECT_EQ(back.nefs, 0u);
    EXPECT_EQ(back.error_code, 0);
    EXPECT_TRUE(back.shape_qualities.empty());
    EXPECT_EQ(back.histo_Qs.bin_count(), 11u);
  }
}

// Starts from a filled record to show that the clearing happens even when no file can be opened. A
// null path gives the same -1.
TEST(DataFile, MissingFileLeavesTheRecordCleared) {
  data_type d = small_record();
  EXPECT_EQ(d.load("/nonexistent-dir/none.txt"), -1);
  EXPECT_EQ(d.pos.size(), 0u);
  EXPECT_EQ(d.connectB.size(), 0u);
  EXPECT_TRUE(d.colors.empty());
  EXPECT_EQ(d.nefs, 0u);
  EXPECT_EQ(d.warning_code, 0);
  EXPECT_STREQ(d.error_name, "");
  EXPECT_EQ(d.load(nullptr), -1);
}

// Only the sign is checked: on some systems a directory can be opened and fails at the first read,
// so the exact code may differ.
TEST(DataFile, DirectoryIsNotAFile) {
  data_type d;
  EXPECT_LT(d.load(testing::TempDir().c_str()), 0);
}

// Two nodes, (0, 0) and (1, 0). The final line end matters, since the tests append further
// sections and a name has to start its own line.
const std::string POS_2x2 = "pos\n2 x 2[ 0 0 1 0 ]\n";

struct load_case {
  const char* name;
  std::string text;
  int result;
};

// A text without a complete pos section gives -2, even if other sections come first; a failure
// after pos gives -1. On success the result is the length of the last section if that is a vector
// and 0 if it is a matrix: "[ 4 5 6 ]" at the end gives 3, but 0 once connectB follows it.
TEST(DataFile, LoaderTable) {
  // Names are matched from the first column and by case, with trailing blanks or a carriage return
  // allowed. Counts must be refused before use: 4294967296 x 4294967296 is 2 to the 64th, which
  // wraps to 0 in 64 bits and would look like an empty matrix, while 4294967295 squared does not
  // wrap but exceeds what the file can hold.
  const std::vector<load_case> cases = {
      {"pos only", POS_2x2, 0},
      {"pos without brackets", "pos\n2 x 2\n0 0 1 0\n", 0},
      {"pos without brackets, then a section", "pos\n2 x 2\n0 0 1 0\ncolors\n[7]\n", 1},
      {"pos without a final line end", "pos\n2 x 2[ 0 0 1 0 ]", 0},
      {"colors without opening bracket after pos", POS_2x2 + "colors\n3 4 5 6 ]\n", -1},
      {"colors without opening bracket before pos", "colors\n3 4 5 6 ]\n" + POS_2x2, -2},
      {"colors without count, last", POS_2x2 + "colors\n[ 4 5 6 ]\n", 3},
      {"a matrix after a vector", POS_2x2 + "colors\n[ 4 5 6 ]\nconnectB\n1 x 2[ 0 1 ]\n", 0},
      {"no pos section", "connectB\n1 x 2[ 0 1 ]\n", -2},
      {"empty file", "", -2},
      {"pos cut short", "pos\n2 x 2[ 0 0 1\n", -2},
      {"pos name with a carriage return", "pos\r\n2 x 2[ 0 0 1 0 ]\r\n", 0},
      {"pos name with trailing blanks", "pos  \n2 x 2[ 0 0 1 0 ]\n", 0},
      {"pos name after a blank", " pos\n2 x 2[ 0 0 1 0 ]\n", -2},
      {"section names are case-exact", "POS\n2 x 2[ 0 0 1 0 ]\n", -2},
      {"oversized counts after pos", POS_2x2 + "connectB\n4294967296 x 4294967296[\n", -1},
      {"oversized counts in pos", "pos\n4294967296 x 4294967296[\n", -2},
      {"counts beyond the file after pos", POS_2x2 + "connectM\n4294967295 x 4294967295[ 0 ]\n", -1},
      {"vector count beyond the file", POS_2x2 + "colors\n4000000000[0 1]\n", -1},
      {"negative id", POS_2x2 + "connectB\n1 x 2[ 0 -1 ]\n", -1},
      {"section name at the end of the file", POS_2x2 + "colors", -1},
      {"header and summary lines are skipped", "ZORV Brindor(R)\nNodes : 4\nDATA\n\n" + POS_2x2, 0},
      {"non-ASCII byte is no white space", "pos\n2 x 1[\xA0 1 2 ]\n", -2},
  };
  // Each case gets a new record, so nothing read earlier can hide a failure. The path is the same
  // each time, and the holder removes the file before the next round.
  for (const load_case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_file f;
    f.write(c.text);
    data_type d;
    EXPECT_EQ(d.load(f.path()), c.result);
  }
}

// The bracketed and the bare form must give the same nodes. The single 1 belongs at (0, 1); a
// loader that swapped rows and columns would put it at (1, 0).
TEST(DataFile, PosSectionValues) {
  for (const std::string& text : {POS_2x2, std::string("pos\n2 x 2\n0 0 1 0\n")}) {
    temp_file f;
    f.write(text);
    data_type d;
    ASSERT_EQ(d.load(f.path()), 0);
    ASSERT_EQ(d.pos.rows(), 2u);
    ASSERT_EQ(d.pos.cols(), 2u);
    EXPECT_EQ(d.pos(0, 0), 0.0);
    EXPECT_EQ(d.pos(1, 0), 0.0);
    EXPECT_EQ(d.pos(0, 1), 1.0);
    EXPECT_EQ(d.pos(1, 1), 0.0);
    EXPECT_EQ(d.connectB.size(), 0u);
  }
}

// The second colors section replaces the first, so the result is 1 and not 3. The second half
// reuses the record with a rewritten file: "x" stops the reading after 1 and 2, and connectB, read
// before it, stays.
TEST(DataFile, LaterSectionWinsAndFailuresKeepWhatWasRead) {
  temp_file f;
  f.write(POS_2x2 + "colors\n[1 2]\ncolors\n[3]\n");
  data_type d;
  EXPECT_EQ(d.load(f.path()), 1);
  ASSERT_EQ(d.colors.size(), 1u);
  EXPECT_EQ(d.colors[0], 3u);

  f.write(POS_2x2 + "connectB\n1 x 2[ 0 1 ]\ncolors\n[1 2 x]\n");
  EXPECT_EQ(d.load(f.path()), -1);
  EXPECT_EQ(d.connectB.cols(), 1u);
  ASSERT_EQ(d.colors.size(), 2u);  // the failing section as far as it got
}

// The helper writes in binary mode, so the carriage returns reach the loader as given, after
// names, brackets and values alike.
TEST(DataFile, WindowsLineEndsLoad) {
  temp_file f;
  f.write("DATA\r\n\r\npos\r\n2 x 2[ \r\n     0 0 \r\n     1 0 ]\r\n\r\ncolors\r\n2[4 5 ]\r\n");
  data_type d;
  EXPECT_EQ(d.load(f.path()), 2);
  EXPECT_EQ(d.pos.cols(), 2u);
}

// Allocations the loader makes for a file, counted by the container layer.
std::uint64_t allocations_of_load(const temp_file& f) {
  data_type d;
  // The record is built before the first reading of the counter, so its own construction is left
  // out of the difference.
  const std::uint64_t before = zorv::pexum::allocation_count();
  d.load(f.path());
  return zorv::pexum::allocation_count() - before;
}

// Equal totals mean that the refused connectB section asked for no memory beyond what pos needs.
// The two tags keep the paths apart while both files exist.
TEST(DataFile, OversizedCountsAllocateNothing) {
  temp_file good("good"), bad("bad");
  good.write(POS_2x2);
  bad.write(POS_2x2 + "connectB\n4294967296 x 4294967296[\n");
  EXPECT_EQ(allocations_of_load(bad), allocations_of_load(good));
}

// The load of pos alone takes n allocations, so number n + 1 is the first one made for the section
// after it. Failing exactly there must give -199 rather than the -1 of a malformed section.
TEST(DataFile, MemoryExhaustionAfterPos) {
  temp_file base("base");
  base.write(POS_2x2);
  const std::uint64_t n = allocations_of_load(base);
  struct memory_case {
    const char* name;
    std::string text;
    int result;
  };
  for (const memory_case& c : {memory_case{"matrix after pos", POS_2x2 + "connectB\n1 x 2[ 0 1 ]\n", -199},
                               memory_case{"vector after pos", POS_2x2 + "colors\n[1 2 3]\n", -199}}) {
    SCOPED_TRACE(c.name);
    temp_file f;
    f.write(c.text);
    data_type d;
    zorv::pexum::fail_allocation_at(n + 1);
    EXPECT_EQ(d.load(f.path()), c.result);
    // Clears the planned failure so that it cannot hit a later allocation in the next case or
    // another test.
    zorv::pexum::clear_allocation_failure();
  }
}

// Needs the source tree and is skipped without the variable. Each boundary is made of closed
// loops, so it has as many edges as nodes; load may return any count from 0 up, depending on the
// last section.
TEST(DataFile, SamplesLoad) {
  const char* root = std::getenv("BRINDOR_SOURCE_DIR");
  if (!root) GTEST_SKIP() << "BRINDOR_SOURCE_DIR is not set";
  struct sample {
    const char* file;
    std::size_t nodes, edges;
  };
  for (const sample& s : {sample{"unit_square.txt", 16, 16}, sample{"l_shape.txt", 16, 16},
                          sample{"square_with_hole.txt", 24, 24}}) {
    SCOPED_TRACE(s.file);
    data_type d;
    EXPECT_GE(d.load((std::string(root) + "/examples/data/" + s.file).c_str()), 0);
    EXPECT_EQ(d.pos.rows(), 2u);
    EXPECT_EQ(d.pos.cols(), s.nodes);
    EXPECT_EQ(d.connectB.cols(), s.edges);
    EXPECT_EQ(d.check(), 0);
  }
}

}  // namespace
