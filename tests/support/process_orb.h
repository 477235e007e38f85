// One ORB for the whole test program, made on the first call from the
// options given then; later calls get the same ORB whatever they pass.
#ifndef DOVATEST_PROCESS_ORB_H
#define DOVATEST_PROCESS_ORB_H

#include <CORBA.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace dovatest {

inline CORBA::ORB_ptr process_orb(std::initializer_list<const char *> options = {})
{
    static CORBA::ORB_ptr orb = [&] {
        // ORB_init may keep pointers into argv and removes what it took.
        static std::vector<std::string> words;
        static std::vector<char *> argv;
        words.assign(1, "dova_test");
        words.insert(words.end(), options.begin(), options.end());
        for (std::string &w : words)
            argv.push_back(&w[0]);
        argv.push_back(nullptr);
        int argc = int(words.size());
        return CORBA::ORB_init(argc, argv.data(), "");
    }();
    return orb;
}

}  // namespace dovatest

#endif
