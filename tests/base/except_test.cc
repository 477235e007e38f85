// Exception bases, the system exception family, the terminate handler and
// the core user exceptions.
#include <dova/cdr.h>
#include <dova/except.h>
#include <dova/logger.h>
#include <dova/minor.h>
#include <dova/orb_excepts.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unistd.h>
#include <vector>

#include "support/cdr_io.h"

using CORBA::COMPLETED_MAYBE;
using CORBA::COMPLETED_NO;
using CORBA::COMPLETED_YES;
using CORBA::Exception;
using CORBA::SystemException;
using CORBA::ULong;
using CORBA::UserException;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;

namespace {

// Collects the text of _print in a fresh stream with default formatting, so numbers come out in
// decimal. Many tests below compare this one string to check id, minor code and completion status
// together.
std::string printed(const Exception &e)
{
    std::ostringstream os;
    e._print(os);
    return os.str();
}

// The family as the wire knows it, written out independently of the
// library's own list so a misspelt id or a missing class shows up.
#define FAMILY(X)                                                           \
    X(UNKNOWN, "IDL:omg.org/CORBA/UNKNOWN:1.0")                             \
    X(BAD_PARAM, "IDL:omg.org/CORBA/BAD_PARAM:1.0")                         \
    X(NO_MEMORY, "IDL:omg.org/CORBA/NO_MEMORY:1.0")                         \
    X(IMP_LIMIT, "IDL:omg.org/CORBA/IMP_LIMIT:1.0")                         \
    X(COMM_FAILURE, "IDL:omg.org/CORBA/COMM_FAILURE:1.0")                   \
    X(INV_OBJREF, "IDL:omg.org/CORBA/INV_OBJREF:1.0")                       \
    X(NO_PERMISSION, "IDL:omg.org/CORBA/NO_PERMISSION:1.0")                 \
    X(INTERNAL, "IDL:omg.org/CORBA/INTERNAL:1.0")                           \
    X(MARSHAL, "IDL:omg.org/CORBA/MARSHAL:1.0")                             \
    X(INITIALIZE, "IDL:omg.org/CORBA/INITIALIZE:1.0")                       \
    X(NO_IMPLEMENT, "IDL:omg.org/CORBA/NO_IMPLEMENT:1.0")                   \
    X(BAD_TYPECODE, "IDL:omg.org/CORBA/BAD_TYPECODE:1.0")                   \
    X(BAD_OPERATION, "IDL:omg.org/CORBA/BAD_OPERATION:1.0")                 \
    X(NO_RESOURCES, "IDL:omg.org/CORBA/NO_RESOURCES:1.0")                   \
    X(NO_RESPONSE, "IDL:omg.org/CORBA/NO_RESPONSE:1.0")                     \
    X(PERSIST_STORE, "IDL:omg.org/CORBA/PERSIST_STORE:1.0")                 \
    X(BAD_INV_ORDER, "IDL:omg.org/CORBA/BAD_INV_ORDER:1.0")                 \
    X(TRANSIENT, "IDL:omg.org/CORBA/TRANSIENT:1.0")                         \
    X(FREE_MEM, "IDL:omg.org/CORBA/FREE_MEM:1.0")                           \
    X(INV_IDENT, "IDL:omg.org/CORBA/INV_IDENT:1.0")                         \
    X(INV_FLAG, "IDL:omg.org/CORBA/INV_FLAG:1.0")                           \
    X(INTF_REPOS, "IDL:omg.org/CORBA/INTF_REPOS:1.0")                       \
    X(BAD_CONTEXT, "IDL:omg.org/CORBA/BAD_CONTEXT:1.0")                     \
    X(OBJ_ADAPTER, "IDL:omg.org/CORBA/OBJ_ADAPTER:1.0")                     \
    X(DATA_CONVERSION, "IDL:omg.org/CORBA/DATA_CONVERSION:1.0")             \
    X(OBJECT_NOT_EXIST, "IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0")           \
    X(TRANSACTION_REQUIRED, "IDL:omg.org/CORBA/TRANSACTION_REQUIRED:1.0")   \
    X(TRANSACTION_ROLLEDBACK, "IDL:omg.org/CORBA/TRANSACTION_ROLLEDBACK:1.0") \
    X(INVALID_TRANSACTION, "IDL:omg.org/CORBA/INVALID_TRANSACTION:1.0")     \
    X(INV_POLICY, "IDL:omg.org/CORBA/INV_POLICY:1.0")                       \
    X(CODESET_INCOMPATIBLE, "IDL:omg.org/CORBA/CODESET_INCOMPATIBLE:1.0")

// One row per exception class. The class itself is hidden behind function pointers, so that one
// loop can run the same checks over unrelated static types.
struct Row {
    const char *name;
    const char *id;
    // Returns a new object that the caller owns; the loops below put it straight into a
    // unique_ptr.
    SystemException *(*make)(ULong, CORBA::completion_status);
    bool (*is_class)(const Exception *);   // exact dynamic type
    bool (*accepts)(Exception *);          // the class's own _downcast
    bool (*accepts_const)(const Exception *);
    // Raises e through _throwit and reports whether a handler for the class
    // caught it with its state intact.
    bool (*caught_as_class)(const Exception &, ULong, CORBA::completion_status);
};

// Fixes E into a set of lambdas. They capture nothing, which is what lets them convert to the
// plain function pointers in Row; a lambda with a capture would not compile here. In the two
// downcast checks the trailing test of e matters: a null pointer downcast to null would compare
// equal and count as accepted.
template <class E>
Row make_row(const char *name, const char *id)
{
    return Row{
        name,
        id,
        [](ULong m, CORBA::completion_status c) -> SystemException * { return new E(m, c); },
        [](const Exception *e) { return e && typeid(*e) == typeid(E); },
        [](Exception *e) { return E::_downcast(e) == e && e; },
        [](const Exception *e) { return E::_downcast(e) == e && e; },
        [](const Exception &e, ULong m, CORBA::completion_status c) {
            // The handler alone would also accept a class derived from E, so the typeid test
            // demands exactly E. Minor code and status are compared on the caught object, which
            // shows that the copy made for the throw kept its state.
            try {
                e._throwit();
            } catch (const E &x) {
                return typeid(x) == typeid(E) && x.minor() == m && x.completed() == c;
            } catch (...) {
            }
            // Reached both when something other than E was thrown and swallowed above and when
            // _throwit returned without throwing.
            return false;
        },
    };
}

// #name turns the macro argument into the text that _name() is later compared with, so BAD_PARAM
// gives both the class CORBA::BAD_PARAM and the string "BAD_PARAM".
#define MAKE_ROW(name, id) make_row<CORBA::name>(#name, id),
const std::vector<Row> family = {FAMILY(MAKE_ROW)};
#undef MAKE_ROW

}  // namespace

// ------------------------------------------------------------------ printing

TEST(SystemExceptionPrint, TwoTextForms)
{
    // _print: the id, the minor code and the completion status.  The
    // stream and DOVA::describe: the name, the reason the minor table
    // gives, the minor code in hex (and its number within the OMG's set),
    // and the completion status.
    struct Case {
        // A raw owning pointer, handed to a unique_ptr when the loop reaches the case. Each case
        // can therefore be used once.
        SystemException *e;
        const char *print, *readable;
    } cases[] = {
        {new SystemException, "IDL:omg.org/CORBA/SystemException:1.0 (0, not-completed)",
         "CORBA::SystemException (minor 0x0, not-completed)"},
        {new CORBA::TRANSIENT(2, COMPLETED_MAYBE), "IDL:omg.org/CORBA/TRANSIENT:1.0 (2, maybe-completed)",
         "CORBA::TRANSIENT (minor 0x2, maybe-completed)"},
        {new CORBA::MARSHAL(4294967295u, COMPLETED_YES),
         "IDL:omg.org/CORBA/MARSHAL:1.0 (4294967295, completed)",
         "CORBA::MARSHAL (minor 0xffffffff, completed)"},
        {new CORBA::BAD_INV_ORDER(0x4F4D0004, COMPLETED_NO),
         "IDL:omg.org/CORBA/BAD_INV_ORDER:1.0 (1330446340, not-completed)",
         "CORBA::BAD_INV_ORDER: ORB has shut down (minor 0x4f4d0004 = OMG minor 4, not-completed)"},
        // An OMG code the table does not name still shows its number.
        {new CORBA::TRANSIENT(0x4F4D0003, COMPLETED_NO),
         "IDL:omg.org/CORBA/TRANSIENT:1.0 (1330446339, not-completed)",
         "CORBA::TRANSIENT (minor 0x4f4d0003 = OMG minor 3, not-completed)"},
        // The reason belongs to the exception: MARSHAL 4 is another code.
        {new CORBA::MARSHAL(0x4F4D0004, COMPLETED_MAYBE),
         "IDL:omg.org/CORBA/MARSHAL:1.0 (1330446340, maybe-completed)",
         "CORBA::MARSHAL: attempt to marshal local object (minor 0x4f4d0004 = OMG minor 4, "
         "maybe-completed)"},
    };
    for (const Case &c : cases) {
        // Takes ownership before the first check.
        std::unique_ptr<SystemException> e(c.e);
        EXPECT_EQ(printed(*e), c.print);
        std::ostringstream os;
        os << *e;
        EXPECT_EQ(os.str(), c.readable);
        // describe and the stream operator must give the same text, so a change to one form has to
        // be made to the other.
        EXPECT_EQ(DOVA::describe(*e), c.readable);
        // Through the base class too.
        std::ostringstream base;
        // The cast selects the overload for the root class, which has to find the real class from
        // the object to print its name and minor code.
        base << static_cast<const Exception &>(*e);
        EXPECT_EQ(base.str(), c.readable);
    }
    // _print's minor code takes the stream's own number formatting.
    std::ostringstream os;
    // The hex flag stays set on the stream and changes how _print writes the minor code:
    // 0x4F4D0002 appears as 4f4d0002, without a prefix because showbase is not set.
    os << std::hex;
    CORBA::TRANSIENT(0x4F4D0002, COMPLETED_NO)._print(os);
    EXPECT_EQ(os.str(), "IDL:omg.org/CORBA/TRANSIENT:1.0 (4f4d0002, not-completed)");
}

TEST(SystemExceptionPrint, ReadableNumbersIgnoreStreamFormatting)
{
    // A log line reads the same whatever the stream was set to.
    std::ostringstream os;
    // Both flags would show if they leaked into the text. Status 10 is a telling value: with these
    // flags it would read 0xa, and a minor code that writes its own 0x could get the prefix twice.
    os << std::hex << std::showbase;
    os << CORBA::UNKNOWN(0x4F4D0001, CORBA::completion_status(10));
    EXPECT_EQ(os.str(),
              "CORBA::UNKNOWN: unlisted user exception received by client "
              "(minor 0x4f4d0001 = OMG minor 1, completion-status 10)");
}

TEST(SystemExceptionPrint, OutOfRangeCompletionIsShownNotFatal)
{
    // A peer may send any completion value; it is carried and printed.
    CORBA::COMM_FAILURE e(1, CORBA::completion_status(7));
    EXPECT_EQ(e.completed(), CORBA::completion_status(7));
    EXPECT_EQ(printed(e), "IDL:omg.org/CORBA/COMM_FAILURE:1.0 (1, completion-status 7)");
    EXPECT_EQ(DOVA::describe(e), "CORBA::COMM_FAILURE (minor 0x1, completion-status 7)");
}

// ------------------------------------------------------------ the family

TEST(SystemExceptionFamily, EveryClassHasItsIdAndIsRebuiltByIt)
{
    // Guards the loops over the table: a row lost from FAMILY would otherwise just mean fewer
    // checks and still pass. Adding a class means adding a row and raising this count.
    ASSERT_EQ(family.size(), 31u);
    for (const Row &r : family) {
        SCOPED_TRACE(r.name);
        // Minor 7 and MAYBE differ from the default state, which is 0 and not-completed, so a
        // constructor or factory that dropped its arguments would be noticed.
        std::unique_ptr<SystemException> own(r.make(7, COMPLETED_MAYBE));
        EXPECT_STREQ(own->_repoid(), r.id);
        EXPECT_EQ(printed(*own), std::string(r.id) + " (7, maybe-completed)");
        EXPECT_STREQ(own->_name(), r.name);
        EXPECT_STREQ(own->_rep_id(), r.id);

        EXPECT_TRUE(SystemException::_is_sysex(r.id));
        std::unique_ptr<SystemException> built(SystemException::_create_sysex(r.id, 7, COMPLETED_MAYBE));
        // Stops the test here on null, because the lines below dereference the pointer.
        ASSERT_TRUE(built);
        // The static type is just SystemException, and a plain base object could carry the right
        // fields too. The typeid check proves that the id selected the right class.
        EXPECT_TRUE(r.is_class(built.get()));
        EXPECT_EQ(built->minor(), 7u);
        EXPECT_EQ(built->completed(), COMPLETED_MAYBE);

        std::unique_ptr<Exception> clone(built->_clone());
        EXPECT_TRUE(r.is_class(clone.get()));
        // One string comparison covers id, minor code and status of the copy.
        EXPECT_EQ(printed(*clone), printed(*built));
    }
}

TEST(SystemExceptionFamily, DowncastMatchesOnlyTheExactId)
{
    for (const Row &r : family) {
        SCOPED_TRACE(r.name);
        std::unique_ptr<SystemException> e(r.make(0, COMPLETED_NO));
        const Exception *ce = e.get();
        EXPECT_EQ(SystemException::_downcast(e.get()), e.get());
        EXPECT_EQ(SystemException::_downcast(ce), ce);
        EXPECT_EQ(UserException::_downcast(e.get()), nullptr);
        // Tries each object against the downcast of each class, 31 times 31 pairs for both
        // overloads. Success is expected on the diagonal and null everywhere else.
        for (const Row &other : family) {
            // Rows are identified by address. This works because both loop variables are
            // references into the same vector; taking either by value would make the comparison
            // false for each pair.
            bool same = &other == &r;
            EXPECT_EQ(other.accepts(e.get()), same) << other.name;
            EXPECT_EQ(other.accepts_const(ce), same) << other.name;
        }
    }
    // A bare nullptr would fit both overloads, so the casts choose the const and the non-const
    // one.
    EXPECT_EQ(CORBA::TRANSIENT::_downcast(static_cast<Exception *>(nullptr)), nullptr);
    EXPECT_EQ(CORBA::TRANSIENT::_downcast(static_cast<const Exception *>(nullptr)), nullptr);
}

TEST(SystemExceptionFamily, ThrownByValueAsTheirOwnClass)
{
    for (const Row &r : family) {
        SCOPED_TRACE(r.name);
        std::unique_ptr<SystemException> e(r.make(0xABCD, COMPLETED_YES));
        EXPECT_TRUE(r.caught_as_class(*e, 0xABCD, COMPLETED_YES));
        // Through a base pointer, _raise still raises the most derived class.
        const Exception &base = *e;
        // ADD_FAILURE after the call is reached when _raise returns. It records a failure without
        // throwing, so the handler below is not involved.
        try {
            base._raise();
            ADD_FAILURE() << "nothing thrown";
        } catch (const SystemException &x) {
            EXPECT_TRUE(r.is_class(&x));
            EXPECT_EQ(x.minor(), 0xABCDu);
            EXPECT_EQ(x.completed(), COMPLETED_YES);
        }
    }
    try {
        CORBA::BAD_PARAM(3, COMPLETED_NO)._throwit();
    } catch (const Exception &x) {
        // Caught as the root class, yet the full text comes out, so the thrown object was not cut
        // down to its base on the way.
        EXPECT_EQ(printed(x), "IDL:omg.org/CORBA/BAD_PARAM:1.0 (3, not-completed)");
    }
}

// -------------------------------------------------------------- _create_sysex

TEST(CreateSysex, BaseIdGivesAPlainSystemException)
{
    std::unique_ptr<SystemException> e(
        SystemException::_create_sysex("IDL:omg.org/CORBA/SystemException:1.0", 5, COMPLETED_YES));
    ASSERT_TRUE(e);
    // The base id must not be answered with some subclass. The loop below confirms it from the
    // other side: no class of the family accepts the object.
    EXPECT_EQ(typeid(*e), typeid(SystemException));
    EXPECT_EQ(e->minor(), 5u);
    EXPECT_EQ(e->completed(), COMPLETED_YES);
    EXPECT_EQ(SystemException::_downcast(e.get()), e.get());
    for (const Row &r : family)
        EXPECT_FALSE(r.accepts(e.get())) << r.name;
    // The handler for the subclass stands before the one for its base. In the other order the base
    // handler would take both and the check could not fail.
    try {
        e->_throwit();
    } catch (const CORBA::UNKNOWN &) {
        ADD_FAILURE() << "thrown as a subclass";
    } catch (const SystemException &x) {
        EXPECT_EQ(typeid(x), typeid(SystemException));
        EXPECT_EQ(x.minor(), 5u);
    }
}

TEST(CreateSysex, UnknownIdsGiveNull)
{
    // Near misses of valid ids: another version, no version, other letter case, a trailing blank,
    // ids of other exception kinds, then the empty and the null id. The lookup has to match the
    // complete string and accept null as input.
    const char *ids[] = {
        "IDL:omg.org/CORBA/UNKNOWN:1.1",
        "IDL:omg.org/CORBA/UNKNOWN",
        "IDL:omg.org/CORBA/unknown:1.0",
        "IDL:omg.org/CORBA/UNKNOWN:1.0 ",
        "IDL:omg.org/CORBA/SystemException:1.1",
        "IDL:omg.org/CORBA/UserException:1.0",
        "IDL:omg.org/CORBA/Exception:1.0",
        "IDL:omg.org/CORBA/Bounds:1.0",
        "",
        nullptr,
    };
    for (const char *id : ids) {
        SCOPED_TRACE(id ? id : "(null)");
        EXPECT_FALSE(SystemException::_is_sysex(id));
        EXPECT_EQ(SystemException::_create_sysex(id, 0, COMPLETED_NO), nullptr);
    }
    EXPECT_TRUE(SystemException::_is_sysex("IDL:omg.org/CORBA/SystemException:1.0"));
}

// ---------------------------------------------------------------- CDR form

class SysExCdr : public testing::TestWithParam<CORBA::ByteOrder> {
protected:
    // gtest builds a new fixture for each test, so each starts with a fresh encoder. The byte
    // order is the test parameter, and each TEST_P below runs once per order.
    DOVA::CDREncoder enc{new CORBA::Buffer, true, GetParam()};

    std::vector<CORBA::Octet> bytes() const { return dovatest::bytes(enc); }

    // Decoder over a private copy of the first n octets written.
    std::unique_ptr<DOVA::CDRDecoder> decoder(size_t n) const
    {
        // Cutting the copy leaves the encoder's buffer untouched, so the same encoding can be cut
        // again at another length. n must not exceed the octets written, since resize would then
        // pad with zeros instead of truncating.
        std::vector<CORBA::Octet> v = bytes();
        v.resize(n);
        auto *b = new CORBA::Buffer;
        b->put(v.data(), ULong(v.size()));
        return std::make_unique<DOVA::CDRDecoder>(b, true, GetParam());
    }
    std::unique_ptr<DOVA::CDRDecoder> decoder() const { return decoder(bytes().size()); }

    // Appends x octet by octet in the order under test, without the encoder, so that the expected
    // octets are independent of it. For x = 30, little endian gives 1E 00 00 00 and big endian 00
    // 00 00 1E.
    void ulong(std::vector<CORBA::Octet> &v, ULong x) const
    {
        for (int i = 0; i < 4; ++i) {
            int shift = GetParam() == CORBA::LittleEndian ? 8 * i : 8 * (3 - i);
            v.push_back(CORBA::Octet(x >> shift));
        }
    }
    // A body as a peer might send it: length word, text, then two words.
    std::vector<CORBA::Octet> body(ULong len, const std::string &text, ULong minor, ULong status) const
    {
        // len is written as given and not derived from text, which lets a case claim a length that
        // does not match. The text needs its own terminating zero if the case wants one.
        std::vector<CORBA::Octet> v;
        ulong(v, len);
        v.insert(v.end(), text.begin(), text.end());
        // The two words after the text are aligned to four octets. A length word and 30 octets of
        // text make 34, so two zeros are added and minor starts at 36.
        while (v.size() % 4)
            v.push_back(0);
        ulong(v, minor);
        ulong(v, status);
        return v;
    }
    // The caller owns the result; null means the body was refused.
    static SystemException *decode(const std::vector<CORBA::Octet> &v, CORBA::ByteOrder bo)
    {
        dovatest::Reader r(v, bo);
        return SystemException::_decode(r.dc);
    }
};

TEST_P(SysExCdr, UnknownEncodesAs44Octets)
{
    CORBA::UNKNOWN()._encode(enc);
    // The id has 29 characters and its terminating zero makes 30. The size is 4 + 30 + 2 of
    // padding + 8 = 44. The last two words are the default state: minor 0 and status 1,
    // not-completed.
    std::vector<CORBA::Octet> want = body(30, std::string("IDL:omg.org/CORBA/UNKNOWN:1.0") + '\0', 0, 1);
    ASSERT_EQ(want.size(), 44u);
    EXPECT_EQ(bytes(), want);
}

TEST_P(SysExCdr, RoundTripKeepsClassMinorAndCompletion)
{
    // The last two values lie outside the named statuses and must come back unchanged, the largest
    // 32-bit value included.
    const ULong statuses[] = {COMPLETED_YES, COMPLETED_NO, COMPLETED_MAYBE, 7, 0xFFFFFFFF};
    for (const Row &r : family) {
        for (ULong st : statuses) {
            SCOPED_TRACE(std::string(r.name) + " status " + std::to_string(st));
            // The encoder is shared by all rounds of both loops. Without the reset the decoder
            // would read the first round's exception again.
            enc.buffer()->reset(0);
            enc.put_octet(0x55);  // so the body is not at an aligned start
            std::unique_ptr<SystemException> e(r.make(0xDEADBEEF, CORBA::completion_status(st)));
            e->_encode(enc);
            auto dc = decoder();
            // The decoder has to consume the extra octet as well. Alignment is counted from the
            // start of the buffer, so both sides must begin the body at offset 1 and skip the same
            // three octets of padding before the length word.
            CORBA::Octet first = 0;
            ASSERT_TRUE(dc->get_octet(first));
            std::unique_ptr<SystemException> back(SystemException::_decode(*dc));
            ASSERT_TRUE(back);
            EXPECT_TRUE(r.is_class(back.get()));
            EXPECT_EQ(back->minor(), 0xDEADBEEFu);
            EXPECT_EQ(ULong(back->completed()), st);
            // Nothing may be left over, so decoding consumes exactly what encoding wrote. A
            // leftover would shift whatever follows in a real message.
            EXPECT_EQ(dc->buffer()->length(), 0u);
        }
    }
}

TEST_P(SysExCdr, EveryTruncationFailsCleanly)
{
    CORBA::TRANSIENT(4, COMPLETED_YES)._encode(enc);
    size_t full = bytes().size();
    // The body is 4 + 32 + 8 = 44 octets, so n runs from 0 to 43 and cuts inside the length word,
    // the text, the minor code and the status in turn. The complete body is decoded after the loop
    // as the counterpart.
    for (size_t n = 0; n < full; ++n) {
        SCOPED_TRACE(n);
        auto dc = decoder(n);
        EXPECT_EQ(SystemException::_decode(*dc), nullptr);
    }
    // The decoder is a temporary that is gone when this statement ends, so the exception read
    // below must not depend on it.
    std::unique_ptr<SystemException> e(SystemException::_decode(*decoder(full)));
    ASSERT_TRUE(e);
    EXPECT_STREQ(e->_repoid(), "IDL:omg.org/CORBA/TRANSIENT:1.0");
}

TEST_P(SysExCdr, MalformedBodiesFromAPeerGiveNull)
{
    const std::string id = "IDL:omg.org/CORBA/UNKNOWN:1.0";
    // Each body breaks one rule. Length 0 leaves no room for the terminating zero. Length 45
    // exceeds the 40 octets that follow the length word. The unterminated text has length 29, and
    // the zeros behind it are padding outside that length, so they must not pass for a terminator.
    // The last two are well formed but name no system exception.
    struct Case {
        const char *what;
        std::vector<CORBA::Octet> data;
    } cases[] = {
        {"length 0", body(0, "", 0, 1)},
        {"length past the data", body(0xFFFFFFF0u, id + '\0', 0, 1)},
        {"length past the end", body(45, id + '\0', 0, 1)},
        {"no terminating 0", body(ULong(id.size()), id, 0, 1)},
        {"other version", body(30, "IDL:omg.org/CORBA/UNKNOWN:1.1" + std::string(1, '\0'), 0, 1)},
        {"user exception id", body(29, "IDL:omg.org/CORBA/Bounds:1.0" + std::string(1, '\0'), 0, 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode(c.data, GetParam()), nullptr);
    }
}

TEST_P(SysExCdr, AnyCompletionValueIsCarried)
{
    // 32 is the 31 characters of the id plus the zero. The trailing 7 is the unnamed status, which
    // must not cause the body to be refused.
    std::vector<CORBA::Octet> v =
        body(32, "IDL:omg.org/CORBA/TRANSIENT:1.0" + std::string(1, '\0'), 2, 7);
    std::unique_ptr<SystemException> e(decode(v, GetParam()));
    ASSERT_TRUE(e);
    EXPECT_EQ(ULong(e->completed()), 7u);
    EXPECT_EQ(e->minor(), 2u);
}

TEST_P(SysExCdr, UserExceptionBaseWritesOnlyItsId)
{
    UserException()._encode(enc);
    std::string id = "IDL:omg.org/CORBA/UserException:1.0";
    // Built by hand because body() would append a minor code and a status, which a user exception
    // does not have. The id takes 36 octets with its zero, so the whole is 40 and needs no
    // padding.
    std::vector<CORBA::Octet> want;
    ulong(want, ULong(id.size() + 1));
    want.insert(want.end(), id.begin(), id.end());
    want.push_back(0);
    EXPECT_EQ(bytes(), want);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, SysExCdr, testing::Values(CORBA::LittleEndian, CORBA::BigEndian),
                         [](const testing::TestParamInfo<CORBA::ByteOrder> &i) {
                             // These become the last part of the test names, where gtest allows
                             // letters and digits but no other punctuation.
                             return i.param == CORBA::LittleEndian ? "Little" : "Big";
                         });

// ------------------------------------------------- validity word and copies

namespace {

// Clears the validity word of a live object for the lifetime of the guard,
// as if it had never been built; the word is found by its value.
class SpoiledMagic {
public:
    // The size is counted from the address of obj. The scan moves in steps of four octets, stops
    // at the first match and never reads beyond size. memcpy is used so that no octets are
    // accessed through a pointer of the wrong type.
    explicit SpoiledMagic(CORBA::MagicChecker &obj, size_t size)
        : _base(reinterpret_cast<unsigned char *>(&obj))
    {
        for (size_t off = 0; off + 4 <= size; off += 4) {
            ULong w;
            std::memcpy(&w, _base + off, 4);
            if (w == CORBA::MagicChecker::MAGIC) {
                _off = off;
                ULong zero = 0;
                std::memcpy(_base + off, &zero, 4);
                return;
            }
        }
        ADD_FAILURE() << "validity word not found";
    }
    ~SpoiledMagic()
    {
        // If the word was not found nothing was changed, and writing at the marker offset would
        // hit memory outside the object.
        if (_off != size_t(-1)) {
            ULong w = CORBA::MagicChecker::MAGIC;
            std::memcpy(_base + _off, &w, 4);
        }
    }

private:
    unsigned char *_base;
    // The largest size_t marks "not found"; 0 would not do, as it is a valid offset.
    size_t _off = size_t(-1);
};

}  // namespace

TEST(SystemExceptionState, WrongValidityWordRaisesBadParam)
{
    CORBA::NO_RESOURCES dead(1, COMPLETED_YES);
    CORBA::NO_RESOURCES live;
    {
        // The inner scope ends the spoiling before the checks that follow it. dead.minor() below
        // would still throw if the word had not been put back.
        SpoiledMagic spoil(dead, sizeof dead);
        EXPECT_THROW(dead.minor(), CORBA::BAD_PARAM);
        EXPECT_THROW(dead.minor(2), CORBA::BAD_PARAM);
        EXPECT_THROW(dead.completed(), CORBA::BAD_PARAM);
        EXPECT_THROW(dead.completed(COMPLETED_NO), CORBA::BAD_PARAM);
        // The source has to be checked before anything is copied: live still has minor 0
        // afterwards.
        EXPECT_THROW(live = dead, CORBA::BAD_PARAM);
        EXPECT_THROW(SystemException::_downcast(&dead), CORBA::BAD_PARAM);
        EXPECT_THROW(UserException::_downcast(&dead), CORBA::BAD_PARAM);
        // The family's own downcast goes by id alone.
        EXPECT_EQ(CORBA::NO_RESOURCES::_downcast(&dead), &dead);
    }
    EXPECT_EQ(live.minor(), 0u);
    // Still 1, so the refused call minor(2) did not write before it threw.
    EXPECT_EQ(dead.minor(), 1u);

    CORBA::Bounds b;
    CORBA::Bounds target;
    // Declared after b and therefore destroyed before it, which restores the word before the
    // destructor of b runs.
    SpoiledMagic spoil(b, sizeof b);
    EXPECT_THROW(target = b, CORBA::BAD_PARAM);
}

TEST(SystemExceptionState, AssignmentAndAccessors)
{
    CORBA::INTERNAL a(9, COMPLETED_MAYBE);
    CORBA::INTERNAL &alias = a;
    // Self-assignment has to leave both fields as they were.
    a = alias;
    EXPECT_EQ(a.minor(), 9u);
    EXPECT_EQ(a.completed(), COMPLETED_MAYBE);

    CORBA::INTERNAL b;
    b = a;
    EXPECT_EQ(b.minor(), 9u);
    EXPECT_EQ(b.completed(), COMPLETED_MAYBE);
    b.minor(11);
    b.completed(COMPLETED_YES);
    EXPECT_EQ(b.minor(), 11u);
    EXPECT_EQ(b.completed(), COMPLETED_YES);
    // Changing b must not reach a, so assignment copies the state and does not share it.
    EXPECT_EQ(a.minor(), 9u);
}

TEST(ExceptionDowncast, NullAndKinds)
{
    // Typed null pointers, one per overload; each downcast must return null without looking at the
    // object.
    Exception *null = nullptr;
    const Exception *cnull = nullptr;
    EXPECT_EQ(SystemException::_downcast(null), nullptr);
    EXPECT_EQ(SystemException::_downcast(cnull), nullptr);
    EXPECT_EQ(UserException::_downcast(null), nullptr);
    EXPECT_EQ(UserException::_downcast(cnull), nullptr);
    EXPECT_EQ(CORBA::UNKNOWN::_downcast(null), nullptr);
    EXPECT_EQ(CORBA::Bounds::_downcast(null), nullptr);
    EXPECT_EQ(CORBA::Bounds::_downcast(cnull), nullptr);

    CORBA::TypeCode_BadKind bk;
    // The address must be the same as the one passed in, not merely non-null.
    EXPECT_EQ(UserException::_downcast(static_cast<Exception *>(&bk)), &bk);
    EXPECT_EQ(SystemException::_downcast(static_cast<Exception *>(&bk)), nullptr);
    EXPECT_EQ(CORBA::UNKNOWN::_downcast(&bk), nullptr);
}

// ---------------------------------------------------------------- tracing

TEST(ExceptionTrace, EveryNewObjectWritesTwoLines)
{
    // The process id keeps test runs at the same time from writing to one file.
    std::string path = testing::TempDir() + "except_trace_" + std::to_string(getpid()) + ".log";
    // The checks below count lines from the start of the file, so leftovers would spoil them.
    std::remove(path.c_str());
    DOVA::Logger::Log(DOVA::Logger::Exception, true, path.c_str());

    // Reads the whole file again on each call, so the counts are running totals: 2, 4, 6, 8. It
    // sees what has reached the file, which means the logger must not hold lines back in a buffer.
    auto lines = [&path]() {
        std::ifstream in(path);
        std::vector<std::string> v;
        for (std::string l; std::getline(in, l);)
            v.push_back(l);
        return v;
    };
    {
        CORBA::UNKNOWN e(1, COMPLETED_NO);
        ASSERT_EQ(lines().size(), 2u);
        EXPECT_EQ(lines()[0], "CORBA::Exception::ctor called");
        EXPECT_EQ(lines()[1], "ERROR: backtrace support functions are not available");
        try {
            // The handler below catches by reference. Catching by value would build one more
            // object and add two more lines.
            e._throwit();
        } catch (const CORBA::UNKNOWN &) {
        }
        EXPECT_EQ(lines().size(), 4u);  // the copy made for the throw
        std::unique_ptr<Exception> c(e._clone());
        EXPECT_EQ(lines().size(), 6u);
        CORBA::ORB_InvalidName in;
        // User exceptions are traced like system exceptions.
        EXPECT_EQ(lines().size(), 8u);
    }
    // With tracing switched off, the new object must leave the total at 8.
    DOVA::Logger::Log(DOVA::Logger::Exception, false);
    CORBA::UNKNOWN quiet;
    EXPECT_EQ(lines().size(), 8u);
    std::remove(path.c_str());
}

// ------------------------------------------------------- terminate handler

namespace {

// The exception is still the current one when the terminate handler runs, which is how a handler
// can find out what it was.
void raise_uncaught(const Exception &e) noexcept
{
    e._throwit();  // leaves a noexcept function: terminate
}

[[noreturn]] void throw_boom()
{
    throw std::runtime_error("boom");
}

// Ends in std::terminate with a runtime_error as the current exception, one that does not belong
// to the library.
void throw_std_uncaught() noexcept
{
    throw_boom();
}

// Stands for whatever handler the process had before the ORB started.
[[noreturn]] void previous_handler()
{
    std::cerr << "previous handler ran";
    // Without a current exception the pointer is null and " with" is not printed. The tests below
    // use this to tell whether the exception was still available when control reached this
    // handler. Rethrowing is the way to get from the pointer back to a typed object.
    if (std::exception_ptr ep = std::current_exception()) {
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception &x) {
            std::cerr << " with " << x.what();
        } catch (const Exception &x) {
            std::cerr << " with " << x._repoid();
        } catch (...) {
        }
    }
    std::cerr << std::endl;
    // A terminate handler must not return. _Exit ends the process at once, and code 3 separates
    // this path from an abort, which ends with a signal.
    std::_Exit(3);
}

}  // namespace

TEST(TerminateHandlerDeathTest, UncaughtLibraryExceptionIsReportedThenHandedOn)
{
    // The block runs in a child process, so changing the terminate handler does not affect later
    // tests. The order inside matters: previous_handler has to be set before _init, which can then
    // find it and hand on to it. The pattern must match the complete error output, so extra or
    // repeated lines fail too.
    EXPECT_EXIT(
        {
            std::set_terminate(previous_handler);
            Exception::_init();
            raise_uncaught(CORBA::BAD_PARAM(3, COMPLETED_NO));
        },
        testing::ExitedWithCode(3),
        MatchesRegex("uncaught DOVA exception: IDL:omg.org/CORBA/BAD_PARAM:1.0 \\(3, not-completed\\)\n"
                     "previous handler ran with IDL:omg.org/CORBA/BAD_PARAM:1.0\n"));
}

TEST(TerminateHandlerDeathTest, OtherExceptionsAreLeftToThePreviousHandler)
{
    // The pattern covers the whole output, so a report from the library before this line would
    // make the test fail.
    EXPECT_EXIT(
        {
            std::set_terminate(previous_handler);
            Exception::_init();
            throw_std_uncaught();
        },
        testing::ExitedWithCode(3), MatchesRegex("previous handler ran with boom\n"));
}

TEST(TerminateHandlerDeathTest, TerminateWithoutExceptionReachesThePreviousHandler)
{
    // std::terminate is called directly, with no exception in flight, so the line ends without "
    // with".
    EXPECT_EXIT(
        {
            std::set_terminate(previous_handler);
            Exception::_init();
            std::terminate();
        },
        testing::ExitedWithCode(3), MatchesRegex("previous handler ran\n"));
}

TEST(TerminateHandlerDeathTest, SecondInitDoesNotInstallAgain)
{
    // If the second call installed again, the library's handler could become its own predecessor
    // and never reach the earlier one. Code 9 reports that the installed handler changed, and the
    // pattern requires exactly one report.
    EXPECT_EXIT(
        {
            std::set_terminate(previous_handler);
            Exception::_init();
            std::terminate_handler ours = std::get_terminate();
            Exception::_init();
            if (std::get_terminate() != ours)
                std::_Exit(9);
            raise_uncaught(CORBA::TRANSIENT(2, COMPLETED_MAYBE));
        },
        testing::ExitedWithCode(3),
        MatchesRegex("uncaught DOVA exception: IDL:omg.org/CORBA/TRANSIENT:1.0 \\(2, maybe-completed\\)\n"
                     "previous handler ran with IDL:omg.org/CORBA/TRANSIENT:1.0\n"));
}

// No handler is set here, so the library's handler passes control to the standard one. The second
// BAD_PARAM in the pattern has to come after the library's own line, from the handler that runs
// next.
TEST(TerminateHandlerDeathTest, WithTheStandardHandlerTheTypeIsStillNamed)
{
    // The default handler names the type; our report must not hide that.
    EXPECT_DEATH(
        {
            Exception::_init();
            raise_uncaught(CORBA::BAD_PARAM(3, COMPLETED_NO));
        },
        "uncaught DOVA exception: IDL:omg.org/CORBA/BAD_PARAM:1.0 \\(3, not-completed\\)\n"
        ".*BAD_PARAM");
}

TEST(ExceptionDeathTest, ThrowFailedReportsAndAborts)
{
    CORBA::NO_MEMORY e(1, COMPLETED_YES);
    EXPECT_DEATH(Exception::_throw_failed(&e),
                 "exception handling not supported, \n"
                 "the following exception has been thrown: \n"
                 "IDL:omg.org/CORBA/NO_MEMORY:1.0 \\(1, completed\\)\n");
}

namespace {

// A class that overrides nothing: the root's operations are programming
// errors when reached.
class Bare : public Exception {};

// Gives a reference to zeroed storage in which no Any was ever built. It suits calls that must end
// the program before they touch their argument, and nothing else.
CORBA::Any &no_any()
{
    alignas(std::max_align_t) static unsigned char raw[256];
    return *reinterpret_cast<CORBA::Any *>(raw);
}

}  // namespace

TEST(ExceptionDeathTest, MisuseStopsTheProgram)
{
    Bare bare;
    DOVA::CDREncoder enc;
    EXPECT_STREQ(bare._repoid(), "IDL:omg.org/CORBA/Exception:1.0");
    EXPECT_EQ(printed(bare), "IDL:omg.org/CORBA/Exception:1.0");
    // The empty pattern matches any output, so these lines check that the process dies and not
    // what it prints. Each call dies in its own child process, which is why the next one can still
    // run.
    EXPECT_DEATH(bare._clone(), "");
    EXPECT_DEATH(bare._throwit(), "");
    EXPECT_DEATH(bare._encode(enc), "");
    EXPECT_DEATH(bare._encode_any(no_any()), "");
    EXPECT_DEATH(UserException()._throwit(), "");
    EXPECT_DEATH(CORBA::UNKNOWN()._encode_any(no_any()), "");
}

// ------------------------------------------------------------------ _name

namespace {

// A user exception whose id is whatever the case says.
class Named : public UserException {
public:
    // Keeps the pointer and not a copy of the text, so the string must outlive the exception and
    // its clones. The callers pass string literals.
    explicit Named(const char *id) : _id(id) {}
    const char *_repoid() const override { return _id; }
    Exception *_clone() const override { return new Named(*this); }

private:
    const char *_id;
};

}  // namespace

TEST(ExceptionName, TakenFromTheRepositoryId)
{
    // The expected names show the rule. The prefix and the version are dropped, and for IDL the
    // part after the last '/' remains. "LOCAL:no/version" has a single colon, hence no version to
    // remove, and is returned whole.
    struct Case {
        const char *id;
        const char *name;
    } cases[] = {
        {"IDL:omg.org/CORBA/BAD_PARAM:1.0", "BAD_PARAM"},
        {"IDL:omg.org/CORBA/TypeCode/BadKind:1.0", "BadKind"},
        {"IDL:Oops:1.0", "Oops"},
        {"IDL:a/b/c/Deep:2.3", "Deep"},
        // Other forms keep their body: only IDL ids are scoped with '/'.
        {"RMI:java.lang.Error:0000000000000000", "java.lang.Error"},
        {"LOCAL:no/version", "LOCAL:no/version"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        Named e(c.id);
        EXPECT_STREQ(c.name, e._name());
        EXPECT_STREQ(c.id, e._rep_id());
        // The text outlives the exception and is kept once.
        const char *first = e._name();
        // Compares addresses, not text. A second object with the same id, already destroyed after
        // this line, must return the very same stored string.
        EXPECT_EQ(first, Named(c.id)._name());
    }
    EXPECT_STREQ("Exception", Bare()._name());
    EXPECT_STREQ("UserException", UserException()._name());
}

// ------------------------------------------------------ core user exceptions

TEST(OrbUserExceptions, IdsPrintCloneThrowAndDowncast)
{
    // The unique_ptr makes a case impossible to copy, so the loops take cases by reference. That
    // also allows them to be told apart by address.
    struct Case {
        std::unique_ptr<UserException> e;
        const char *id;
        bool (*own)(Exception *);
    };
    Case cases[] = {
        {std::make_unique<CORBA::Bounds>(), "IDL:omg.org/CORBA/Bounds:1.0",
         [](Exception *e) { return CORBA::Bounds::_downcast(e) != nullptr; }},
        {std::make_unique<CORBA::ORB_InvalidName>(), "IDL:omg.org/CORBA/ORB/InvalidName:1.0",
         [](Exception *e) { return CORBA::ORB_InvalidName::_downcast(e) != nullptr; }},
        {std::make_unique<CORBA::TypeCode_Bounds>(), "IDL:omg.org/CORBA/TypeCode/Bounds:1.0",
         [](Exception *e) { return CORBA::TypeCode_Bounds::_downcast(e) != nullptr; }},
        {std::make_unique<CORBA::TypeCode_BadKind>(), "IDL:omg.org/CORBA/TypeCode/BadKind:1.0",
         [](Exception *e) { return CORBA::TypeCode_BadKind::_downcast(e) != nullptr; }},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_STREQ(c.e->_repoid(), c.id);
        EXPECT_STREQ(c.e->_rep_id(), c.id);
        EXPECT_EQ(printed(*c.e), c.id);

        std::unique_ptr<Exception> clone(c.e->_clone());
        EXPECT_EQ(typeid(*clone), typeid(*c.e));
        EXPECT_STREQ(clone->_repoid(), c.id);
        EXPECT_EQ(UserException::_downcast(clone.get()), clone.get());
        EXPECT_EQ(SystemException::_downcast(clone.get()), nullptr);
        // This class cannot be default-constructed, so it has no row in the table and is checked
        // here for refusal.
        EXPECT_EQ(CORBA::WrongTransaction::_downcast(clone.get()), nullptr);
        for (Case &other : cases)
            EXPECT_EQ(other.own(clone.get()), &other == &c) << other.id;

        try {
            c.e->_throwit();
            ADD_FAILURE() << "nothing thrown";
        } catch (const UserException &x) {
            // typeid on a reference gives the type of the thrown object, so a throw that kept just
            // the base part would be caught here.
            EXPECT_EQ(typeid(x), typeid(*c.e));
        }
    }
    // Two classes are called Bounds, one in CORBA and one in the TypeCode scope. The wrong one is
    // listed first so that a relation between them would show up as a failure.
    try {
        CORBA::Bounds()._throwit();
    } catch (const CORBA::TypeCode_Bounds &) {
        ADD_FAILURE() << "caught by the other Bounds";
    } catch (const CORBA::Bounds &) {
    }
    const CORBA::Bounds b;
    const Exception *cb = &b;
    EXPECT_EQ(CORBA::Bounds::_downcast(cb), &b);
    EXPECT_EQ(CORBA::TypeCode_Bounds::_downcast(cb), nullptr);
}

TEST(OrbUserExceptions, WrongTransactionCannotBeMadeAfresh)
{
    // Checked by the compiler: a violation stops the build and nothing happens at run time.
    static_assert(!std::is_default_constructible<CORBA::WrongTransaction>::value,
                  "only copies of a caught one exist");
    static_assert(std::is_copy_constructible<CORBA::WrongTransaction>::value, "copyable");
}

TEST(OrbUserExceptionsDeathTest, CannotBeEncoded)
{
    DOVA::CDREncoder enc;
    // Printing, cloning and throwing work for these classes, but both forms of encoding must end
    // the program.
    EXPECT_DEATH(CORBA::Bounds()._encode(enc), "");
    EXPECT_DEATH(CORBA::Bounds()._encode_any(no_any()), "");
    EXPECT_DEATH(CORBA::TypeCode_BadKind()._encode(enc), "");
    EXPECT_DEATH(CORBA::ORB_InvalidName()._encode_any(no_any()), "");
}
