// The POA's start-up options: "-POAImplName", "-POARemoteIOR" and
// "-POARemoteAddr", read from the options file and the command line of
// ORB_init by an init interceptor, and kept until the root POA is made.
#ifndef DOVA_POA_POA_OPTIONS_H
#define DOVA_POA_POA_OPTIONS_H

#include <map>
#include <string>

#include <dova/types.h>
#include <dova/orb.h>

namespace DOVAPOA {

class POAOptions {
public:
    // False when the options file or the command line does not parse; the
    // recognised words are taken out of argv.
    CORBA::Boolean parse(CORBA::ORB_ptr orb, int &argc, char **argv);
    // The value, or null when the option was never given.
    const char *operator[](const char *option) const;

private:
    std::map<std::string, std::string> _opts;
};

POAOptions &poaopts();

}  // namespace DOVAPOA

#endif
