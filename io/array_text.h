// Text bodies of the data file's sections: the writers and readers of a matrix (one line
// per column, "C x R[ " ... "]") and of an id vector ("N[" values "]", 20 values a line).
//
// The readers bound every count before anything is allocated: a count above 2^32 - 1, a
// product of counts that overflows, or more values than the rest of the file can hold
// (each value takes at least one character and one separator) make the section malformed.
// A matrix body whose values are all read is complete even when the file ends right
// after it; a vector needs both its brackets.
//
// Nothing is dropped without a failure: the column count must start the body and the
// two counts are separated by "x"; a value must end at white space, a bracket or the end
// of the text (so "1.5.3" is malformed, not two values); and a matrix body followed by
// more values than its counts give (before its closing bracket, or, without brackets,
// on the following lines) is malformed. A vector's count is only a hint: the values
// between its brackets decide its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "io/text_scan.h"
#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor::io {

// Results of the section readers.
inline constexpr int SECTION_OK = 0;
inline constexpr int SECTION_MALFORMED = -1;
inline constexpr int SECTION_NO_MEMORY = -199;

// Why a section reader failed: a short text and the offset in the text where it was seen.
struct read_failure {
  const char* what = nullptr;
  std::size_t at = 0;
};

// Writes "C x R[ ", then each column on a line of its own ("\n     " and each value
// followed by a blank), then "]" and a line end. Ids are written as unsigned decimals,
// reals in the stream's current format. Values stop once the stream has failed; the
// closing bracket is still attempted.
template <class T>
void write_matrix(std::ostream& os, const zorv::dense2D<T>& m);

// Writes "N[", the values each followed by a blank with a line end after every complete
// group of 20, then "]" and a line end.
void write_vector(std::ostream& os, const zorv::dense1D<std::uint32_t>& v);

// Reads a matrix body into m (made 0 x 0 first, its storage kept). Returns SECTION_OK,
// SECTION_MALFORMED (the matrix then holds what was read) or SECTION_NO_MEMORY; the reason
// of a failure goes to *why when it is given.
template <class T>
int read_matrix(text_cursor& in, zorv::dense2D<T>& m, read_failure* why = nullptr);

// Reads a vector body into v (made empty first, its storage kept). Returns the number of
// values read (at most INT32_MAX), SECTION_MALFORMED or SECTION_NO_MEMORY; the reason of a
// failure goes to *why when it is given.
int read_vector(text_cursor& in, zorv::dense1D<std::uint32_t>& v, read_failure* why = nullptr);

// Values a body can still hold in `bytes` characters: each needs a character and a
// separator, the last one no separator.
constexpr std::uint64_t max_values_in(std::uint64_t bytes) noexcept { return (bytes + 1) / 2; }

}  // namespace brindor::io
