// omniORB's side of the union TypeCode check: the TypeCodes omniidl
// generates from tests/idl/unions.idl, each in an Any written as a CDR
// encapsulation.
//   omni_union_tcs          prints "NAME HEX" per union
//   omni_union_tcs FILE     reads such lines (DOVA's TypeCodes), prints
//                           "NAME equivalent equal" (0 or 1) per line
#include "unions.hh"

#include <omniORB4/cdrStream.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// The constants by address: they are set by omniORB's own initialisers.
struct Entry {
    const char *name;
    const CORBA::TypeCode_ptr *tc;
};

#define U(P) {#P "D", &Uni::_tc_##P##D}, {#P "N", &Uni::_tc_##P##N}, {#P "S", &Uni::_tc_##P##S}
const Entry unions[] = {
    U(Short), U(Long), U(LongLong), U(UShort), U(ULong), U(ULongLong), U(Char), U(Enum),
    {"BoolD", &Uni::_tc_BoolD}, {"BoolN", &Uni::_tc_BoolN}, {"BoolM", &Uni::_tc_BoolM},
};
#undef U

CORBA::TypeCode_ptr find(const std::string &name)
{
    for (const Entry &e : unions)
        if (name == e.name)
            return *e.tc;
    return CORBA::TypeCode::_nil();
}

int dump()
{
    for (const Entry &e : unions) {
        cdrEncapsulationStream s;
        CORBA::Any a;
        a <<= *e.tc;
        a >>= s;
        const unsigned char *p = static_cast<const unsigned char *>(s.bufPtr());
        std::printf("%s ", e.name);
        for (CORBA::ULong i = 0; i < s.bufSize(); ++i)
            std::printf("%02x", p[i]);
        std::printf("\n");
    }
    return 0;
}

int check(const char *file)
{
    std::ifstream in(file);
    std::string name, hex;
    int bad = 0;
    while (in >> name >> hex) {
        std::vector<CORBA::Octet> b;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            b.push_back(CORBA::Octet(std::stoi(hex.substr(i, 2), nullptr, 16)));
        CORBA::TypeCode_ptr mine = find(name);
        if (CORBA::is_nil(mine)) {
            std::printf("%s unknown\n", name.c_str());
            ++bad;
            continue;
        }
        try {
            cdrEncapsulationStream s(b.data(), CORBA::ULong(b.size()), 1);
            CORBA::Any a;
            a <<= s;
            CORBA::TypeCode_ptr theirs;
            if (!(a >>= theirs)) {
                std::printf("%s no-typecode\n", name.c_str());
                ++bad;
                continue;
            }
            std::printf("%s %d %d\n", name.c_str(), int(mine->equivalent(theirs)),
                        int(mine->equal(theirs)));
        } catch (CORBA::SystemException &e) {
            std::printf("%s raised %s\n", name.c_str(), e._name());
            ++bad;
        }
    }
    return bad ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv)
{
    int oargc = 1;
    CORBA::ORB_var orb = CORBA::ORB_init(oargc, argv);
    int r = argc > 1 ? check(argv[1]) : dump();
    std::fflush(stdout);
    orb->destroy();
    return r;
}
