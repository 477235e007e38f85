// A tiny check macro: these programs are plain applications, not test-framework code.
#ifndef MAPPING_CHECK_H
#define MAPPING_CHECK_H
#include <iostream>
static int mapping_failures = 0;
#define CHECK(cond) \
    do { if (!(cond)) { std::cerr << __FILE__ << ":" << __LINE__ << ": failed: " #cond "\n"; ++mapping_failures; } } while (0)
#endif
