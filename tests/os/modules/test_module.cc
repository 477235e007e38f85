// A loadable module for the shared-library tests.  Built twice: with the
// entry points, and (DOVA_TEST_MODULE_NO_INIT) without them.
#include <string>

namespace {
std::string s_version;
int s_exits = 0;
}  // namespace

extern "C" {

#ifndef DOVA_TEST_MODULE_NO_INIT
// Accepts any version text that is not empty.
unsigned char dova_module_init(const char *version)
{
    s_version = version ? version : "";
    return s_version.empty() ? 0 : 1;
}

void dova_module_exit()
{
    ++s_exits;
}
#endif

const char *test_module_version()
{
    return s_version.c_str();
}

int test_module_exits()
{
    return s_exits;
}
}
