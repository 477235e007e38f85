// The two sides of the marshalling comparison (this library and the stock
// ORB, one program each, since both define the CORBA namespace) time the
// same rows with this harness and print one line per row:
//   name <TAB> nanoseconds per operation <TAB> allocations per operation
//   <TAB> allocations of the first operation
// The per-operation count is that of the timed operations (what a caller
// that reuses its values pays); the first one also pays for the buffers and
// values that grow to their working size.  marshal_compare runs both
// programs and prints the table with the ratios.
#ifndef DOVA_BENCH_MARSHAL_HARNESS_H
#define DOVA_BENCH_MARSHAL_HARNESS_H

#include <functional>
#include <string>
#include <vector>

namespace cmp {

// Row names both sides use; the driver pairs rows by name.
struct Row {
    std::string name;
    std::function<void()> run;  // one operation
};

// Allocations (malloc, calloc, realloc, operator new) since the program started.
unsigned long long allocations();

// The plain copies of the flat rows' octets (memcpy_long, memcpy_double,
// memcpy_octet, and memcpy_string64k for the string rows), the same in both
// programs, so that each side's flat rows can be weighed against a copy
// made in the same process.
void memcpy_rows(std::vector<Row> &rows);

// Without arguments, times every row and prints them; with one argument,
// only the rows whose name contains it.  With "--serve" it prints the row
// names, one a line, then a line "."; then it reads row names from its
// standard input, one a line, and answers each with that row's line (a
// name it does not have gets "name <TAB> -1 <TAB> 0 <TAB> 0"), until an
// empty line or the end of the input.  marshal_compare serves both
// programs this way so that it can alternate them row by row.
int run_rows(int argc, char **argv, const std::vector<Row> &rows);

// The element count of the large flat rows (the small ones have 16) and the
// string of the {long, double, string} rows.
const char *const kRecText = "a short text";
const unsigned kFlatElements = 1u << 20;
const unsigned kStringOctets = 64u * 1024u;

}  // namespace cmp

#endif
