// Arrays in an Any through their T_forany holders: insertion copies (or
// adopts with nocopy), extraction points into the Any's own value.
#include <CORBA.h>
#include <cstring>
#include "check.h"
#include "portable.h"

int main(int argc, char* argv[])
{
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);

    Demo::Row row = {1, 2, 3};
    CORBA::Any a;
    a <<= Demo::Row_forany(row);
    row[0] = 99;  // the Any has its own copy
    CORBA::TypeCode_var t = a.type();
    CHECK(t->equal(Demo::_tc_Row));
    Demo::Row_forany out;
    CHECK(a >>= out);
    CHECK(out[0] == 1 && out[1] == 2 && out[2] == 3);
    const Demo::Row_slice* first = out;
    Demo::Row_forany again;
    CHECK(a >>= again);
    CHECK(again.in() == first);  // the same storage, kept by the Any

    // Another array of the same shape is another type.
    Demo::Names_forany names;
    CHECK(!(a >>= names));

    // nocopy: the Any takes the slice.
    Demo::Names_slice* ns = Demo::Names_alloc();
    ns[0] = CORBA::string_dup("left");
    ns[1] = CORBA::string_dup("right");
    CORBA::Any b;
    b <<= Demo::Names_forany(ns, true);
    CHECK(b >>= names);
    CHECK(std::strcmp(names[0], "left") == 0 && std::strcmp(names[1], "right") == 0);

    // Arrays of structs and of more than one dimension.
    Demo::Path path;
    path[0].x = 1;
    path[0].y = 2;
    path[1].x = 3;
    path[1].y = 4;
    CORBA::Any c;
    c <<= Demo::Path_forany(path);
    Demo::Path_forany pf;
    CHECK(c >>= pf);
    CHECK(pf[1].x == 3 && pf[1].y == 4);

    Demo::Grid grid = {{1, 2, 3}, {4, 5, 6}};
    CORBA::Any d;
    d <<= Demo::Grid_forany(grid);
    Demo::Grid_forany gf;
    CHECK(d >>= gf);
    CHECK(gf[1][2] == 6 && gf[0][1] == 2);

    // An Any copied keeps its own array.
    CORBA::Any e(d);
    Demo::Grid_forany ge;
    CHECK(e >>= ge);
    CHECK(ge.in() != gf.in() && ge[1][0] == 4);

    orb->destroy();
    return mapping_failures ? 1 : 0;
}
