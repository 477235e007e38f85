// The POA's start-up options and the init interceptor that reads them.
#include "poa_options.h"

#include <dova/getopt.h>
#include <dova/intercept.h>

namespace DOVAPOA {

// Gathers the POA's options while the ORB starts and hands them out by name afterwards. The
// interceptor object created at load time calls parse on the one shared POAOptions, and a failed
// parse makes it return the abort status.
POAOptions &poaopts()
{
    static POAOptions o;
    return o;
}

CORBA::Boolean POAOptions::parse(CORBA::ORB_ptr orb, int &argc, char **argv)
{
    DOVAGetOpt::OptMap table;
    table["-POAImplName"] = "arg-expected";
    table["-POARemoteIOR"] = "arg-expected";
    table["-POARemoteAddr"] = "arg-expected";
    DOVAGetOpt file_opts(table);
    if (!file_opts.parse(orb->rcfile(), CORBA::TRUE))
        return CORBA::FALSE;
    DOVAGetOpt line_opts(table);
    if (!line_opts.parse(argc, argv, CORBA::TRUE))
        return CORBA::FALSE;
    // Both sources have parsed by now, so a failure leaves _opts as it was. The file goes in first
    // and the command line overwrites it: with -POAImplName a in the file and b on the line, the
    // lookup gives b.
    for (const auto &o : file_opts.opts())
        _opts[o.first] = o.second;
    for (const auto &o : line_opts.opts())
        _opts[o.first] = o.second;
    return CORBA::TRUE;
}

const char *POAOptions::operator[](const char *option) const
{
    auto it = _opts.find(option);
    return it == _opts.end() ? nullptr : it->second.c_str();
}

}  // namespace DOVAPOA

namespace {

class POAInit : public Interceptor::InitInterceptor {
public:
    POAInit() : Interceptor::InitInterceptor(0) {}
    ~POAInit() override { deactivate(); }
    Status initialize(CORBA::ORB_ptr orb, const char *, int &argc, char **argv) override
    {
        if (!orb)
            return Interceptor::STATUS_CONTINUE;
        return DOVAPOA::poaopts().parse(orb, argc, argv) ? Interceptor::STATUS_CONTINUE
                                                           : Interceptor::STATUS_ABORT;
    }
};

POAInit *poa_init = new POAInit;

}  // namespace
