// Writes the seed corpus of every fuzz target, made by the library's own
// encoders: fuzz_seeds <folder> writes <folder>/<target>/<name>.  The
// committed corpus (tests/fuzz/corpus) is its output.
#include "fuzz.h"

#include <dova/cdr.h>
#include <dova/iop.h>
#include <dova/value.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "giop/giop_fixture.h"

using namespace CORBA;
using dovafuzz::cdr_seed;
using DOVA::CDRDecoder;
using DOVA::CDREncoder;
// Encodes sample values, references and GIOP messages and saves each as a small file in a folder
// named after its fuzz target. main stores the output folder in root and gets the ORB, then calls
// the seed functions one after another; they build their samples and pass them to write. CDR
// samples go through cdr_seed, which puts the byte order octet in front, and cdr_seeds and
// chosen_seeds hold the loop over both byte orders that simple samples share. Plain text and whole
// GIOP messages are written without that octet. root has to be set before the first write.
typedef std::vector<Octet> Octets;

namespace {

// main sets this once, before any seed function runs; write builds its paths from it.
std::string root;

// Creates the two folder levels when they are absent and replaces the file. An existing folder
// just makes mkdir fail, which is ignored. mkdir makes one level at a time, so the parent of root
// must exist already.
void write(const std::string &target, const std::string &name, const Octets &data)
{
    const std::string dir = root + "/" + target;
    mkdir(root.c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    std::ofstream f(dir + "/" + name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
}

// For targets that read plain text: the characters go out as they are, with no terminator and no
// byte order octet.
void write(const std::string &target, const std::string &name, const std::string &text)
{
    write(target, name, Octets(text.begin(), text.end()));
}

const ByteOrder orders[] = {LittleEndian, BigEndian};
// The suffix keeps the files of the two byte orders apart; without it the second would overwrite
// the first.
const char *order_name(ByteOrder bo) { return bo == LittleEndian ? "le" : "be"; }

// A struct of a long, a string and a sequence of a union; an enum; a
// recursive struct; a value type with a base; an alias of a fixed.
std::vector<std::pair<std::string, TypeCode_var>> typecodes()
{
    std::vector<std::pair<std::string, TypeCode_var>> v;
    StructMemberSeq sm;
    sm.length(2);
    sm[0].name = string_dup("a");
    // The member takes over the reference assigned to it, so a shared constant such as _tc_long is
    // duplicated first; otherwise its count would drop when sm is destroyed.
    sm[0].type = TypeCode::_duplicate(_tc_long);
    sm[1].name = string_dup("s");
    sm[1].type = TypeCode::_duplicate(_tc_string);
    v.emplace_back("struct", TypeCode::create_struct_tc("IDL:S:1.0", "S", sm));
    EnumMemberSeq em;
    em.length(3);
    em[0] = string_dup("red");
    em[1] = string_dup("green");
    em[2] = string_dup("blue");
    v.emplace_back("enum", TypeCode::create_enum_tc("IDL:E:1.0", "E", em));
    UnionMemberSeq um;
    um.length(2);
    um[0].name = string_dup("l");
    // A label is an any whose type must match the discriminator, here _tc_long, hence the explicit
    // Long.
    um[0].label <<= Long(1);
    um[0].type = TypeCode::_duplicate(_tc_long);
    um[1].name = string_dup("w");
    um[1].label <<= Long(2);
    um[1].type = TypeCode::_duplicate(_tc_wstring);
    v.emplace_back("union", TypeCode::create_union_tc("IDL:U:1.0", "U", _tc_long, um));
    StructMemberSeq rm;
    rm.length(1);
    rm[0].name = string_dup("next");
    // The placeholder carries the id of the struct created two statements below, IDL:R:1.0; the
    // equal ids tie the inner use to the enclosing type. The unbounded sequence (bound 0) between
    // them lets a value end, with an empty sequence.
    TypeCode_var rec = TypeCode::create_recursive_tc("IDL:R:1.0");
    rm[0].type = TypeCode::create_sequence_tc(0, rec);
    v.emplace_back("recursive", TypeCode::create_struct_tc("IDL:R:1.0", "R", rm));
    ValueMemberSeq vm;
    vm.length(1);
    vm[0].name = string_dup("x");
    vm[0].type = TypeCode::_duplicate(_tc_short);
    vm[0].access = PUBLIC_MEMBER;
    // B has no base of its own, hence the null; V below names B as its base, so its encoding holds
    // one type code nested in another.
    TypeCode_var base = TypeCode::create_value_tc("IDL:B:1.0", "B", VM_NONE, nullptr, vm);
    v.emplace_back("value", TypeCode::create_value_tc("IDL:V:1.0", "V", VM_NONE, base, vm));
    TypeCode_var fx = TypeCode::create_fixed_tc(8, 2);
    v.emplace_back("alias", TypeCode::create_alias_tc("IDL:F:1.0", "F", fx));
    v.emplace_back("objref", TypeCode::create_interface_tc("IDL:O:1.0", "O"));
    // Two bounds nest here: a sequence of at most 5 elements, each an array of 3 doubles.
    TypeCode_var arr = TypeCode::create_array_tc(3, _tc_double);
    v.emplace_back("array", TypeCode::create_sequence_tc(5, arr));
    return v;
}

// Anys of several kinds.
std::vector<std::pair<std::string, Any>> anys()
{
    std::vector<std::pair<std::string, Any>> v;
    // One any is refilled for each kind. emplace_back stores a copy in the vector, so a later
    // insertion leaves the earlier entries alone.
    Any a;
    a <<= Long(42);
    v.emplace_back("long", a);
    a <<= "text";
    v.emplace_back("string", a);
    a <<= L"wide \u00e9";
    v.emplace_back("wstring", a);
    a <<= Double(2.5);
    v.emplace_back("double", a);
    // Boolean needs the from_boolean wrapper because the C++ mapping does not promise it a type
    // distinct from Char and Octet, so a plain insertion could be ambiguous.
    a <<= Any::from_boolean(TRUE);
    v.emplace_back("boolean", a);
    Any inner;
    inner <<= ULongLong(7);
    a <<= inner;
    v.emplace_back("any", a);
    // The digits and scale describe the value: 123.45 has 5 digits, 2 of them after the point.
    a <<= Any::from_fixed(Fixed("123.45"), 5, 2);
    v.emplace_back("fixed", a);
    a <<= TypeCode::_duplicate(_tc_string);
    v.emplace_back("typecode", a);
    return v;
}

void typecode_seeds()
{
    for (ByteOrder bo : orders)
        for (auto &t : typecodes()) {
            // With true the encoder owns the new Buffer, which nothing here deletes. codeset_seeds
            // passes false instead, because its Buffer is on the stack.
            CDREncoder ec(new Buffer, true, bo);
            t.second->encode(ec);
            write("typecode", t.first + "-" + order_name(bo), cdr_seed(bo, *ec.buffer()));
        }
}

void any_seeds()
{
    for (ByteOrder bo : orders)
        for (auto &a : anys()) {
            CDREncoder ec(new Buffer, true, bo);
            a.second.encode(ec);
            write("any", a.first + "-" + order_name(bo), cdr_seed(bo, *ec.buffer()));
        }
}

// Makes a reference with a single IIOP profile: key "fuzz", a loopback address and an empty
// component list. version has the major number in the high octet, so 0x0102 is 1.2. The caller
// owns the result and holds it in an Object_var. The IOR is handed to ior_to_object and not
// deleted here.
Object_ptr reference(ORB_ptr orb, UShort version)
{
    IOR *ior = new IOR;
    ior->objid("IDL:Fuzz:1.0");
    const Octet key[] = {'f', 'u', 'z', 'z'};
    MultiComponent comps;
    ior->add_profile(new DOVA::IIOPProfile(key, 4, DOVA::InetAddress("127.0.0.1", 2809), comps,
                                           version));
    return orb->ior_to_object(ior);
}

void ior_seeds(ORB_ptr orb)
{
    // The files are numbered across both loops, version outside and byte order inside: iiop-0 is
    // 1.0 little-endian and iiop-3 is 1.1 big-endian. A new version in the middle would renumber
    // the files after it.
    int i = 0;
    for (UShort v : {UShort(0x0100), UShort(0x0101), UShort(0x0102)})
        for (ByteOrder bo : orders) {
            Object_var o = reference(orb, v);
            CDREncoder ec(new Buffer, true, bo);
            o->_ior()->encode(ec);
            write("ior", "iiop-" + std::to_string(i++), cdr_seed(bo, *ec.buffer()));
        }
    // The ORB's own reference: its profiles and components.
    Object_var own = orb->string_to_object("corbaloc::1.2@127.0.0.1:2809/own");
    CDREncoder ec(new Buffer, true, LittleEndian);
    own->_ior()->encode(ec);
    write("ior", "corbaloc", cdr_seed(LittleEndian, *ec.buffer()));
}

void refstring_seeds(ORB_ptr orb)
{
    Object_var o = reference(orb, 0x0102);
    String_var s = orb->object_to_string(o.in());
    write("refstring", "ior", std::string(s.in()));
    const char *forms[] = {
        "corbaloc::127.0.0.1:2809/key",
        "corbaloc:iiop:1.1@127.0.0.1:2809,:1.2@10.0.0.1/a%20key",
        "corbaloc:rir:/NameService",
        "corbaname::127.0.0.1:2809",
        "corbaname::127.0.0.1/NameService#",
        "iioploc://127.0.0.1:9999/key",
        "iiopname://127.0.0.1:9999",
        "IOR:00",
    };
    // The position in forms becomes the file name, form-0 to form-7, so new forms belong at the
    // end if the existing names are to stay.
    int i = 0;
    for (const char *f : forms)
        write("refstring", "form-" + std::to_string(i++), std::string(f));
}

// Each seed of a CDR target, in both byte orders: what fill writes.
template <class F>
void cdr_seeds(const std::string &target, const std::string &name, F fill, bool values = false)
{
    for (ByteOrder bo : orders) {
        CDREncoder ec(new Buffer, true, bo);
        // The encoder gets a pointer to vs, so vs is declared outside the if and lives until fill
        // has finished. The false flag leaves it owned by this scope. Values need this state to
        // find out that one was written before.
        DataEncoder::ValueState vs;
        if (values)
            ec.valuestate(&vs, false);
        // fill runs once per byte order, on a fresh encoder, so it must not use up or change what
        // it captured.
        fill(ec);
        write(target, name + "-" + order_name(bo), cdr_seed(bo, *ec.buffer()));
    }
}

// A seed whose second octet chooses the reader (iop, value): the byte
// order, the choice, then the data.
template <class F>
void chosen_seeds(const std::string &target, const std::string &name, Octet choice, F fill,
                  bool values = false)
{
    for (ByteOrder bo : orders) {
        CDREncoder ec(new Buffer, true, bo);
        DataEncoder::ValueState vs;
        if (values)
            ec.valuestate(&vs, false);
        fill(ec);
        Octets s = cdr_seed(bo, *ec.buffer());
        // The choice goes in after encoding. Written into the buffer first, it would shift the
        // data and change the CDR padding. With choice 3 for iop the file holds the byte order, 3,
        // then the data, and the target takes 3 % 10 to pick IOP::IOR.
        s.insert(s.begin() + 1, choice);
        write(target, name + "-" + order_name(bo), s);
    }
}

void value_seeds()
{
    DOVA::register_boxed_string_factories();
    StringValue_var sv = new StringValue("boxed");
    // The trailing true turns on the value state, without which the second marshal could not refer
    // back to the first. sv keeps ownership of the box; the lambda borrows a plain pointer.
    chosen_seeds("value", "string-box", 0, [&](DataEncoder &ec) {
        StringValue *p = sv.in();
        _marshaller_CORBA_StringValue->marshal(ec, &p);
        _marshaller_CORBA_StringValue->marshal(ec, &p);  // an indirection
    }, true);
    WStringValue_var wv = new WStringValue(L"wide box");
    chosen_seeds("value", "wstring-box", 1, [&](DataEncoder &ec) {
        WStringValue *p = wv.in();
        _marshaller_CORBA_WStringValue->marshal(ec, &p);
        // p is local to the lambda, so clearing it leaves wv's box untouched and the run for the
        // other byte order starts with the box again.
        p = nullptr;
        _marshaller_CORBA_WStringValue->marshal(ec, &p);  // a null
    }, true);
    Any a;
    a <<= sv.in();
    chosen_seeds("value", "any-box", 2, [&](DataEncoder &ec) { a.encode(ec); }, true);
}

void codeset_seeds()
{
    for (unsigned c = 0; c < dovafuzz::CoderChoices; ++c) {
        std::unique_ptr<CodeSetCoder> coder = dovafuzz::make_coder(c);
        const bool wide = c != 0;  // the GIOP 1.0 coder has no wide text
        for (ByteOrder bo : orders) {
            Buffer buf;
            // Both false flags leave ownership here: buf is on the stack and coder belongs to the
            // unique_ptr, which serves both byte orders.
            CDREncoder ec(&buf, false, bo, coder.get(), false);
            // w ends in 0 because put_wstring finds its length from the terminator. chs and wcs
            // have none, as they are passed with a count of 3.
            const WChar w[] = {'w', 0xe9, 0x4e2d, 0};
            const Char chs[] = {'a', 'b', 'c'};
            const WChar wcs[] = {'x', 'y', 'z'};
            ec.put_string("caf\xe9");
            if (wide) {
                ec.put_wstring(w);
                ec.put_wchar(0x20ac);
            }
            ec.put_char('q');
            ec.put_chars(chs, 3);
            if (wide)
                ec.put_wchars(wcs, 3);
            // The bound is 8 and "bounded" has 7 characters, so it fits; so do the 3 characters of
            // w.
            coder->put_string(ec, "bounded", 8);
            if (wide)
                coder->put_wstring(ec, w, 8);
            Octets s = cdr_seed(bo, buf);
            // The first octet carries two things: bit 0 stays the byte order and the coder number
            // sits above it. Coder 2 adds 4, for instance. A coder number must therefore fit in
            // the upper seven bits.
            s[0] = Octet(s[0] | (c << 1));
            write("codeset", "coder" + std::to_string(c) + "-" + order_name(bo), s);
        }
    }
}

void context_principal_seeds()
{
    Context_var ctx = new Context("");
    Any v;
    v <<= "one";
    ctx->set_one_value("a", v);
    v <<= "two";
    ctx->set_one_value("b.c", v);
    cdr_seeds("context", "two", [&](DataEncoder &ec) { ctx->encode(ec); });
    Principal_var pr = new Principal;
    cdr_seeds("principal", "empty", [&](DataEncoder &ec) { pr->encode(ec); });
    // Writes by hand the CDR form of a principal, a sequence of octets: the count 4, then the four
    // octets. The seed before it comes from a default-made Principal.
    cdr_seeds("principal", "octets", [&](DataEncoder &ec) {
        const Octet id[] = {'u', 's', 'e', 'r'};
        ec.seq_begin(4);
        ec.put_octets(id, 4);
        ec.seq_end();
    });
}

void exception_seeds()
{
    NO_PERMISSION np(7, COMPLETED_YES);
    cdr_seeds("exception", "system", [&](DataEncoder &ec) { np._encode(ec); });
    TRANSIENT tr(DOVA::Minor::IIOPConnectTimeout, COMPLETED_NO);
    cdr_seeds("exception", "transient", [&](DataEncoder &ec) { tr._encode(ec); });
    // No exception class is needed: a user exception in CDR is its repository id followed by its
    // members, here one long.
    cdr_seeds("exception", "user", [&](DataEncoder &ec) {
        ec.put_string("IDL:Oops:1.0");
        ec.put_long(3);
    });
}

void fixed_seeds()
{
    // The length of the text names the file, so "123.45" becomes t6. Two texts of equal length
    // would overwrite each other; these six all differ.
    for (const char *t : {"123.45", "-0.001d", "1e5", "  +000123456789012345678901234567890  ",
                          "0", "-9.9999999999999999999999999999999"})
        write("fixed_text", std::string("t") + std::to_string(std::strlen(t)), std::string(t));
    struct {
        UShort digits;
        Short scale;
        const char *text;
    } cases[] = {{5, 2, "123.45"}, {1, 0, "-7"}, {31, 10, "-123456789012345678901.1234567890"},
                 {4, 4, "0.1234"}};
    for (auto &c : cases) {
        DOVA::FixedBase f(c.text);
        // The text is parsed first and then assigned to a value of the stated digits and scale, so
        // that to_digits yields digits for that type. In the third case 21 digits before the point
        // and 10 after fill all 31.
        DOVA::FixedBase typed(c.digits, c.scale);
        typed = f;
        std::unique_ptr<DOVA::FixedBase::FixedValue> ds(typed.to_digits());
        for (ByteOrder bo : orders) {
            CDREncoder ec(new Buffer, true, bo);
            ec.put_fixed(*ds, c.digits, c.scale);
            Octets s = cdr_seed(bo, *ec.buffer());
            // CDR data of a fixed holds neither digits nor scale, so both go in front for the
            // reader. For 123.45 the file is the byte order, 5, 2, then the data.
            s.insert(s.begin() + 1, {Octet(c.digits), Octet(c.scale)});
            write("fixed_cdr", std::to_string(c.digits) + "-" + std::to_string(c.scale) + "-" +
                                   order_name(bo), s);
        }
    }
}

void option_seeds()
{
    write("options", "plain", std::string("-ORBIIOPAddr inet:127.0.0.1:0\n-ORBNoCodeSets\n"));
    write("options", "comments", std::string("# a comment\n\n  -ORBGIOPVersion   1.1  \n-v\n"));
    // Besides the quoted value, this seed has an option that is not in the target's table and ends
    // with -ORBDebug lacking the value which that table lists for it.
    write("options", "quoted",
          std::string("-ORBInitRef \"NameService=corbaloc::1.2@host:2809/NameService\"\n"
                      "-unknown value\n-ORBDebug\n"));
}

void iop_seeds(ORB_ptr orb)
{
    IOP::ServiceContextList scl;
    scl.length(2);
    scl[0].context_id = IOP::CodeSets;
    scl[0].context_data.length(3);
    scl[1].context_id = 0x44560001;
    // The choice numbers here must agree with the switch in the iop target: 0 picks the list and 1
    // a single context. The second context has an empty data sequence.
    chosen_seeds("iop", "service-contexts", 0,
                 [&](DataEncoder &ec) { _marshaller__seq_IOP_ServiceContext->marshal(ec, &scl); });
    chosen_seeds("iop", "service-context", 1,
                 [&](DataEncoder &ec) { _marshaller_IOP_ServiceContext->marshal(ec, &scl[0]); });
    Object_var o = reference(orb, 0x0102);
    // The generated IOR, made from the library's own encoding of one.
    IOP::IOR gen;
    {
        CDREncoder ec(new Buffer, true, LittleEndian);
        o->_ior()->encode(ec);
        // The decoder owns its buffer, and ec still owns the original, so the decoder gets a copy;
        // sharing one would free it twice.
        CDRDecoder dc(new Buffer(*ec.buffer()), true, LittleEndian);
        _marshaller_IOP_IOR->demarshal(dc, &gen);
    }
    chosen_seeds("iop", "ior", 3, [&](DataEncoder &ec) { _marshaller_IOP_IOR->marshal(ec, &gen); });
    // Guards the [0] below, which would be out of range if no profile had been read.
    if (gen.profiles.length() > 0)
        chosen_seeds("iop", "profile", 2, [&](DataEncoder &ec) {
            _marshaller_IOP_TaggedProfile->marshal(ec, &gen.profiles[0]);
        });
    IOP::TaggedComponent tc;
    tc.tag = 1;  // the code sets
    tc.component_data.length(8);
    chosen_seeds("iop", "component", 4,
                 [&](DataEncoder &ec) { _marshaller_IOP_TaggedComponent->marshal(ec, &tc); });
    IOP::MultipleComponentProfile mcp;
    // The sequence gets its own copy of tc, so the component and the list of one hold the same
    // data.
    mcp.length(1);
    mcp[0] = tc;
    chosen_seeds("iop", "components", 5, [&](DataEncoder &ec) {
        _marshaller__seq_IOP_TaggedComponent->marshal(ec, &mcp);
    });
    GIOP::MsgType_1_1 mt = GIOP::Fragment;
    chosen_seeds("iop", "msgtype", 6, [&](DataEncoder &ec) { _marshaller_GIOP_MsgType_1_1->marshal(ec, &mt); });
    GIOP::ReplyStatusType_1_2 rs = GIOP::LOCATION_FORWARD;
    chosen_seeds("iop", "replystatus", 7,
                 [&](DataEncoder &ec) { _marshaller_GIOP_ReplyStatusType_1_2->marshal(ec, &rs); });
    GIOP::LocateStatusType_1_2 ls = GIOP::OBJECT_HERE;
    chosen_seeds("iop", "locatestatus", 8,
                 [&](DataEncoder &ec) { _marshaller_GIOP_LocateStatusType_1_2->marshal(ec, &ls); });
    IIOP::Version v;
    v.major = 1;
    v.minor = 2;
    // 9 has no case of its own in the iop target; it reaches the default branch, which reads an
    // IIOP::Version.
    chosen_seeds("iop", "version", 9, [&](DataEncoder &ec) { _marshaller_IIOP_Version->marshal(ec, &v); });
}

// ------------------------------------------------------------ GIOP

// A request whose arguments (or results) are one any.
class AnyRequest : public dovatest::OctetRequest {
public:
    AnyRequest(const char *op, const Any &a, bool except = false) : OctetRequest(op), _a(a)
    {
        is_except = except;
    }
    // The same any serves as the arguments of a request and as the results of a reply, so one
    // class covers both directions.
    Boolean get_in_args(DataEncoder *ec) override { return _a.encode(*ec); }
    Boolean get_out_args(DataEncoder *ec, Boolean &ex) override
    {
        // ex tells the caller whether the body is an exception; it stays false unless the
        // constructor's third argument or a later assignment says otherwise.
        ex = is_except;
        return _a.encode(*ec);
    }

private:
    Any _a;
};

// Copies the octets out, so the result stays valid after the out context and its buffer are gone.
Octets message(DOVA::GIOPOutContext &out)
{
    Buffer *b = out.buffer();
    return Octets(b->data(), b->data() + b->length());
}

// msg cut into a first piece (with the more-fragments flag) and Fragment
// messages of at most piece octets of body each (1.1 and 1.2).
Octets fragmented(const Octets &msg, UShort version, ULong piece)
{
    // Octet 6 of the GIOP header holds the flags, with bit 0 set for little-endian. The sizes
    // written below must follow the same order, or the reader would misjudge where a message ends.
    const bool le = msg[6] & 1;
    auto put32 = [&](Octets &m, size_t at, ULong v) {
        for (int i = 0; i < 4; ++i)
            m[at + size_t(i)] = Octet(le ? v >> (8 * i) : v >> (8 * (3 - i)));
    };
    // The GIOP header takes 12 octets, and its size field at offset 8 counts what follows them.
    // With a 40 octet body, version 1.2 and piece 8, the first message keeps 16 octets and three
    // Fragments carry the other 24. In 1.1 the first keeps 8 and four Fragments follow.
    const size_t body = msg.size() - 12;
    // 1.2: the first piece keeps the request id and a multiple of 8 octets.
    size_t first = std::min(body, size_t(version == 0x0102 ? 16 : piece));
    Octets out(msg.begin(), msg.begin() + 12 + std::ptrdiff_t(first));
    // Bit 1 of the flags announces more fragments. The size copied from msg covered the whole
    // body, so it is replaced as well.
    out[6] = Octet(out[6] | 2);
    put32(out, 8, ULong(first));
    size_t at = 12 + first;
    // In 1.2 a body begins with the request id, so these four octets are copied unread, already in
    // the right byte order. msg must have at least 16 octets.
    const Octets id(msg.begin() + 12, msg.begin() + 16);
    while (at < msg.size()) {
        const size_t n = std::min(size_t(piece), msg.size() - at);
        Octets f = {'G', 'I', 'O', 'P', 1, Octet(version & 0xff), Octet(le ? 1 : 0), 7, 0, 0, 0, 0};
        // The last Fragment leaves the bit clear, which tells the reader that the message is
        // complete.
        if (at + n < msg.size())
            f[6] = Octet(f[6] | 2);
        if (version == 0x0102)
            f.insert(f.end(), id.begin(), id.end());
        f.insert(f.end(), msg.begin() + std::ptrdiff_t(at), msg.begin() + std::ptrdiff_t(at + n));
        // The size is set last because in 1.2 it includes the id: 4 + 8 = 12 for a full piece of
        // 8.
        put32(f, 8, ULong(f.size() - 12));
        out.insert(out.end(), f.begin(), f.end());
        at += n;
    }
    return out;
}

Octets cat(Octets a, const Octets &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void giop_seeds(ORB_ptr orb)
{
    Any arg;
    arg <<= "echo me";
    for (UShort v : {UShort(0x0100), UShort(0x0101), UShort(0x0102)}) {
        // The low octet is the minor version, so 0x0102 gives "12" and tags such as 12-le.
        const std::string vn = "1" + std::to_string(v & 0xff);
        Object_var target = dovatest::target_with_key(dovafuzz::ServerKey, MultiComponent(), v);
        for (ByteOrder bo : orders) {
            const std::string tag = vn + "-" + order_name(bo);
            auto codec = [&] { return dovatest::make_codec(v, bo); };
            // Server side.
            auto request = [&](const char *op, const Any &a, Octet flags, ULong id) {
                // Each request gets its own codec, released once message has copied the octets.
                DOVA::GIOPCodec *c = codec();
                DOVA::GIOPOutContext out(c);
                AnyRequest req(op, a);
                Principal_var pr = new Principal;
                c->put_invoke_request(out, id, flags, target.in(), &req, pr.in());
                Octets m = message(out);
                DOVA::release(c);
                return m;
            };
            Any none;
            const Octets echo = request("echo", arg, 3, 5);
            write("giop_server", "echo-" + tag, echo);
            // Flags 0 ask for no reply, unlike the 3 passed for echo and fail. none is an any that
            // was never filled.
            write("giop_server", "ping-oneway-" + tag, request("ping", none, 0, 6));
            write("giop_server", "fail-" + tag, request("fail", arg, 3, 7));
            // This codec serves the remaining messages of the pair of version and byte order. The
            // contexts sit in blocks or lambdas, so they end before the release at the bottom of
            // the loop.
            DOVA::GIOPCodec *c = codec();
            {
                DOVA::GIOPOutContext out(c);
                c->put_locate_request(out, 8, target.in());
                write("giop_server", "locate-" + tag, message(out));
            }
            {
                DOVA::GIOPOutContext out(c);
                // Id 5 is the id of echo, so the cancel refers to the request just before it in
                // the same file.
                c->put_cancel_request(out, 5);
                write("giop_server", "echo-cancel-" + tag, cat(echo, message(out)));
            }
            {
                DOVA::GIOPOutContext out(c);
                c->put_close_msg(out);
                write("giop_server", "echo-close-" + tag, cat(echo, message(out)));
            }
            {
                DOVA::GIOPOutContext out(c);
                c->put_error_msg(out);
                write("giop_server", "error-" + tag, message(out));
            }
            // GIOP 1.0 has no Fragment message, so the split starts with 1.1.
            if (v >= 0x0101)
                write("giop_server", "echo-fragments-" + tag, fragmented(echo, v, 8));
            {
                DOVA::GIOPOutContext out(c);
                AnyRequest res("echo", arg);
                c->put_invoke_reply(out, 9, GIOP::NO_EXCEPTION, nullptr, &res, 0);
                write("giop_server", "stray-reply-" + tag, message(out));
            }
            if (bo == LittleEndian) {
                DOVA::GIOPOutContext out(c);
                ObjectTag otag;
                otag.length(3);
                otag[0] = 'a';
                c->put_bind_request(out, 10, "IDL:Fuzz:1.0", otag);
                write("giop_server", "bind-" + tag, message(out));
            }

            // Client side: replies to the request "RQID".
            const ULong id = bo == LittleEndian ? dovafuzz::RequestIdMarker : 0x52514944;
            // Either pointer may be null: a forward has no result to write, and needs-addressing
            // has neither result nor reference. The id is picked per byte order so that the
            // message holds the same four octets in both: 0x52514944 in big-endian is the text
            // RQID.
            auto reply = [&](GIOP::ReplyStatusType_1_2 st, ORBRequest *req, Object_ptr fwd) {
                DOVA::GIOPOutContext out(c);
                c->put_invoke_reply(out, id, st, fwd, req, 0);
                return message(out);
            };
            Any result;
            result <<= Long(42);
            AnyRequest ok("op", result);
            const Octets good = reply(GIOP::NO_EXCEPTION, &ok, nullptr);
            write("giop_client", "reply-" + tag, good);
            // Five octets follow the complete reply: the GIOP magic and a major version of 9,
            // where the header breaks off.
            write("giop_client", "reply-garbage-" + tag, cat(good, Octets{'G', 'I', 'O', 'P', 9}));
            {
                CDREncoder ec(new Buffer, true, bo);
                ec.put_string("IDL:Oops:1.0");
                ec.put_long(3);
                // The encoded exception is copied into plain octets, which OctetRequest then
                // supplies as the reply body; is_except marks it as an exception, matching the
                // status passed to reply.
                Octets ub(ec.buffer()->data(), ec.buffer()->data() + ec.buffer()->length());
                dovatest::OctetRequest ureq("op", {}, ub);
                ureq.is_except = true;
                write("giop_client", "user-exception-" + tag, reply(GIOP::USER_EXCEPTION, &ureq, nullptr));
            }
            {
                NO_PERMISSION np(7, COMPLETED_YES);
                CDREncoder ec(new Buffer, true, bo);
                np._encode(ec);
                Octets sb(ec.buffer()->data(), ec.buffer()->data() + ec.buffer()->length());
                dovatest::OctetRequest sreq("op", {}, sb);
                sreq.is_except = true;
                write("giop_client", "system-exception-" + tag, reply(GIOP::SYSTEM_EXCEPTION, &sreq, nullptr));
            }
            Object_var fwd = orb->string_to_object("corbaloc::1.2@127.0.0.1:1/elsewhere");
            write("giop_client", "forward-" + tag, reply(GIOP::LOCATION_FORWARD, nullptr, fwd.in()));
            // This reply status came with GIOP 1.2, so the older versions get no such file.
            if (v == 0x0102)
                write("giop_client", "needs-addressing-" + tag,
                      reply(GIOP::NEEDS_ADDRESSING_MODE, nullptr, nullptr));
            {
                DOVA::GIOPOutContext out(c);
                // Uses the same id as good, so two answers to one request arrive in a row.
                c->put_locate_reply(out, id, GIOP::OBJECT_HERE, nullptr, 0);
                write("giop_client", "locate-reply-" + tag, cat(message(out), good));
            }
            {
                DOVA::GIOPOutContext out(c);
                c->put_close_msg(out);
                write("giop_client", "close-" + tag, message(out));
            }
            {
                DOVA::GIOPOutContext out(c);
                c->put_error_msg(out);
                write("giop_client", "error-" + tag, message(out));
            }
            if (v >= 0x0101)
                write("giop_client", "reply-fragments-" + tag, fragmented(good, v, 8));
            DOVA::release(c);
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    // Both lines come before the seed functions: write needs root, and the marshallers need the
    // ORB even in functions that do not take it as an argument.
    root = argv[1];
    ORB_ptr orb = dovafuzz::orb();
    typecode_seeds();
    any_seeds();
    ior_seeds(orb);
    refstring_seeds(orb);
    value_seeds();
    codeset_seeds();
    context_principal_seeds();
    exception_seeds();
    fixed_seeds();
    option_seeds();
    iop_seeds(orb);
    giop_seeds(orb);
    return 0;
}
