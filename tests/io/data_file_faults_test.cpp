// Faulty data files and targets through data_type::load and data_type::save with notes:
// each row pins the result code and the note that says why, and nothing is dropped without
// one (values past a matrix's counts, lost or mangled counts, glued numbers, misspelt
// section names), devices that never end are refused, and a failed save says so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "brindor/mesher.h"
#include "io/data_file.h"
#include "io_test_files.h"

namespace {

using brindor::mesher;
using brindor_test::temp_file;
using data_type = mesher::data_type;

// The text is copied into a string, so a note can be read after the callback has returned. The
// defaulted comparison lets whole lists of notes be compared.
struct note {
  std::uint32_t level;
  std::string text;
  bool operator==(const note&) const = default;
};

// The pointer is cast unchecked, so callers must hand in the address of a std::vector<note> along
// with this function. Notes are kept in the order they are sent.
void collect(void* pass_thru, std::uint32_t level, const char* text) {
  static_cast<std::vector<note>*>(pass_thru)->push_back({level, text});
}

struct load_outcome {
  int result = 0;
  std::vector<note> notes;
  bool operator==(const load_outcome&) const = default;
};

// Loads into a fresh object and drops the data; just the code and the notes are kept. Two calls on
// one path therefore share no state, which the repeat check in the fault table relies on.
load_outcome load_with_notes(const char* path) {
  load_outcome o;
  data_type d;
  o.result = d.load(path, collect, &o.notes);
  return o;
}

// The level must match exactly, the text just in part, so a row can name the telling words alone.
// Further notes in the list do not matter.
bool has_note(const load_outcome& o, std::uint32_t level, const std::string& part) {
  for (const note& n : o.notes)
    if (n.level == level && n.text.find(part) != std::string::npos) return true;
  return false;
}

const std::string POS = "pos\n2 x 2[ 0 0 1 0 ]\n";

struct fault_case {
  const char* name;
  std::string text;
  int result;
  std::uint32_t level;  // of the note that must be sent (0: no note at all)
  const char* note;
};

TEST(DataFileFaults, EachFaultHasItsCodeAndNote) {
  const std::vector<fault_case> cases = {
      {"a value past a matrix's counts", POS + "connectB\n1 x 2[ 0 1 1 ]\n", -1, 1,
       "section \"connectB\" at line 4: more values than the counts give"},
      {"a value past the counts of pos", "pos\n2 x 2[ 0 0 1 0 7 ]\n", -2, 1, "section \"pos\" at line 2"},
      {"values past the counts without brackets", "pos\n2 x 2\n0 0\n1 0\n7 7\n", -2, 1,
       "more values than the counts give"},
      {"a row count lost", "pos\n16 x 0[ 0 0 1 0 ]\n", -2, 1, "more values than the counts give"},
      {"the column count missing", POS + "connectB\n x 2[ 0 1 ]\n", -1, 1, "the column count is missing"},
      {"a negative count", POS + "connectB\n-4 x 2[ 0 1 1 0 0 1 1 0 ]\n", -1, 1, "the column count"},
      {"a letter before the count", POS + "connectB\nq4 x 2[ 0 1 1 0 0 1 1 0 ]\n", -1, 1, "the column count"},
      {"another letter between the counts", POS + "connectB\n4 y 2[ 0 1 1 0 0 1 1 0 ]\n", -1, 1,
       "\"x\" must separate the two counts"},
      {"two numbers glued", "pos\n2 x 2[ 0 0 1.5.3 0 ]\n", -2, 1, "a value is malformed"},
      {"a glued id", POS + "colors\n[ 1 2.5 ]\n", -1, 1, "section \"colors\" at line 4: a value is malformed"},
      {"fewer values than the counts", POS + "metrics\n1 x 3[ 1 0 ]\n", -1, 1, "fewer values than the counts give"},
      {"a misspelt section name", POS + "\nconnectb\n1 x 2[ 0 1 ]\n", 0, 2,
       "line 4: \"connectb\" is not a section name (did you mean \"connectB\"?)"},
      {"a section name after a blank", POS + "\n connectB\n1 x 2[ 0 1 ]\n", 0, 2,
       "line 4: \" connectB\" is not a section name"},
      {"the body of a skipped section", POS + "\nconnectb\n1 x 2[ 0 1 ]\n", 0, 2,
       "line 5: \"1 x 2[ 0 1 ]\" is in no section"},
      {"text after a body", POS.substr(0, POS.size() - 1) + " 5 6\n", 0, 2, "line 2: \" 5 6\" is in no section"},
      {"text among the sections", "DATA\n\n" + POS + "\nnodes 4\n", 0, 2, "line 6: \"nodes 4\" is in no section"},
      {"no pos section", "connectB\n1 x 2[ 0 1 ]\n", -2, 1, "no valid \"pos\" section"},
  };
  for (const fault_case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_file f;
    f.write(c.text);
    const load_outcome o = load_with_notes(f.path());
    EXPECT_EQ(o.result, c.result);
    // The first note is printed on failure, with a stand-by text for an empty list, where front()
    // would be undefined.
    EXPECT_TRUE(has_note(o, c.level, c.note)) << (o.notes.empty() ? "(no note)" : o.notes.front().text);
    EXPECT_EQ(load_with_notes(f.path()), o);  // the same file, the same outcome
    data_type plain;
    EXPECT_EQ(plain.load(f.path()), c.result);  // the notes change nothing
  }
}

TEST(DataFileFaults, HeaderAndSummaryLinesAreNotNoted) {
  temp_file f;
  data_type d;
  d.pos = zorv::dense2D<double>(2, 3);
  d.save(f.path(), 6);
  const load_outcome o = load_with_notes(f.path());
  EXPECT_EQ(o.result, 0);
  // The streamed message is evaluated when the check fails, so front() is not called on the empty
  // list of a passing run.
  EXPECT_TRUE(o.notes.empty()) << o.notes.front().text;
}

TEST(DataFileFaults, SkippedLineNotesAreBounded) {
  std::string text = "DATA\n" + POS;
  for (int k = 0; k < 30; ++k) text += "junk\n";
  temp_file f;
  f.write(text);
  const load_outcome o = load_with_notes(f.path());
  EXPECT_EQ(o.result, 0);
  // The 30 junk lines give ten notes of their own and an eleventh that counts the other 20. "DATA"
  // on the first line gets no note.
  ASSERT_EQ(o.notes.size(), 11u);
  EXPECT_EQ(o.notes.back().text, "20 more lines skipped");
}

struct device_case {
  const char* path;
  const char* note;
};

// Reading either device yields zero bytes without end, so the load has to give up on the first
// bytes instead of looking for the end of the file. The code is -1, not the -2 of a text without a
// pos section.
TEST(DataFileFaults, WhatIsNoTextFileIsRefusedAtOnce) {
  // Named because the table keeps a bare pointer into it; c_str() of a temporary would dangle by
  // the time the loop runs.
  const std::string dir = testing::TempDir();
  for (const device_case& c : {device_case{"/dev/zero", "not a text file (a NUL byte at offset 0)"},
                               device_case{"/dev/full", "not a text file"},
                               device_case{dir.c_str(), "Is a directory"},
                               device_case{"/nonexistent-dir/case.txt", "No such file or directory"}}) {
    SCOPED_TRACE(c.path);
    const load_outcome o = load_with_notes(c.path);
    EXPECT_EQ(o.result, -1);
    EXPECT_TRUE(has_note(o, 1, c.note)) << (o.notes.empty() ? "(no note)" : o.notes.front().text);
  }
  temp_file f;
  // The zero byte is appended as a character, since a C string literal would end at it. POS has 21
  // bytes, "colors" with its line break 7 and "[1 2" 4, so it sits at offset 32.
  f.write(POS + std::string("colors\n[1 2") + '\0' + "3]\n");
  EXPECT_TRUE(has_note(load_with_notes(f.path()), 1, "a NUL byte at offset 32"));
}

// The file starts with a valid pos section, so the size alone is the reason for the refusal.
TEST(DataFileFaults, FileBeyondTheReadersBoundIsRefusedUnread) {
  temp_file f;
  f.write(POS);
  // A sparse file: its size is beyond the bound, its blocks are not on disk.
  const int fd = ::open(f.path(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // Growing the file one byte past the bound writes no data. The result is kept until the
  // descriptor is closed, so the skip below does not leak it.
  const bool grown = ::ftruncate(fd, static_cast<off_t>(brindor::io::MAX_FILE_BYTES + 1)) == 0;
  ::close(fd);
  if (!grown) GTEST_SKIP() << "the file system cannot hold a sparse file this large";
  const load_outcome o = load_with_notes(f.path());
  EXPECT_EQ(o.result, -1);
  EXPECT_TRUE(has_note(o, 1, "larger than the reader's bound"));
}

TEST(DataFileFaults, FailedSaveSaysWhy) {
  data_type d;
  d.pos = zorv::dense2D<double>(2, 3);
  struct save_case {
    const char* path;
    const char* note;
  };
  // The two rows fail at different steps: /dev/full can be opened but refuses the data with a "no
  // space" error, while the second path cannot be opened at all.
  for (const save_case& c : {save_case{"/dev/full", "cannot be written: No space left on device"},
                             save_case{"/nonexistent-dir/out.txt", "cannot be opened: No such file or directory"}}) {
    SCOPED_TRACE(c.path);
    std::vector<note> notes;
    EXPECT_FALSE(d.save(c.path, 6, collect, &notes));
    // Exactly one note, compared in full and not by a part as for loading. The list is new for
    // each row, so nothing carries over.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], (note{1, c.note}));
  }
  temp_file f;
  std::vector<note> notes;
  EXPECT_TRUE(d.save(f.path(), 6, collect, &notes));
  EXPECT_TRUE(notes.empty());
}

}  // namespace

namespace {

// Precision 16 (17 significant digits) brings every double back bit for bit, the extreme
// ones included.
TEST(DataFileRoundTrip, SixteenDigitsReadBackBitForBit) {
  // Values where a lost digit or a wrong limit would show: the sign of zero, the smallest
  // subnormal, and the largest double, whose printed digits must not round up to infinity when
  // read back.
  const double values[] = {0.1,
                           1.0 / 3.0,
                           -0.0,
                           2.0 / 3.0 * 1e-300,
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::min(),
                           std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::max(),
                           std::nextafter(1.0, 2.0),
                           123456789.123456789};
  constexpr std::size_t n = sizeof values / sizeof values[0];
  data_type d;
  d.pos = zorv::dense2D<double>(2, n);
  d.metrics = zorv::dense2D<double>(3, n);
  for (std::size_t k = 0; k < n; ++k) {
    d.pos(0, k) = values[k];
    d.pos(1, k) = -values[n - 1 - k];
    // The factor 0.7 gives other bit patterns than in pos and keeps the largest value finite. The
    // index wraps around: for the last column, k = 9, row 1 takes values[0].
    for (std::size_t i = 0; i < 3; ++i) d.metrics(i, k) = values[(k + i) % n] * 0.7;
  }
  temp_file f;
  ASSERT_TRUE(d.save(f.path(), 16, nullptr, nullptr));
  data_type back;
  ASSERT_EQ(back.load(f.path()), 0);
  // The sizes are asserted first because the comparisons below read as many bytes from the loaded
  // arrays as the saved ones hold.
  ASSERT_EQ(back.pos.size(), d.pos.size());
  ASSERT_EQ(back.metrics.size(), d.metrics.size());
  // Bytes are compared because == takes -0.0 and 0.0 as equal and would miss a lost sign.
  EXPECT_EQ(std::memcmp(back.pos.data(), d.pos.data(), d.pos.size() * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(back.metrics.data(), d.metrics.data(), d.metrics.size() * sizeof(double)), 0);
}

}  // namespace
