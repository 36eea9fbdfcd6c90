// The run summary and the quality histograms: the exact sequence of display-handler calls
// of print_info for a fresh record, an error, a warning with histograms and an infinite
// speed, the histogram table rows, and the stream form that heads the data file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "brindor/mesher.h"
#include "io/data_file.h"
#include "io/display_sink.h"

namespace {

using brindor::mesher;
using data_type = mesher::data_type;
using pieces = std::vector<std::string>;

// Runs the summary printer with a handler that records each text piece, then compares the list
// with expected pieces joined from shared parts. The handler is a plain function, so the tests
// hand it the target list through a file-level pointer that is set just before a call and cleared
// after it. A second group of tests sends the same summary to a string stream, where numbers take
// the short default form instead of fixed formats. Splitting a piece differently fails the handler
// tests even if the joined text is the same.
const std::string RULE(55, '*');
const std::string TITLE = "*              ZORV Brindor(R) (5.0.0.0)              *";

// Every call of the handler under test, in order; each must carry a null pass-through
// pointer and level 0.
pieces* captured = nullptr;
// Counted rather than asserted in the handler, and checked once when the printing is over;
// print_calls sets it back to zero before each run.
int bad_calls = 0;

// Copies the text into a string at once, so the list does not depend on how long the caller keeps
// its buffer. It must not run while captured is null.
void capture(void* pass_thru, std::uint32_t level, const char* text) {
  if (pass_thru != nullptr || level != 0) ++bad_calls;
  captured->push_back(text);
}

// The pointer refers to the local list and is cleared before the return, so no later call can
// write into a list that is gone.
pieces print_calls(const data_type& d) {
  pieces out;
  captured = &out;
  bad_calls = 0;
  d.print_info(capture);
  captured = nullptr;
  EXPECT_EQ(bad_calls, 0);
  return out;
}

// Joins the lists in the order given; the tests use it to put a warning or an error block behind
// the common head.
pieces concat(std::initializer_list<pieces> parts) {
  pieces all;
  for (const pieces& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Lines 1 to 14 of a record whose counts, area and quality are zero.
const pieces FRESH_HEAD = {
    RULE, "\n", TITLE, "\n", RULE, "\n",
    "Hard nodes      : ", "0", "/", "0", "\n",
    "Hard edges      : ", "0", "/", "0", "\n",
    "Nodes           : ", "0", "\n",
    "Elements        : ", "0", "\n",
    "  Quadrangles   : ", "0", "\n",
    "  Triangles     : ", "0", "\n",
    "Subdomains      : ", "0", "\n",
    "Area            : ", "0.000000E+00", "\n",
    "Qmin            : ", "0.000000E+00", "\n",
    "Mesh time       : ", "0.00", " s.\n",
    "Optim time      : ", "0.00", " s.\n",
};
// Kept apart from the head because the speed changes the number of pieces: an infinite one is
// folded into a single " s. (INF e/s.)", leaving four pieces instead of six.
const pieces FRESH_TOTAL = {"Total time      : ", "0.00", " s. (", "0.00", " e/s.)", "\n"};

// The zero fill and the limit of 255 characters leave a null at the end of the field, even for
// text that is too long.
void set_text(char (&field)[256], const char* text) {
  std::memset(field, 0, sizeof field);
  std::strncpy(field, text, sizeof field - 1);
}

// The five qualities cover the edges of the range: 1.0 and 0.95 share the top bin, 0.5 lies on a
// bound, 0.005 goes to bin 0 and -0.25 is below the range. The lengths hit the lowest bin, the
// bound at 1.0 and the open top bin.
void fill_histograms(data_type& d) {
  for (double q : {1.0, 0.95, 0.5, 0.005, -0.25}) d.histo_Qs.process(q);
  for (double l : {0.05, 1.0, 20.0}) d.histo_Qh.process(l);
}

// With no elements the lines for quadrangles and triangles carry no percentages, and with both
// codes at 0 and no hits nothing follows the total line.
TEST(RunSummary, FreshRecord) {
  const data_type d;
  EXPECT_EQ(print_calls(d), concat({FRESH_HEAD, FRESH_TOTAL}));
}

TEST(RunSummary, NullHandlerSendsNothing) {
  data_type d;
  fill_histograms(d);
  // With a handler the record gives the whole summary; without one the call does nothing,
  // reads nothing out of place (the sanitizers watch) and leaves the record as it was.
  const pieces with_handler = print_calls(d);
  EXPECT_FALSE(with_handler.empty());
  std::ostringstream before, after;
  brindor::io::write_summary(d, before);
  d.print_info(nullptr);
  brindor::io::write_summary(d, after);
  EXPECT_EQ(after.str(), before.str());
  EXPECT_EQ(print_calls(d), with_handler);
}

// The histograms are filled on purpose: their absence from the expected list shows that an error
// suppresses them.
TEST(RunSummary, ErrorLinesAndNoHistograms) {
  data_type d;
  fill_histograms(d);
  d.error_code = -102;
  set_text(d.error_name, "DATA ERROR");
  set_text(d.error_msg, "\nFile = H:\\zorv\\sources\\brindor\\mesher_q4_aniso, line = 113.\n");
  const pieces error = {"Error: ", "-102", " (", "DATA ERROR", ").\n",
                        "\nFile = H:\\zorv\\sources\\brindor\\mesher_q4_aniso, line = 113.\n", "\n"};
  EXPECT_EQ(print_calls(d), concat({FRESH_HEAD, FRESH_TOTAL, error}));
}

// The error block is seven pieces long even with empty name and message, since these are sent as
// empty strings. It ends the output, so counting back seven finds its first piece; the size check
// keeps the unsigned subtraction from wrapping.
TEST(RunSummary, ErrorWinsOverWarning) {
  data_type d;
  d.error_code = -101;
  d.warning_code = -15;
  const pieces calls = print_calls(d);
  ASSERT_GE(calls.size(), 7u);
  EXPECT_EQ(calls[calls.size() - 7], "Error: ");
  EXPECT_EQ(calls[calls.size() - 6], "-101");
}

// The value below the range is left out of the 4 counts but still enters the mean and the minimum:
// (1 + 0.95 + 0.5 + 0.005 - 0.25) / 5 = 0.441. Rows run from the highest bin down. A value on an
// inner bound belongs to the bin above it, so 0.5 is in bin 6, while the top bin also takes its
// upper bound 1.0.
const pieces QS_TABLE = {
    "Total number of bins     :           11 \n",
    "Total number of counts   :            4 \n",
    "Number of larger values  :            0 \n",
    "Number of smaller values :            1 \n",
    "V max                    : 1.000000E+00\n",
    "V mean                   : 4.410000E-01\n",
    "V min                    : -2.500000E-01\n",
    "\nBin number       -- Bin boundaries --          Hits\n\n",
    "   10            0.90            1.00             2\n",
    "    9            0.80            0.90             0\n",
    "    8            0.70            0.80             0\n",
    "    7            0.60            0.70             0\n",
    "    6            0.50            0.60             1\n",
    "    5            0.40            0.50             0\n",
    "    4            0.30            0.40             0\n",
    "    3            0.20            0.30             0\n",
    "    2            0.10            0.20             0\n",
    "    1            0.01            0.10             0\n",
    "    0            0.00            0.01             1\n",
};

// Unlike an error, a warning leaves the histograms in the output, quality first and edge length
// second.
TEST(RunSummary, WarningKeepsBothHistograms) {
  data_type d;
  fill_histograms(d);
  d.warning_code = -15;
  set_text(d.error_name, "SHAPE QUALITY WARNING");
  set_text(d.error_msg, "\nFile = H:\\zorv\\sources\\calvast\\delaunay_q4, line = 337.\n");
  const pieces calls = print_calls(d);

  const pieces warning = {"Warning: ", "-15", " (", "SHAPE QUALITY WARNING", ").\n",
                          "\nFile = H:\\zorv\\sources\\calvast\\delaunay_q4, line = 337.\n", "\n"};
  const pieces head = concat({FRESH_HEAD, FRESH_TOTAL, warning,
                              {"\n************ HISTOGRAM QS ************\n"}, QS_TABLE,
                              {"\n************ HISTOGRAM QH ************\n"}});
  // Guards the iterator arithmetic below, which would run past the end of a shorter list.
  ASSERT_GE(calls.size(), head.size());
  EXPECT_EQ(pieces(calls.begin(), calls.begin() + static_cast<long>(head.size())), head);

  // The edge-length table: 4 totals, 3 values, the header, 20 rows from bin 19 down.
  const pieces qh(calls.begin() + static_cast<long>(head.size()), calls.end());
  // Rows start at index 8, so bin b is at 8 + (19 - b): bin 10 at 17 and bin 0 at 27. The length
  // 1.0 sits on a bound and is counted in bin 10, not in bin 9; 20.0 falls in the top bin, whose
  // upper bound prints as +INF.
  ASSERT_EQ(qh.size(), 4u + 3u + 1u + 20u);
  EXPECT_EQ(qh[0], "Total number of bins     :           20 \n");
  EXPECT_EQ(qh[1], "Total number of counts   :            3 \n");
  EXPECT_EQ(qh[8], "   19           10.00            +INF             1\n");
  EXPECT_EQ(qh[9], "   18            5.00           10.00             0\n");
  EXPECT_EQ(qh[17], "   10            1.00            1.11             1\n");
  EXPECT_EQ(qh[18], "    9            0.90            1.00             0\n");
  EXPECT_EQ(qh[27], "    0            0.00            0.10             1\n");
}

// Each histogram is judged by its own hits: one length is enough for the second title while the
// first one stays away.
TEST(RunSummary, NoHitsNoHistogram) {
  data_type d;
  d.histo_Qh.process(2.0);
  const pieces calls = print_calls(d);
  const std::size_t qs = std::count(calls.begin(), calls.end(), "\n************ HISTOGRAM QS ************\n");
  const std::size_t qh = std::count(calls.begin(), calls.end(), "\n************ HISTOGRAM QH ************\n");
  EXPECT_EQ(qs, 0u);
  EXPECT_EQ(qh, 1u);
}

// Speeds from the bound upwards print as INF, true infinity included. The next smaller double must
// still print as a number, which pins the comparison to "at or above".
TEST(RunSummary, SpeedAtTheInfBound) {
  struct speed_case {
    double speed;
    pieces total;
  };
  const double below = std::nextafter(3.4028234663852886e38, 0.0);
  char below_text[64];
  // Goes through float and back because the summary prints the speed in single precision. The text
  // has 39 digits before the point and two after it, 42 characters, so the buffer is large enough.
  std::snprintf(below_text, sizeof below_text, "%.2f", static_cast<double>(static_cast<float>(below)));
  const std::vector<speed_case> cases = {
      {DBL_MAX, {"Total time      : ", "0.00", " s. (INF e/s.)", "\n"}},
      {3.4028234663852886e38, {"Total time      : ", "0.00", " s. (INF e/s.)", "\n"}},
      {INFINITY, {"Total time      : ", "0.00", " s. (INF e/s.)", "\n"}},
      {below, {"Total time      : ", "0.00", " s. (", below_text, " e/s.)", "\n"}},
      {1234.5678, {"Total time      : ", "0.00", " s. (", "1234.57", " e/s.)", "\n"}},
  };
  for (const speed_case& c : cases) {
    SCOPED_TRACE(c.speed);
    data_type d;
    d.speed = c.speed;
    EXPECT_EQ(print_calls(d), concat({FRESH_HEAD, c.total}));
  }
}

// The first percentage is the share of elements and the second the share of area: 3 of 4 gives
// 75.00 and 90 of 100 gives 90.00.
TEST(RunSummary, PercentagesAndSinglePrecisionTimes) {
  data_type d;
  d.nefs = 4;
  d.nefs_Q4 = 3;
  d.nefs_T3 = 1;
  d.area = 100;
  d.area_Q4 = 90;
  d.area_T3 = 10;
  d.mesh_time = 0.125000001;  // 0.125 in single precision, printed "0.12"
  const pieces calls = print_calls(d);
  const pieces quads = {"  Quadrangles   : ", "3", " (", "75.00", " %, ", "90.00", " %)", "\n"};
  const pieces tris = {"  Triangles     : ", "1", " (", "25.00", " %, ", "10.00", " %)", "\n"};
  // Looks for the pieces as one unbroken run, so equal numbers on other lines cannot satisfy the
  // check.
  EXPECT_NE(std::search(calls.begin(), calls.end(), quads.begin(), quads.end()), calls.end());
  EXPECT_NE(std::search(calls.begin(), calls.end(), tris.begin(), tris.end()), calls.end());
  // 0.125 is exact in binary and lies halfway between two decimals, so it rounds to the even
  // digit, 0.12. Printed as a double, 0.125000001 would give 0.13.
  const pieces mesh_time = {"Mesh time       : ", "0.12", " s.\n"};
  EXPECT_NE(std::search(calls.begin(), calls.end(), mesh_time.begin(), mesh_time.end()), calls.end());
}

// An outer bound of -DBL_MAX or DBL_MAX stands for an open end and is printed as -INF or +INF;
// other bounds print as numbers. Two bounds make one bin, three make two, listed from the top.
TEST(RunSummary, OpenBinBounds) {
  struct bounds_case {
    std::vector<double> bounds;
    pieces rows;
  };
  const std::vector<bounds_case> cases = {
      {{-DBL_MAX, 0.0, DBL_MAX},
       {"    1            0.00            +INF             0\n", "    0            -INF            0.00             0\n"}},
      {{-DBL_MAX, DBL_MAX}, {"    0            -INF            +INF             0\n"}},
      {{-1.5, 2.25}, {"    0           -1.50            2.25             0\n"}},
  };
  for (const bounds_case& c : cases) {
    zorv::dense1D<double> b(c.bounds.size());
    for (std::size_t k = 0; k < c.bounds.size(); ++k) b[k] = c.bounds[k];
    const zorv::brask::histogram h(b);
    pieces out;
    // This test calls the table printer directly, so it sets and clears the capture pointer
    // itself, as print_calls does for whole records.
    captured = &out;
    brindor::io::display_sink sink;
    sink.hdl = capture;
    brindor::io::print_histogram_cb(h, sink);
    captured = nullptr;
    // Four totals (no value lines without hits), the header, then the rows.
    ASSERT_EQ(out.size(), 5 + c.rows.size());
    EXPECT_EQ(pieces(out.begin() + 5, out.end()), c.rows);
  }
}

// The stream form prints a zero as a bare "0" where the handler form pads it to "0.00" or
// "0.000000E+00".
TEST(RunSummary, StreamFormOfAFreshRecord) {
  std::ostringstream os;
  brindor::io::write_summary(data_type(), os);
  EXPECT_EQ(os.str(), RULE + "\n" + TITLE + "\n" + RULE +
                          "\n"
                          "Hard nodes      : 0/0\n"
                          "Hard edges      : 0/0\n"
                          "Nodes           : 0\n"
                          "Elements        : 0\n"
                          "  Quadrangles   : 0\n"
                          "  Triangles     : 0\n"
                          "Subdomains      : 0\n"
                          "Area            : 0\n"
                          "Qmin            : 0\n"
                          "Mesh time       : 0 s.\n"
                          "Optim time      : 0 s.\n"
                          "Total time      : 0 s. (0 e/s.)\n");
}

// Checks six significant digits: 2 of 3 elements give 66.6667 %, while the area share 0.25 / (1/3)
// gives a plain 75. The empty message adds nothing, so the error line is followed directly by a
// blank line.
TEST(RunSummary, StreamFormNumbers) {
  data_type d;
  d.nefs = 3;
  d.nefs_Q4 = 2;
  d.nefs_T3 = 1;
  d.area = 1.0 / 3.0;
  d.area_Q4 = 0.25;
  d.area_T3 = 1.0 / 12.0;
  d.Qmin = 1e-20;
  d.total_time = 2.0 / 3.0;
  d.speed = DBL_MAX;
  d.error_code = -199;
  set_text(d.error_name, "MEMORY ERROR");
  std::ostringstream os;
  brindor::io::write_summary(d, os);
  const std::string s = os.str();
  EXPECT_NE(s.find("  Quadrangles   : 2 (66.6667 %, 75 %)\n"), std::string::npos) << s;
  EXPECT_NE(s.find("  Triangles     : 1 (33.3333 %, 25 %)\n"), std::string::npos) << s;
  EXPECT_NE(s.find("Area            : 0.333333\n"), std::string::npos) << s;
  EXPECT_NE(s.find("Qmin            : 1e-20\n"), std::string::npos) << s;
  EXPECT_NE(s.find("Total time      : 0.666667 s. (INF e/s.)\n"), std::string::npos) << s;
  EXPECT_NE(s.find("Error: -199 (MEMORY ERROR).\n\n"), std::string::npos) << s;
}

// Both fields are filled to the last byte without a null, so the printer has to stop at the field
// size of 256. The different letters would show a read that ran from one field into the other.
// Without hits no table follows, so the name is fourth and the message second from the end.
TEST(RunSummary, UnterminatedTextsStayInTheirField) {
  data_type d;
  d.warning_code = -11;
  std::memset(d.error_name, 'N', sizeof d.error_name);
  std::memset(d.error_msg, 'M', sizeof d.error_msg);
  const pieces calls = print_calls(d);
  ASSERT_GE(calls.size(), 7u);
  EXPECT_EQ(calls[calls.size() - 4], std::string(256, 'N'));
  EXPECT_EQ(calls[calls.size() - 2], std::string(256, 'M'));
}

}  // namespace
