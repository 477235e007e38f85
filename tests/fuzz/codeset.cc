// Text through the code-set coders: narrow and wide strings, characters
// and character arrays, bounded and not, of every GIOP version's coder.
// The first octet: bit 0 the byte order, the bits above it the coder.
#include "fuzz.h"

#include <dova/cdr.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *p, size_t n)
{
    dovafuzz::orb();  // the native code sets
    if (n == 0)
        return 0;
    std::unique_ptr<CORBA::CodeSetCoder> c = dovafuzz::make_coder(p[0] >> 1);
    if (!c->isok())
        return 0;
    dovafuzz::CdrInput in = dovafuzz::cdr_input(p, n);
    CORBA::Buffer b(in.data.data(), CORBA::ULong(in.data.size()));
    DOVA::CDRDecoder dc(&b, false, in.bo, c.get(), false);
    try {
        CORBA::String_var s;
        CORBA::WString_var w;
        CORBA::WChar wc, wcs[3];
        CORBA::Char ch, chs[3];
        (void)(dc.get_string(s.out()) && dc.get_wstring(w.out()) && dc.get_wchar(wc) &&
               dc.get_char(ch) && dc.get_chars(chs, 3) && dc.get_wchars(wcs, 3) &&
               c->get_string(dc, s.out(), 8) && c->get_wstring(dc, w.out(), 8));
    } catch (const CORBA::SystemException &) {
    }
    return 0;
}
