// The data file's section bodies: exact text of the matrix and vector writers, and the
// readers' results over a table of well-formed, malformed and oversized bodies.
#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "io/array_text.h"
#include "io/text_scan.h"
#include "pexum/vector_num.h"

namespace {

using brindor::io::read_matrix;
using brindor::io::read_vector;
using brindor::io::text_cursor;

// Writes m with a fixed stream state. The classic locale keeps the decimal point and leaves out
// digit grouping whatever the global locale is, and flags() replaces all flags instead of adding
// one, so the expected texts depend on the precision alone.
std::string scientific_text(const zorv::dense2D<double>& m, int precision) {
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os.flags(std::ios::scientific);
  os.precision(precision);
  brindor::io::write_matrix(os, m);
  return os.str();
}

// Holds 0 to n - 1, so a number in the written text also tells its position. With n = 0 the vector
// is empty.
zorv::dense1D<unsigned> iota_vector(unsigned n) {
  zorv::dense1D<unsigned> v(n);
  for (unsigned k = 0; k < n; ++k) v[k] = k;
  return v;
}

std::string vector_text(const zorv::dense1D<unsigned>& v) {
  std::ostringstream os;
  brindor::io::write_vector(os, v);
  return os.str();
}

// The header gives the column count first: this matrix of 2 rows and 3 columns starts with "3 x
// 2[". The second line holds column 1, m(0, 1) = 1 and then m(1, 1) = 0.
TEST(ArrayText, MatrixOfRealsHasOneLinePerColumn) {
  zorv::dense2D<double> m(2, 3, 0.0);
  m(0, 1) = 1.0;
  m(0, 2) = 1.0;
  m(1, 2) = 1.0;
  EXPECT_EQ(scientific_text(m, 6),
            "3 x 2[ \n"
            "     0.000000e+00 0.000000e+00 \n"
            "     1.000000e+00 0.000000e+00 \n"
            "     1.000000e+00 1.000000e+00 ]\n");
}

// Scientific format with precision 0 has no digits after the point, and without showpoint the
// point itself goes too.
TEST(ArrayText, PrecisionZeroWritesNoPoint) {
  zorv::dense2D<double> m(1, 1, 1.0);
  EXPECT_EQ(scientific_text(m, 0), "1 x 1[ \n     1e+00 ]\n");
}

// With no columns the row count survives only in the header, and the closing bracket stays on the
// header's line.
TEST(ArrayText, EmptyMatrixKeepsItsRowCount) {
  zorv::dense2D<unsigned> m;
  ASSERT_TRUE(m.resize(2, 0));
  std::ostringstream os;
  brindor::io::write_matrix(os, m);
  EXPECT_EQ(os.str(), "0 x 2[ ]\n");
}

// 0xFFFFFFFF must come out as 4294967295, not as -1. The scientific flag is set to show that it
// has no effect on integers.
TEST(ArrayText, IdsAreUnsignedDecimals) {
  zorv::dense2D<unsigned> m(4, 1, 7u);
  m(3, 0) = 0xFFFFFFFFu;
  std::ostringstream os;
  os.flags(std::ios::scientific);
  brindor::io::write_matrix(os, m);
  EXPECT_EQ(os.str(), "1 x 4[ \n     7 7 7 4294967295 ]\n");
}

TEST(ArrayText, VectorBreaksAfterEachFullGroupOfTwenty) {
  EXPECT_EQ(vector_text(iota_vector(0)), "0[]\n");
  zorv::dense1D<unsigned> three(3);
  three[0] = 4, three[1] = 5, three[2] = 6;
  EXPECT_EQ(vector_text(three), "3[4 5 6 ]\n");

  // The line break follows the twentieth value even when no value comes after it, so the bracket
  // of a vector of exactly twenty stands on a line of its own.
  std::string twenty = "20[";
  for (int k = 0; k < 20; ++k) twenty += std::to_string(k) + " ";
  EXPECT_EQ(vector_text(iota_vector(20)), twenty + "\n]\n");

  std::string twenty_five = twenty + "\n";
  for (int k = 20; k < 25; ++k) twenty_five += std::to_string(k) + " ";
  // The text was built with the count of the shorter vector. Its first two characters, "20",
  // become "25", and the first group of values stays as it is.
  twenty_five.replace(0, 2, "25");
  EXPECT_EQ(vector_text(iota_vector(25)), twenty_five + "]\n");
}

// The stream is bad before the first write, so not even the count and the opening bracket may
// reach the buffer. Thirty values would also cross a group break.
TEST(ArrayText, WriterStopsOnAFailedStream) {
  std::ostringstream os;
  os.setstate(std::ios::badbit);
  brindor::io::write_vector(os, iota_vector(30));
  EXPECT_EQ(os.str(), "");
}

// One body and what reading it must give. The rows and cols fields are the matrix's own
// dimensions, while the text names the columns first: "3x1[1.5 -2 +3e1]" is 1 row and 3 columns.
// For a failing body they are fillers that the test does not look at.
struct matrix_case {
  const char* text;
  int result;
  std::size_t rows, cols;
  std::vector<double> values;  // column by column, when the result is 0
};

TEST(ArrayText, MatrixReaderTable) {
  const std::vector<matrix_case> cases = {
      {"2 x 2[ 0 0 1 0 ]", 0, 2, 2, {0, 0, 1, 0}},
      {"2 x 2\n0 0 1 0\n", 0, 2, 2, {0, 0, 1, 0}},     // no brackets, file ends after the body
      {"2 x 2[ 0 0 1 0", 0, 2, 2, {0, 0, 1, 0}},       // the closing bracket is optional too
      {"  3x1[1.5 -2 +3e1]", 0, 1, 3, {1.5, -2, 30}},
      {"1 x 2[ .5 1. ]", 0, 2, 1, {0.5, 1}},
      {"1 x 1[ 1e-400 ]", 0, 1, 1, {0}},               // underflow reads as zero
      {"0 x 2[ ]", 0, 2, 0, {}},
      {"0 x 0[ ]", 0, 0, 0, {}},
      {"2 x 2[ 0 0 1 ]", -1, 0, 0, {}},                // cut short
      {"2 x 2[ 0 0 1", -1, 0, 0, {}},
      {"1 x 1[ 1e400 ]", -1, 0, 0, {}},                // beyond the largest double
      {"1 x 1[ inf ]", -1, 0, 0, {}},
      {"1 x 1[ nan ]", -1, 0, 0, {}},
      {"1 x 1[ 1.5e ]", -1, 0, 0, {}},
      {"1 x 1[ a ]", -1, 0, 0, {}},
      {"", -1, 0, 0, {}},
      {"   \n", -1, 0, 0, {}},
      {"2 x", -1, 0, 0, {}},
      {"2 x 2", -1, 0, 0, {}},
      {"x x 2[ ]", -1, 0, 0, {}},
      {"4294967296 x 4294967296[", -1, 0, 0, {}},      // beyond 32 bits
      {"4294967296 x 1[ 1 ]", -1, 0, 0, {}},
      {"4294967295 x 4294967295[ 1 2 ]", -1, 0, 0, {}},  // more values than the file holds
      {"18446744073709551616 x 1[ 1 ]", -1, 0, 0, {}},   // beyond 64 bits
      {"3 x 1[ 1 2 ", -1, 0, 0, {}},
      // Nothing is dropped or read twice without a failure.
      {"1 x 2[ 0 0 5 ]", -1, 0, 0, {}},                // a value past the counts
      {"1 x 2\n0 0\n5\n", -1, 0, 0, {}},              // the same without brackets
      {"16 x 0[ 0 0 1 0 ]", -1, 0, 0, {}},             // a count lost: values beyond 0 rows
      {"16 x 0[ ]", 0, 0, 16, {}},                     // 16 empty columns are a matrix
      {" x 2[ 0 0 1 0 ]", -1, 0, 0, {}},               // the column count is missing
      {"-4 x 2[ 0 0 1 0 0 1 1 1 ]", -1, 0, 0, {}},     // a negative count
      {"q4 x 2[ 0 0 1 0 0 1 1 1 ]", -1, 0, 0, {}},
      {"4 y 2[ 0 0 1 0 0 1 1 1 ]", -1, 0, 0, {}},      // "x" must separate the counts
      {"2.5 x 2[ 0 0 1 0 ]", -1, 0, 0, {}},
      {"1 x 2[ 1.5.3 ]", -1, 0, 0, {}},                // not the two values 1.5 and .3
      {"1 x 2[ 1.5 .3 ]", 0, 2, 1, {1.5, 0.3}},
      {"1 x 2[ 1e5e3 ]", -1, 0, 0, {}},
      {"1 x 2[ 1 2x ]", -1, 0, 0, {}},
  };
  for (const matrix_case& c : cases) {
    SCOPED_TRACE(c.text);
    zorv::dense2D<double> m;
    text_cursor in(c.text);
    // Counted just before the read, so the difference below belongs to the reader and not to
    // setting up the matrix or the cursor.
    const std::uint64_t allocations = zorv::pexum::allocation_count();
    EXPECT_EQ(read_matrix(in, m), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(m.rows(), c.rows);
    EXPECT_EQ(m.cols(), c.cols);
    std::vector<double> got;
    // Columns run in the outer loop because the file lists the values column by column. For "1 x
    // 2[ .5 1. ]" this collects m(0, 0) = 0.5 and then m(1, 0) = 1.
    for (std::size_t j = 0; j < m.cols(); ++j)
      for (std::size_t i = 0; i < m.rows(); ++i) got.push_back(m(i, j));
    EXPECT_EQ(got, c.values);
    // A matrix without values, such as "16 x 0[ ]", has to take its dimensions without asking for
    // memory.
    if (c.values.empty()) {
      EXPECT_EQ(zorv::pexum::allocation_count(), allocations);
    }
  }
}

// The counts have to be held against the text before the matrix is sized. In the last body each
// count fits 32 bits, but 65536 * 65536 is 2^32, which a 32-bit product would wrap to 0, and the
// text holds just four values.
TEST(ArrayText, OversizedCountsAllocateNothing) {
  for (const char* text : {"4294967296 x 4294967296[", "4294967295 x 4294967295[ 1 2 ]",
                           "65536 x 65536[ 1 2 3 4 ]"}) {
    SCOPED_TRACE(text);
    zorv::dense2D<unsigned> m;
    text_cursor in(text);
    const std::uint64_t before = zorv::pexum::allocation_count();
    EXPECT_EQ(read_matrix(in, m), -1);
    EXPECT_EQ(zorv::pexum::allocation_count(), before);
    EXPECT_EQ(m.size(), 0u);
  }
}

// The limit is the largest 32-bit value, 4294967295; one more fails. "-1" has to fail too instead
// of wrapping to that same value, while a plus sign is accepted.
TEST(ArrayText, IdMatrixRejectsWhatAnUnsignedCannotHold) {
  struct id_case {
    const char* text;
    int result;
  };
  for (const id_case& c : {id_case{"1 x 2[ 0 4294967295 ]", 0}, id_case{"1 x 1[ 4294967296 ]", -1},
                           id_case{"1 x 1[ -1 ]", -1}, id_case{"1 x 1[ 1.5 ]", -1},  // not 1 with ".5" dropped
                           id_case{"1 x 1[ +7 ]", 0}}) {
    SCOPED_TRACE(c.text);
    zorv::dense2D<unsigned> m;
    text_cursor in(c.text);
    EXPECT_EQ(read_matrix(in, m), c.result);
  }
}

// Without a closing bracket the reader stops in front of the next section's name.
TEST(ArrayText, ReaderLeavesTheFollowingSectionName) {
  // The body is two columns of one row, 3 and 4. Since the next line read is the name and not an
  // empty rest, the matrix reader must also have taken the line break behind the 4.
  text_cursor in("2 x 1\n3 4\nconnectB\n");
  zorv::dense2D<unsigned> m;
  EXPECT_EQ(read_matrix(in, m), 0);
  EXPECT_EQ(in.read_line(), "connectB");
}

TEST(ArrayText, MatrixSizingOutOfMemory) {
  zorv::dense2D<double> m;
  text_cursor in("2 x 2[ 0 0 1 0 ]");
  // Armed after the matrix and the cursor exist, so that the failure hits the read. The code -199
  // keeps lack of memory apart from a malformed body, which gives -1.
  zorv::pexum::fail_allocation_at(1);
  EXPECT_EQ(read_matrix(in, m), -199);
  // Disarmed again so that a failure the read did not use up cannot hit a later test.
  zorv::pexum::clear_allocation_failure();
}

// Unlike the matrix reader, which returns 0 on success, the vector reader returns the number of
// values it read: "2[4 5 6]" gives 3. A negative result is a failure, and values is then not
// compared.
struct vector_case {
  const char* text;
  int result;
  std::vector<unsigned> values;
};

TEST(ArrayText, VectorReaderTable) {
  const std::vector<vector_case> cases = {
      {"3[4 5 6 ]", 3, {4, 5, 6}},
      {"[ 4 5 6 ]", 3, {4, 5, 6}},    // the count is optional
      {"[4 5 6]\n", 3, {4, 5, 6}},
      {"2[4 5 6]\n", 3, {4, 5, 6}},   // the values decide, not the count
      {"0[]", 0, {}},
      {"[]", 0, {}},
      {"3 4 5 6 ]", -1, {}},          // no opening bracket
      {"3[4 5 6", -1, {}},            // no closing bracket
      {"3[4 5 -6]", -1, {}},
      {"1[4294967296]", -1, {}},
      {"[4 x]", -1, {}},
      {"", -1, {}},
      {"3", -1, {}},
      {"4294967296[1]", -1, {}},      // count beyond 32 bits
      {"100[1 2 3]", -1, {}},         // count beyond what the rest of the file holds
      {"2[4 5.5 6]", -1, {}},         // not 5 with ".5" dropped
      {"2x[4 5]", -1, {}},
      {"[4 5a]", -1, {}},
  };
  for (const vector_case& c : cases) {
    SCOPED_TRACE(c.text);
    zorv::dense1D<unsigned> v;
    text_cursor in(c.text);
    EXPECT_EQ(read_vector(in, v), c.result);
    // Zero is a success here: "0[]" goes on and is compared with an empty vector.
    if (c.result < 0) continue;
    EXPECT_EQ(std::vector<unsigned>(v.begin(), v.end()), c.values);
  }
}

// The result must be negative, as any other number would pass for a count of values read.
TEST(ArrayText, VectorValueThatCannotBeStoredIsAFailure) {
  zorv::dense1D<unsigned> v;
  text_cursor in("[1 2 3]");
  zorv::pexum::fail_allocation_at(1);
  EXPECT_EQ(read_vector(in, v), -199);
  zorv::pexum::clear_allocation_failure();
}

// Trimming takes returns and blanks off the end in any mix, but leaves a leading blank and a
// trailing tab.
TEST(ArrayText, LinesLoseTrailingReturnsAndBlanksOnly) {
  using brindor::io::trim_line_end;
  EXPECT_EQ(trim_line_end("pos\r"), "pos");
  EXPECT_EQ(trim_line_end("pos  \r\r "), "pos");
  EXPECT_EQ(trim_line_end(" pos"), " pos");
  EXPECT_EQ(trim_line_end("pos\t"), "pos\t");
  // Reading a line splits at the line feed and keeps the return, so trimming is a separate step
  // for the caller. The last line is returned although no line feed ends it.
  text_cursor in("a\r\nb");
  EXPECT_EQ(in.read_line(), "a\r");
  EXPECT_EQ(in.read_line(), "b");
  EXPECT_TRUE(in.at_end());
}

}  // namespace
