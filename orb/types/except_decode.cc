// Rebuilding exceptions from reply bodies and Anys, and
// CORBA::UnknownUserException, which carries a user exception whose type
// the receiving code does not know statically.
#include <dova/tcmembers.h>
#include <dova/any.h>

#include <memory>
#include <ostream>

#include <dova/cdr.h>
#include <dova/logger.h>
#include <dova/minor.h>
#include <dova/orb_excepts.h>
#include <dova/static.h>

namespace CORBA {

namespace {

const char unknown_repoid[] = "IDL:omg.org/CORBA/UnknownUserException:1.0";

// The alignment phase of a stream position: where it stands within the
// largest alignment the representation uses.
ULong rphase(const Buffer &b, ULong align)
{
    return (b.rpos() - b.ralign_base()) % align;
}

ULong wphase(const Buffer &b, ULong align)
{
    return (b.wpos() - b.walign_base()) % align;
}

}  // namespace

// ------------------------------------------------------------ decoding

Exception *Exception::_decode(DataDecoder &dc)
{
    Buffer *b = dc.buffer();
    const ULong pos = b->rpos();
    if (SystemException *s = SystemException::_decode(dc))
        return s;
    b->rseek_beg(pos);
    if (UserException *u = UserException::_decode(dc))
        return u;
    b->rseek_beg(pos);
    return nullptr;
}

Exception *Exception::_decode(Any &a)
{
    if (SystemException *s = SystemException::_decode(a))
        return s;
    return UserException::_decode(a);
}

SystemException *SystemException::_decode(Any &a)
{
    String_var id;
    ULong minor = 0;
    ULong completed = 0;
    if (!a.except_get_begin(id))
        return nullptr;
    if (!(a >>= minor) || !a.enum_get(completed) || !a.except_get_end()) {
        a.rewind();
        return nullptr;
    }
    return _create_sysex(id.in(), minor, completion_status(completed));
}

UserException *UserException::_decode(Any &a) { return new UnknownUserException(new Any(a)); }

UserException *UserException::_decode(DataDecoder &dc)
{
    return new UnknownUserException(dc.clone());
}

// ------------------------------------------------- UnknownUserException

UnknownUserException::UnknownUserException()
    : UserException(), _excpt(new Any), _static_except(nullptr), _dc(nullptr)
{
}

UnknownUserException::UnknownUserException(Any *a)
    : UserException(), _excpt(a), _static_except(nullptr), _dc(nullptr)
{
}

UnknownUserException::UnknownUserException(DataDecoder *dc)
    : UserException(), _excpt(nullptr), _static_except(nullptr), _dc(dc)
{
}

UnknownUserException::UnknownUserException(const UnknownUserException &e)
    : UserException(), _excpt(nullptr), _static_except(nullptr), _dc(nullptr)
{
    copy_values(e);
}

UnknownUserException &UnknownUserException::operator=(const UnknownUserException &e)
{
    if (this != &e) {
        free_values();
        copy_values(e);
    }
    return *this;
}

UnknownUserException::~UnknownUserException() { free_values(); }

void UnknownUserException::free_values()
{
    delete _excpt;
    delete _static_except;
    delete _dc;
    _excpt = nullptr;
    _static_except = nullptr;
    _dc = nullptr;
}

void UnknownUserException::copy_values(const UnknownUserException &e)
{
    _excpt = e._excpt ? new Any(*e._excpt) : nullptr;
    _static_except = e._static_except ? new StaticAny(*e._static_except) : nullptr;
    _dc = e._dc ? e._dc->clone() : nullptr;
}

void UnknownUserException::_print(std::ostream &os) const
{
    os << const_cast<UnknownUserException *>(this)->_except_repoid() << " within " << _repoid();
}

void UnknownUserException::_encode(DataEncoder &ec) const
{
    if (_excpt) {
        if (!_excpt->marshal(ec))
            throw MARSHAL(DOVA::Minor::Unspecified, COMPLETED_MAYBE);
        return;
    }
    if (_static_except) {
        _static_except->marshal(ec);
        return;
    }
    DOVA_ASSERT(_dc);
    // Undecoded octets can only be copied into a stream that reads them
    // the same way: same representation, byte order and alignment phase.
    // Without the type there is no way to re-encode them.
    const Buffer &src = *_dc->buffer();
    const ULong align = ec.max_alignment();
    if (std::strcmp(ec.type(), _dc->type()) != 0 || ec.byteorder() != _dc->byteorder() ||
        align == 0 || rphase(src, align) != wphase(*ec.buffer(), align))
        throw MARSHAL(DOVA::Minor::Unspecified, COMPLETED_MAYBE);
    ec.put_octets(src.data(), src.length());
}

void UnknownUserException::_encode_any(Any &a) const
{
    if (_excpt) {
        a = *_excpt;
        return;
    }
    if (_static_except && _static_except->typecode()) {
        // Decoded by its static type: the value goes in whole.
        Any v;
        if (!v.from_static_any(*_static_except))
            throw MARSHAL(DOVA::Minor::Unspecified, COMPLETED_MAYBE);
        a = v;
        return;
    }
    // Only the octets of a reply: without the exception's type its members
    // cannot be read, so the Any carries what the octets tell, the
    // exception's repository id, as an exception of that id.
    DOVA_ASSERT(_dc);
    Buffer *b = _dc->buffer();
    const ULong pos = b->rpos();
    std::string id;
    const bool ok = _dc->except_begin(id);
    b->rseek_beg(pos);
    if (!ok || id.empty()) {
        if (DOVA::Logger::IsLogged(DOVA::Logger::Info)) {
            DOVAMT::AutoDebugLock lock;
            DOVA::Logger::Stream(DOVA::Logger::Info)
                << "Info: UnknownUserException::_encode_any(): no repository id in the "
                   "exception's data"
                << std::endl;
        }
        throw MARSHAL(DOVA::Minor::UnreadableUserException, COMPLETED_MAYBE);
    }
    TypeCode_var tc = TypeCode::create_exception_tc(id.c_str(), "", StructMemberSeq());
    Any v(tc, nullptr);
    if (!v.except_put_begin(id.c_str()) || !v.except_put_end())
        throw MARSHAL(DOVA::Minor::Unspecified, COMPLETED_MAYBE);
    a = v;
}

const char *UnknownUserException::_repoid() const { return unknown_repoid; }

Exception *UnknownUserException::_clone() const { return new UnknownUserException(*this); }

// Never thrown as such: callers take the value out by type and raise that.
void UnknownUserException::_throwit() const { dova_assert(__FILE__, __LINE__); }

const char *UnknownUserException::_except_repoid()
{
    if (_excpt) {
        String_var id;
        if (_excpt->except_get_begin(id)) {
            _ex_repoid = id.in();
            _excpt->rewind();
        } else {
            _ex_repoid.clear();
        }
        return _ex_repoid.c_str();
    }
    DOVA_ASSERT(_dc);
    Buffer *b = _dc->buffer();
    const ULong pos = b->rpos();
    if (!_dc->except_begin(_ex_repoid))
        _ex_repoid.clear();
    b->rseek_beg(pos);
    return _ex_repoid.c_str();
}

Any &UnknownUserException::exception(TypeCode_ptr tc)
{
    if (_excpt)
        return *_excpt;
    DOVA_ASSERT(tc);
    DOVA_ASSERT(_dc);
    // A reply's exception always starts with its repository id; the
    // members alone are a form only an Any's value may take.
    TypeCode_ptr et = tc->unalias();
    if (et->kind() == tk_except && _except_repoid() != std::string(et->id()))
        throw MARSHAL(*_ex_repoid.c_str() ? DOVA::Minor::Unspecified
                                           : DOVA::Minor::UnreadableUserException,
                      COMPLETED_MAYBE);
    std::unique_ptr<Any> a(new Any);
    Buffer *b = _dc->buffer();
    const ULong pos = b->rpos();
    if (!a->demarshal(tc, *_dc)) {
        b->rseek_beg(pos);
        _dc->refusal().raise(COMPLETED_MAYBE, "user exception");
    }
    _excpt = a.release();
    return *_excpt;
}

StaticAny &UnknownUserException::exception(StaticTypeInfo *sti)
{
    if (_static_except)
        return *_static_except;
    DOVA_ASSERT(sti);
    std::unique_ptr<StaticAny> sa(new StaticAny(sti, nullptr, FALSE));
    if (_excpt) {
        DOVA::CDREncoder ec;
        DOVA::CDRDecoder dc(ec.buffer(), false, ec.byteorder(), ec.converter(), false,
                            new DataDecoder::ValueState, true);
        if (!_excpt->marshal(ec) || !sa->demarshal(dc))
            throw MARSHAL(DOVA::Minor::Unspecified, COMPLETED_MAYBE);
    } else {
        DOVA_ASSERT(_dc);
        Buffer *b = _dc->buffer();
        const ULong pos = b->rpos();
        bool ok = sa->demarshal(*_dc);
        b->rseek_beg(pos);
        if (!ok)
            _dc->refusal().raise(COMPLETED_MAYBE, "user exception");
    }
    _static_except = sa.release();
    return *_static_except;
}

UnknownUserException *UnknownUserException::_downcast(Exception *ex)
{
    if (!ex || std::strcmp(ex->_repoid(), unknown_repoid) != 0)
        return nullptr;
    return static_cast<UnknownUserException *>(ex);
}

const UnknownUserException *UnknownUserException::_downcast(const Exception *ex)
{
    return _downcast(const_cast<Exception *>(ex));
}

}  // namespace CORBA
