// The CORBA module's sequence types and the buffer rules of the mapping.
#include <CORBA.h>
#include <cstring>
#include "check.h"

// Checks element assignment, copying and buffer ownership of the sequence types. main goes from
// borrowing a buffer to adopting one and giving it up, and ends with make, which returns a
// sequence through an out parameter.
static void make(CORBA::LongSeq_out out)
{
    // The out parameter starts out null, so it needs a sequence before length or an element can be
    // used; the caller's _var then owns it.
    out = new CORBA::LongSeq;
    out->length(2);
    out[0] = 1;
    out[1] = 2;
}

int main()
{
    CORBA::StringSeq names;
    names.length(2);
    names[0] = CORBA::string_dup("a");
    // A const char* is copied, while the char* from string_dup above is adopted, so neither is
    // freed here.
    names[1] = (const char*)"b";
    CHECK(names.length() == 2);
    CHECK(std::strcmp(names[1], "b") == 0);
    CORBA::StringSeq_var nv = new CORBA::StringSeq(names);
    CHECK(nv->length() == 2);

    CORBA::WStringSeq wide(1);
    wide.length(1);
    wide[0] = CORBA::wstring_dup(L"w");
    CORBA::AnySeq anys;
    anys.length(1);
    anys[0] <<= CORBA::Long(5);
    CORBA::OctetSeq octets;
    octets.length(3);
    // For the types from here on, declaring them is the test: a missing one stops the build.
    CORBA::BooleanSeq bools;
    CORBA::CharSeq chars;
    CORBA::WCharSeq wchars;
    CORBA::ShortSeq shorts;
    CORBA::UShortSeq ushorts;
    CORBA::ULongSeq ulongs;
    CORBA::LongLongSeq longlongs;
    CORBA::ULongLongSeq ulonglongs;
    CORBA::FloatSeq floats;
    CORBA::DoubleSeq doubles;
    CORBA::LongDoubleSeq longdoubles;
    (void)bools; (void)chars; (void)wchars; (void)shorts; (void)ushorts; (void)ulongs;
    (void)longlongs; (void)ulonglongs; (void)floats; (void)doubles; (void)longdoubles;

    // Without release the sequence aliases the caller's buffer.
    CORBA::Long mine[3] = {1, 2, 3};
    {
        // mine is on the stack, so release must be false, or the destructor would free it.
        CORBA::LongSeq alias(3, 3, mine, false);
        CHECK(!alias.release());
        alias[1] = 20;
        CHECK(alias.get_buffer() == mine);
    }
    CHECK(mine[1] == 20);

    // With release it adopts a buffer from allocbuf.
    CORBA::Long* buf = CORBA::LongSeq::allocbuf(4);
    for (int i = 0; i < 4; ++i)
        buf[i] = i;
    CORBA::LongSeq owned(4, 4, buf, true);
    CHECK(owned.release());
    CHECK(owned.get_buffer() == buf);
    CORBA::Long* taken = owned.get_buffer(true);    // orphan: the caller frees it
    CHECK(taken == buf);
    CHECK(owned.length() == 0);
    // owned no longer holds buf, so this is its one release.
    CORBA::LongSeq::freebuf(taken);

    CORBA::LongSeq_var made;
    make(made.out());
    CHECK(made->length() == 2 && made[1] == 2);
    return mapping_failures ? 1 : 0;
}
