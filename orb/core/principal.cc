// The caller's identity: its octet string, its wire form, its properties
// and its static marshaller.
#include <dova/minor.h>
#include <dova/principal.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

#include <dova/address.h>
#include <dova/any.h>
#include <dova/codec.h>
#include <dova/buffer.h>
#include <dova/static.h>
#include <dova/typecode.h>

namespace DOVA {

CORBA::Address *(*transport_peer_address)(CORBA::Transport *t) = nullptr;

namespace {

// The principals each live transport handed out, so that a transport
// going away can make them forget it.
struct PrincipalRegistry {
    std::mutex lock;
    std::unordered_multimap<CORBA::Transport *, CORBA::Principal *> map;
};

PrincipalRegistry &registry()
{
    // Never destroyed: transports and principals may outlive static
    // destruction order.
    static PrincipalRegistry *r = new PrincipalRegistry;
    return *r;
}

}  // namespace

void detach_principals(CORBA::Transport *t)
{
    if (!t)
        return;
    PrincipalRegistry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto range = r.map.equal_range(t);
    for (auto i = range.first; i != range.second; ++i)
        i->second->_transport.store(nullptr, std::memory_order_release);
    r.map.erase(range.first, range.second);
}

}  // namespace DOVA

namespace CORBA {

Principal::IdentityType &Principal::peer_info()
{
    // Built on first use, so load-time code of other units may use it.
    static IdentityType id;
    return id;
}

Principal::Principal(Transport *t) : _id(peer_info()), _transport(nullptr)
{
    attach(t);
}

Principal::Principal(DataDecoder &dc, Transport *t) : _transport(nullptr)
{
    attach(t);
    if (!decode(dc))
        _id.length(0);
}

void Principal::attach(Transport *t)
{
    if (!t)
        return;
    // The address as the transport holds it (numeric for an accepted
    // connection); its text is made if it is ever asked for.
    if (DOVA::transport_peer_address)
        _peer_addr = DOVA::transport_peer_address(t);
    DOVA::PrincipalRegistry &r = DOVA::registry();
    std::lock_guard<std::mutex> g(r.lock);
    _transport.store(t, std::memory_order_release);
    r.map.emplace(t, this);
}

Principal::~Principal()
{
    delete _peer_addr;
    DOVA::PrincipalRegistry &r = DOVA::registry();
    std::lock_guard<std::mutex> g(r.lock);
    Transport *t = _transport.load(std::memory_order_acquire);
    if (!t)
        return;
    auto range = r.map.equal_range(t);
    for (auto i = range.first; i != range.second; ++i) {
        if (i->second == this) {
            r.map.erase(i);
            break;
        }
    }
}

std::string Principal::peer_text()
{
    DOVA::PrincipalRegistry &r = DOVA::registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (_peer_addr) {
        _peer = _peer_addr->stringify();
        delete _peer_addr;
        _peer_addr = nullptr;
    }
    return _peer;
}

void Principal::set_peer_info(const IdentityType &id)
{
    peer_info() = id;
}

Boolean Principal::operator==(const Principal &p) const
{
    return _id == p._id;
}

void Principal::encode(DataEncoder &ec) const
{
    const ULong n = _id.length();
    ec.seq_begin(n);
    if (n > 0)
        ec.put_octets(_id.get_buffer(), n);
    ec.seq_end();
}

Boolean Principal::decode(DataDecoder &dc)
{
    ULong n;
    _id.length(0);
    if (!dc.seq_begin(n))
        return FALSE;
    if (n > 0) {
        Buffer *b = dc.buffer();
        if (n > b->length())
            return dc.refuse(DOVA::Minor::CdrLengthPastInput, "principal longer than the input left");
        _id.length(n);
        std::memcpy(_id.get_buffer(), b->data(), n);
        if (!b->rseek_rel(Long(n))) {
            _id.length(0);
            return FALSE;
        }
    }
    return dc.seq_end();
}

Principal::PropertyNameList *Principal::list_properties()
{
    PropertyNameList *l = new PropertyNameList;
    l->length(3);
    (*l)[0] = "peer-info";
    (*l)[1] = "auth-method";
    (*l)[2] = "peer-address";
    return l;
}

Any *Principal::get_property(const char *name)
{
    Any *a = new Any;
    if (!name)
        return a;
    if (!strcmp(name, "peer-info")) {
        *a <<= _id;
    } else if (!strcmp(name, "auth-method")) {
        *a <<= "basic";
    } else if (!strcmp(name, "peer-address")) {
        *a <<= peer_text().c_str();
    }
    return a;
}

// ----------------------------------------------------------------- coders

void DataEncoder::put_principal(const Principal &p)
{
    p.encode(*this);
}

bool DataDecoder::get_principal(Principal &p)
{
    return p.decode(*this);
}

}  // namespace CORBA

namespace {

using CORBA::Principal;
using CORBA::StaticTypeInfo;

// A Principal_ptr slot.
class TCPrincipal : public StaticTypeInfo {
public:
    constexpr TCPrincipal() {}
    StaticValueType create() override { return new Principal *(nullptr); }
    StaticValueType copy(const StaticValueType v) override
    {
        return new Principal *(Principal::_duplicate(*static_cast<Principal *const *>(v)));
    }
    void assign(StaticValueType dst, const StaticValueType src) override
    {
        *static_cast<Principal **>(dst) =
            Principal::_duplicate(*static_cast<Principal *const *>(src));
    }
    void free(StaticValueType v) override
    {
        Principal **p = static_cast<Principal **>(v);
        CORBA::release(*p);
        delete p;
    }
    void release(StaticValueType v) override
    {
        Principal **p = static_cast<Principal **>(v);
        CORBA::release(*p);
        *p = nullptr;
    }
    // The slot may be an uninitialised out argument: overwritten, never
    // released.
    CORBA::Boolean demarshal(CORBA::DataDecoder &dc, StaticValueType v) override
    {
        Principal **p = static_cast<Principal **>(v);
        *p = new Principal(static_cast<CORBA::Transport *>(nullptr));
        return dc.get_principal(**p);
    }
    void marshal(CORBA::DataEncoder &ec, StaticValueType v) override
    {
        Principal *p = *static_cast<Principal **>(v);
        if (p) {
            ec.put_principal(*p);
            return;
        }
        // Nil travels as a principal without transport.
        Principal tmp(static_cast<CORBA::Transport *>(nullptr));
        ec.put_principal(tmp);
    }
    CORBA::TypeCode_ptr typecode() override { return CORBA::_tc_Principal; }
};

// Constant-initialised: usable by load-time code of any unit.
TCPrincipal stc_principal;

}  // namespace

namespace CORBA {

StaticTypeInfo *_stc_Principal = &stc_principal;

}  // namespace CORBA
