// The two sides of the marshalling comparison (this library and the stock
// ORB, one program each, since both define the CORBA namespace) time the
// same rows with this harness and print one line per row:
//   name <TAB> nanoseconds per operation <TAB> allocations per operation
// marshal_compare runs both programs and prints the table with the ratios.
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

// Times every row (or those whose name contains argv[1]) and prints them.
int run_rows(int argc, char **argv, const std::vector<Row> &rows);

// The element count and the string of the {long, double, string} rows.
const char *const kRecText = "a short text";
const unsigned kFlatElements = 1u << 20;
const unsigned kStringOctets = 64u * 1024u;

}  // namespace cmp

#endif
