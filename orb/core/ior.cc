// IORs, their profiles and tagged components, and the decoder registries.
#include <dova/ior.h>

#include <dova/buffer.h>
#include <dova/cdr.h>
#include <dova/codec.h>
#include <dova/except.h>
#include <dova/logger.h>
#include <dova/minor.h>
#include <dova/registry.h>
#include <dova/string.h>
#include "util.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <typeinfo>

#include "peer_limits.h"

namespace {

// Sign of a difference that may not fit a signed 32-bit subtraction.
template <class T> CORBA::Long sign_cmp(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Shorter keys sort first whatever their content: {9} comes before {1, 2}. Only keys of equal
// length are compared octet by octet, and the difference of two octets lies between -255 and 255,
// so it fits a Long.
CORBA::Long key_cmp(const std::vector<CORBA::Octet> &a,
                    const std::vector<CORBA::Octet> &b)
{
    if (a.size() != b.size())
        return sign_cmp(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i])
            return CORBA::Long(a[i]) - CORBA::Long(b[i]);
    }
    return 0;
}

// Order of two objects of different classes under one tag (a decoder
// registered by someone else next to ours): by class, so it stays total.
template <class T> CORBA::Long class_cmp(const T &a, const T &b)
{
    // Does not return 0, so it may be called only once the two classes are known to differ. typeid
    // looks at the dynamic type, which needs T to be a polymorphic base.
    return typeid(a).before(typeid(b)) ? -1 : 1;
}

// The first steps of every profile's and component's compare: by tag, then
// by class.  The other as a C when both agree; else null, with the order in
// res.
template <class C, class B>
const C *same_kind(const C &self, CORBA::ULong tag, const B &other, CORBA::Long &res)
{
    // res is set only on the paths that return null. Callers therefore leave their order variable
    // uninitialised and read it only when they get null back.
    if (tag != other.id()) {
        res = sign_cmp(tag, other.id());
        return nullptr;
    }
    const C *o = dynamic_cast<const C *>(&other);
    if (!o)
        res = class_cmp<B>(self, other);
    return o;
}

// Stands in for the data pointer of an empty key, so that objectkey can return non-null with
// length 0. IOR::objectkey and IOR::print treat a null pointer as "no key", which is different
// from an empty one.
const CORBA::Octet empty_key[1] = {0};

// Reads one tagged, encapsulated item: tag, encapsulation, body through
// body(dc, tag, len).  Octets the body left unread are skipped; a body that
// read past its encapsulation is refused.
template <class T, class Body> T *decode_tagged(CORBA::DataDecoder &dc, Body body)
{
    CORBA::ULong tag, len;
    CORBA::DataDecoder::EncapsState st;
    // Returning here is fine without encaps_end, because nothing has been entered yet if
    // encaps_begin failed. After this point each path has to go through encaps_end.
    if (!dc.struct_begin() || !dc.get_ulong(tag) || !dc.encaps_begin(st, len))
        return nullptr;
    CORBA::Buffer *b = dc.buffer();
    // encaps_begin made sure len octets follow, so this does not wrap.
    CORBA::ULong end = b->rpos() + len;
    T *t = body(dc, tag, len);
    // The position test comes before the seek, so the seek only moves forward over unread octets.
    // With the body starting at 20 and len 12, end is 32; a body that stops at 28 has four octets
    // skipped, and one that stops at 36 is refused.
    bool ok = t != nullptr && b->rpos() <= end && b->rseek_beg(end);
    if (!ok)
        dc.refuse(DOVA::Minor::IORBadProfile, "profile or component refused");
    // Always restores the outer byte order and alignment base.
    if (!dc.encaps_end(st))
        ok = false;
    if (ok && !dc.struct_end())
        ok = false;
    // t can be a complete object here, when the body was decoded but the bounds test or a closing
    // step failed. Ownership has not passed to the caller yet, so it is deleted.
    if (!ok) {
        delete t;
        return nullptr;
    }
    return t;
}

// The raw encapsulation of a body of len octets whose first content octet
// is at the read position: the byte-order octet before it and the body.
// An empty encapsulation (length 0) has no byte-order octet.
bool take_raw(CORBA::DataDecoder &dc, CORBA::ULong len, CORBA::ULong cap,
              std::vector<CORBA::Octet> &out)
{
    CORBA::Buffer *b = dc.buffer();
    // Both limits are tested before anything is reserved or copied, so a large length in the input
    // cannot cause a large allocation. cap is the caller's own limit on opaque bodies.
    if (len > cap || len > b->length())
        return dc.refuse(DOVA::Minor::CdrLengthPastInput, "profile body longer than the input left");
    out.clear();
    // A read position beyond the alignment base means at least one octet of this encapsulation was
    // consumed, so index -1 is valid and is the byte-order octet. The result then holds len + 1
    // octets. At the base itself only len 0 is accepted, and out stays empty.
    if (b->rpos() > b->ralign_base()) {
        out.reserve(len + 1);
        out.push_back(b->data()[-1]);
    } else if (len != 0) {
        // not positioned inside an encapsulation
        return dc.refuse(DOVA::Minor::IORBadProfile, "profile body outside its encapsulation");
    }
    out.insert(out.end(), b->data(), b->data() + len);
    return b->rseek_rel(CORBA::Long(len));
}

// Writes raw encapsulation octets in place of the byte-order octet that
// encaps_begin has just written, so the body keeps its own byte order.
void put_raw(CORBA::DataEncoder &ec, const std::vector<CORBA::Octet> &octets)
{
    // Valid only directly after encaps_begin, with nothing else written to the body. Since octets
    // starts with its own byte-order octet, the step back avoids having two of them. With octets
    // empty, the step back alone leaves an encapsulation of length 0, matching what take_raw read.
    ec.buffer()->wseek_rel(-1);
    if (!octets.empty())
        ec.put_octets(octets.data(), CORBA::ULong(octets.size()));
}

// Octets as "%02x " columns (padded to width), then as characters.
void hex_line(std::ostream &o, const CORBA::Octet *p, size_t n, size_t width)
{
    // Room for two hex digits, the space and the terminating null.
    char buf[4];
    for (size_t i = 0; i < width; ++i) {
        // Places past n are filled with three blanks, the width of one "%02x " column, so the
        // character part lines up on a short last row too.
        if (i < n) {
            snprintf(buf, sizeof(buf), "%02x ", unsigned(p[i]));
            o << buf;
        } else {
            o << "   ";
        }
    }
    for (size_t i = 0; i < n; ++i)
        o << (isprint(p[i]) ? char(p[i]) : '.');
    o << std::endl;
}

// Every profile or component ends up sorted with new ones after their
// equals; a stable sort of a whole decoded list gives the same order as
// inserting one by one, without the quadratic cost on hostile input.
template <class T> bool ptr_less(const T *a, const T *b)
{
    // Compares the items, not the pointers. The sorts and the upper_bound calls must share this
    // one order, since upper_bound works only on a list already sorted by it.
    return *a < *b;
}

// An IOR's profiles and a profile's components are both owned lists of
// tagged items, kept in that order.
template <class T> void clone_all(std::vector<T *> &dst, const std::vector<T *> &src)
{
    // Appends deep copies, so dst must be empty if it is to become an equal of src. The source
    // order is kept, and no sort is needed because src is already sorted.
    dst.reserve(src.size());
    for (T *t : src)
        dst.push_back(t->clone());
}

// Clearing after the deletes leaves an empty list that can be filled again, which decode and
// assignment rely on.
template <class T> void delete_all(std::vector<T *> &v)
{
    for (T *t : v)
        delete t;
    v.clear();
}

// The list as a sequence of (tag, encapsulated body).
template <class T>
void encode_list(CORBA::DataEncoder &ec, const std::vector<T *> &v, CORBA::ULong (T::*tag)() const)
{
    // The tag getter is a parameter because the two users differ: components are written under id,
    // profiles under encode_id.
    ec.seq_begin(CORBA::ULong(v.size()));
    for (T *t : v) {
        ec.struct_begin();
        ec.put_ulong((t->*tag)());
        // Each item has its own saved state. Encapsulations nest, as a profile's body may itself
        // hold a component list written by this same function, and each level has to return to the
        // encoder state it started from.
        CORBA::DataEncoder::EncapsState st;
        ec.encaps_begin(st);
        t->encode(ec);
        ec.encaps_end(st);
        ec.struct_end();
    }
    ec.seq_end();
}

// Appends the items of such a sequence to v and sorts them.  On failure
// the items read so far stay in v for the caller to free.
template <class T> bool decode_list(CORBA::DataDecoder &dc, std::vector<T *> &v)
{
    CORBA::ULong n;
    // seq_begin refuses a count beyond the unread octets, and every item
    // takes at least eight of them, so the loop is bounded by the data.
    if (!dc.seq_begin(n))
        return false;
    for (CORBA::ULong i = 0; i < n; ++i) {
        T *t = T::decode(dc);
        if (!t)
            return false;
        // Pushed as soon as it is decoded, so that a later failure still finds it in v and the
        // caller's cleanup frees it.
        v.push_back(t);
    }
    // Items that compare equal keep their order from the input, but the list as a whole may be
    // reordered. An IOR whose profiles arrived as tags 5, 1 is held, and encoded again, as 1, 5.
    std::stable_sort(v.begin(), v.end(), ptr_less<T>);
    return dc.seq_end();
}

// Item by item, then the shorter list first.
template <class T> CORBA::Long list_compare(const std::vector<T *> &a, const std::vector<T *> &b)
{
    // A list that is a prefix of the other sorts before it: {a} comes before {a, b}. Both lists
    // must be sorted for the result to be independent of the order of insertion.
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        CORBA::Long c = a[i]->compare(*b[i]);
        if (c)
            return c;
    }
    return sign_cmp(a.size(), b.size());
}

}  // namespace

namespace CORBA {

// ------------------------------------------------------------ components

Component::~Component() {}

ComponentDecoder::~ComponentDecoder() {}

typedef DOVA::Registry<ComponentDecoder> ComponentDecoders;

// d is called through its pointer on later decodes, so it has to stay alive until
// unregister_decoder has been called for it.
void Component::register_decoder(ComponentDecoder *d)
{
    ComponentDecoders::instance().add(d);
}

void Component::unregister_decoder(ComponentDecoder *d)
{
    ComponentDecoders::instance().remove(d);
}

// Runs inside the encapsulation opened by decode_tagged, with len counting the octets after the
// byte-order octet. A tag that no registered decoder claims still yields a component, which keeps
// the raw octets so that it can be encoded again unchanged. A null result makes decode_tagged
// refuse the item.
Component *Component::decode_body(DataDecoder &dc, ComponentId tag, ULong len)
{
    ComponentDecoder *d = ComponentDecoders::instance().find(
        [&](const ComponentDecoder &x) { return x.has_id(tag); });
    return d ? d->decode(dc, tag, len) : DOVA::UnknownComponent::decode(dc, tag, len);
}

Component *Component::decode(DataDecoder &dc)
{
    return decode_tagged<Component>(dc, decode_body);
}

MultiComponent::MultiComponent(const MultiComponent &o)
{
    clone_all(_comps, o._comps);
}

MultiComponent &MultiComponent::operator=(const MultiComponent &o)
{
    // Without this test, self-assignment would delete the components and then copy from the
    // emptied list.
    if (this != &o) {
        free();
        clone_all(_comps, o._comps);
    }
    return *this;
}

MultiComponent::~MultiComponent()
{
    free();
}

void MultiComponent::free()
{
    delete_all(_comps);
}

// Takes ownership of c: the destructor, decode and assignment delete it. The component must not be
// altered in a way that changes its order while it is in the list, because the next insertion
// searches a list it assumes is sorted.
void MultiComponent::add_component(Component *c)
{
    // After every component that is not greater: equals keep their order.
    _comps.insert(std::upper_bound(_comps.begin(), _comps.end(), c, ptr_less<Component>), c);
}

// Looks for this very object, not an equal one, and does nothing if it is not in the list. The
// component is taken out but not deleted, so ownership returns to the caller.
void MultiComponent::del_component(Component *c)
{
    auto i = std::find(_comps.begin(), _comps.end(), c);
    if (i != _comps.end())
        _comps.erase(i);
}

// With several components of one tag this gives the first in sort order. The list keeps ownership
// of the result.
Component *MultiComponent::component(Component::ComponentId tag) const
{
    for (Component *c : _comps) {
        if (c->id() == tag)
            return c;
    }
    return nullptr;
}

void MultiComponent::encode(DataEncoder &ec) const
{
    encode_list(ec, _comps, &Component::id);
}

// Replaces the current components, and does so even on failure, which leaves the list empty rather
// than half filled. Pointers obtained earlier from component are invalid after either outcome.
Boolean MultiComponent::decode(DataDecoder &dc)
{
    free();
    if (!decode_list(dc, _comps)) {
        free();
        return FALSE;
    }
    return TRUE;
}

Long MultiComponent::compare(const MultiComponent &o) const
{
    return list_compare(_comps, o._comps);
}

void MultiComponent::print(std::ostream &o) const
{
    if (_comps.empty())
        return;
    o << " Components:  ";
    // The first component continues the label's line. The others are indented by 14 blanks, the
    // width of " Components:  ", to line up under it.
    for (size_t i = 0; i < _comps.size(); ++i) {
        if (i)
            o << "              ";
        _comps[i]->print(o);
    }
}

// -------------------------------------------------------------- profiles

IORProfile::~IORProfile() {}

IORProfileDecoder::~IORProfileDecoder() {}

typedef DOVA::Registry<IORProfileDecoder> IORProfileDecoders;

void IORProfile::register_decoder(IORProfileDecoder *d)
{
    IORProfileDecoders::instance().add(d);
}

void IORProfile::unregister_decoder(IORProfileDecoder *d)
{
    IORProfileDecoders::instance().remove(d);
}

// The counterpart of Component::decode_body, with a registry of its own: profile ids and component
// tags are separate number spaces, so one number may stand in both. An id without a decoder
// becomes an UnknownProfile.
IORProfile *IORProfile::decode_body(DataDecoder &dc, ProfileId id, ULong len)
{
    IORProfileDecoder *d = IORProfileDecoders::instance().find(
        [&](const IORProfileDecoder &x) { return x.has_id(id); });
    return d ? d->decode(dc, id, len) : DOVA::UnknownProfile::decode(dc, id, len);
}

IORProfile *IORProfile::decode(DataDecoder &dc)
{
    return decode_tagged<IORProfile>(dc, decode_body);
}

// ------------------------------------------------------------------- IOR

IOR::IOR() : _active(nullptr), _active_idx(0), _addr_disp(0) {}

// The IOR takes ownership of the profiles passed in, though not of the vector. They may come in
// any order, as add_profile puts each in its sorted place. A null repoid is stored as an empty
// string.
IOR::IOR(const char *repoid, const ProfileVec &profiles)
    : _oid(repoid ? repoid : ""), _active(nullptr), _active_idx(0), _addr_disp(0)
{
    for (IORProfile *p : profiles)
        add_profile(p);
}

// A failed decode has already freed the profiles it read. That matters here, since the destructor
// does not run for an object whose constructor throws.
IOR::IOR(DataDecoder &dc) : _active(nullptr), _active_idx(0), _addr_disp(0)
{
    if (!decode(dc))
        dc.refusal().raise(COMPLETED_NO, "object reference");
}

IOR::IOR(const char *text) : _active(nullptr), _active_idx(0), _addr_disp(0)
{
    if (!from_string(text))
        throw BAD_PARAM(DOVA::Minor::Unspecified, COMPLETED_NO);
}

// The copy starts without an active profile, because the source's _active points at a profile
// owned by the source, not at the clone.
IOR::IOR(const IOR &o)
    : _oid(o._oid), _active(nullptr), _active_idx(0), _addr_disp(0)
{
    clone_all(_tags, o._tags);  // already sorted
}

IOR &IOR::operator=(const IOR &o)
{
    if (this != &o) {
        free();
        _oid = o._oid;
        clone_all(_tags, o._tags);
    }
    return *this;
}

IOR::~IOR()
{
    free();
}

void IOR::clear()
{
    free();
    _oid.clear();
}

// Drops the profiles together with all that refers to them: the active pointer would dangle
// otherwise. The repository id is left alone; clear empties that as well.
void IOR::free()
{
    delete_all(_tags);
    _active = nullptr;
    _active_idx = 0;
    _addr_disp = 0;
    profiles_changed();
}

// To be called by whatever alters the profile list or the keys in it. The route and adapter
// settings are reset with null arguments, and _changes grows by one, so a holder of an older count
// can tell that something changed.
void IOR::profiles_changed()
{
    route(nullptr, 0, nullptr);
    adapter(nullptr, 0, nullptr);
    ++_changes;
}

// Walks the profiles in sort order. Passing the previous result as prev continues after it: a prev
// at position 0 starts the search at 1. A prev that is no longer in the list ends the walk with
// null rather than starting again. Unless find_unreachable is set, unreachable profiles are passed
// over.
IORProfile *IOR::profile(IORProfile::ProfileId id, Boolean find_unreachable,
                         IORProfile *prev) const
{
    size_t i = 0;
    if (prev) {
        auto at = std::find(_tags.begin(), _tags.end(), prev);
        if (at == _tags.end())
            return nullptr;
        i = (at - _tags.begin()) + 1;
    }
    for (; i < _tags.size(); ++i) {
        IORProfile *p = _tags[i];
        if ((id == IORProfile::TAG_ANY || p->id() == id) &&
            (find_unreachable || p->reachable()))
            return p;
    }
    return nullptr;
}

// The same walk as profile, but the place is kept by an address pointer. It must be the pointer
// returned by the last call; an equal address held elsewhere is not found and ends the walk.
const Address *IOR::addr(IORProfile::ProfileId id, Boolean find_unreachable,
                         const Address *prev) const
{
    size_t i = 0;
    if (prev) {
        for (; i < _tags.size(); ++i) {
            if (_tags[i]->addr() == prev)
                break;
        }
        if (i == _tags.size())
            return nullptr;
        ++i;
    }
    for (; i < _tags.size(); ++i) {
        IORProfile *p = _tags[i];
        // Profiles without an address cannot serve as a step of the walk.
        if ((id == IORProfile::TAG_ANY || p->id() == id) &&
            (find_unreachable || p->reachable()) && p->addr())
            return p->addr();
    }
    return nullptr;
}

IORProfile *IOR::active_profile(ULong *idx) const
{
    // idx is left untouched when there is no active profile, so the caller must look at the
    // returned pointer before using it.
    if (_active && idx)
        *idx = _active_idx;
    return _active;
}

void IOR::active_profile(IORProfile *p)
{
    // The route is reset even if p is already the active profile or is null.
    route(nullptr, 0, nullptr);
    if (!p) {
        _active = nullptr;
        _active_idx = 0;
        return;
    }
    auto at = std::find(_tags.begin(), _tags.end(), p);
    // Only a profile owned by this IOR may become active, as _active is a plain pointer into the
    // list and lives no longer than its profile.
    if (at == _tags.end())
        dova_assert(__FILE__, __LINE__);
    _active = p;
    _active_idx = ULong(at - _tags.begin());
}

void IOR::objectkey(const Octet *key, Long len)
{
    for (IORProfile *p : _tags)
        p->objectkey(key, len);
    profiles_changed();
    // New keys can change the order among profiles of one id.
    std::stable_sort(_tags.begin(), _tags.end(), ptr_less<IORProfile>);
    // The sort moves pointers, not profiles, so _active still names the same object but its
    // position may differ. With the active profile at 0 and its new key making it sort second, the
    // index becomes 1.
    if (_active)
        _active_idx = ULong(std::find(_tags.begin(), _tags.end(), _active) - _tags.begin());
}

// Answers with the key of the first profile in sort order. Null means there is no key; an empty
// key comes back as a non-null pointer with len 0. The octets belong to the profile, so a change
// of its key or of the profile list can invalidate the pointer.
const Octet *IOR::objectkey(Long &len) const
{
    len = 0;
    const Octet *key = _tags.empty() ? nullptr : _tags[0]->objectkey(len);
    if (!key || len < 0) {
        len = 0;
        return nullptr;
    }
    return key;
}

// Takes ownership of p, which goes after any profile that compares equal to it.
void IOR::add_profile(IORProfile *p)
{
    profiles_changed();
    _tags.insert(std::upper_bound(_tags.begin(), _tags.end(), p, ptr_less<IORProfile>), p);
}

// Matches by pointer and does not delete: the caller owns p again afterwards. If p was active, the
// IOR is left without an active profile.
void IOR::del_profile(IORProfile *p)
{
    auto at = std::find(_tags.begin(), _tags.end(), p);
    if (at == _tags.end())
        return;
    _tags.erase(at);
    profiles_changed();
    if (_active == p) {
        _active = nullptr;
        _active_idx = 0;
    }
}

void IOR::encode(DataEncoder &ec) const
{
    ec.struct_begin();
    ec.put_string_raw(_oid);
    // Uses encode_id rather than id, so a profile can be written under another tag than the one it
    // is found and sorted by.
    encode_list(ec, _tags, &IORProfile::encode_id);
    ec.struct_end();
}

Boolean IOR::decode(DataDecoder &dc)
{
    free();
    if (!dc.struct_begin() || !dc.get_string_raw_stl(_oid) || !decode_list(dc, _tags) ||
        !dc.struct_end()) {
        free();
        return FALSE;
    }
    return TRUE;
}

Boolean IOR::from_string(const char *text)
{
    profiles_changed();
    _active = nullptr;
    _active_idx = 0;
    _addr_disp = 0;
    if (!text || strncmp(text, "IOR:", 4) != 0)
        return FALSE;
    size_t len = strlen(text);
    // A valid text has 4 characters of prefix and two per octet, so its length is even. The upper
    // bound keeps the octet count at 0x7fffffff or less, which fits the ULong given to the buffer.
    if (len % 2 != 0 || len - 4 > 0xfffffffeu)
        return FALSE;
    Buffer buf(ULong((len - 4) / 2));
    for (size_t i = 4; i < len; i += 2) {
        // For "4f" this gives hi 4 and lo 15, thus 4 * 16 + 15 = 79. A character that is no hex
        // digit gives a negative value and rejects the text before the held profiles are replaced.
        int hi = dova_hex_value(text[i]), lo = dova_hex_value(text[i + 1]);
        if (hi < 0 || lo < 0)
            return FALSE;
        buf.put(Octet(hi * 16 + lo));
    }
    Octet flag;
    // The first octet tells the byte order, non-zero meaning little endian. It fails for a bare
    // "IOR:", whose buffer is empty. The decoder goes on in the same buffer, so this octet still
    // counts for the alignment of what follows.
    if (!buf.get(flag))
        return FALSE;
    DOVA::CDRDecoder dc(&buf, false, flag ? LittleEndian : BigEndian);
    return decode(dc);
}

std::string IOR::stringify() const
{
    DOVA::CDREncoder ec;
    // The byte-order octet must go in before the IOR, both for from_string to read it first and
    // because it shifts the alignment of the rest. The text thus depends on the encoder's byte
    // order.
    ec.put_octet(ec.byteorder() == LittleEndian ? 1 : 0);
    encode(ec);
    const Buffer *b = ec.buffer();
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(4 + 2 * size_t(b->length()));
    s = "IOR:";
    const Octet *p = b->data();
    for (ULong i = 0; i < b->length(); ++i) {
        // High half first: the octet 0x4f becomes "4f". from_string joins the halves in the same
        // order.
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// The repository id takes no part: two IORs with equal profiles compare equal even if their type
// ids differ.
Long IOR::compare(const IOR &o) const
{
    return list_compare(_tags, o._tags);
}

// Like compare, but as if the unreachable profiles were not in either list. If this IOR has an
// unreachable profile followed by X, and the other just Y, then X is compared with Y. The side
// that runs out first is the lesser, and two IORs without any reachable profile are equal.
Long IOR::compare_reachable(const IOR &o) const
{
    size_t i = 0, j = 0;
    for (;;) {
        while (i < _tags.size() && !_tags[i]->reachable())
            ++i;
        while (j < o._tags.size() && !o._tags[j]->reachable())
            ++j;
        if (i == _tags.size())
            return j == o._tags.size() ? 0 : -1;
        if (j == o._tags.size())
            return 1;
        Long c = _tags[i]->compare(*o._tags[j]);
        if (c)
            return c;
        ++i;
        ++j;
    }
}

void IOR::print(std::ostream &o) const
{
    o << "    Repo Id:  " << (_oid.empty() ? "(unknown)" : _oid.c_str()) << std::endl
      << std::endl;
    for (IORProfile *p : _tags) {
        p->print(o);
        Long len = 0;
        const Octet *key = p->objectkey(len);
        if (key) {
            o << "        Key:  ";
            if (len <= 0)
                o << "(empty)";
            // Rows of 16 octets; rows after the first are indented to stand under the first octet
            // behind the label.
            for (Long i = 0; i < len; i += 16) {
                if (i)
                    o << "              ";
                hex_line(o, key + i, size_t(std::min<Long>(16, len - i)), 16);
            }
            // Ends the line of "(empty)" when len is 0. hex_line has already ended its own line,
            // so a key of 16 or 32 octets gets a blank line here, while one of 20 does not.
            if (len % 16 == 0)
                o << std::endl;
        }
        o << std::endl;
    }
}

// The coders' IOR operations are the IOR's own encoding.
void DataEncoder::put_ior(const IOR &ior) { ior.encode(*this); }
bool DataDecoder::get_ior(IOR &ior) { return ior.decode(*this); }

}  // namespace CORBA

namespace DOVA {

// ----------------------------------------------------------------- IIOP

IIOPProfile::IIOPProfile(const CORBA::Octet *key, CORBA::Long keylen,
                         const InetAddress &addr, const CORBA::MultiComponent &comps,
                         CORBA::UShort version, ProfileId id)
    : _key(key, key + (key && keylen > 0 ? keylen : 0)), _addr(addr), _comps(comps),
      _id(id), _version(version)
{
    // Components travel only from 1.1 on; don't lose them.
    if (_version <= 0x0100 && _comps.size() > 0)
        _version = 0x0101;
}

IIOPProfile::IIOPProfile(const IIOPProfile &o)
    : CORBA::IORProfile(), _key(o._key), _addr(o._addr), _comps(o._comps), _id(o._id),
      _version(o._version)
{
}

IIOPProfile &IIOPProfile::operator=(const IIOPProfile &o)
{
    if (this != &o) {
        _key = o._key;
        _addr = o._addr;
        _comps = o._comps;
        _id = o._id;
        _version = o._version;
    }
    return *this;
}

IIOPProfile::~IIOPProfile() {}

void IIOPProfile::encode(CORBA::DataEncoder &ec) const
{
    ec.struct_begin();
    ec.struct_begin();
    // The version is held as one number, major in the high octet: 0x0102 is written as the octets
    // 1 and 2. This also makes versions comparable as plain integers.
    ec.put_octet(CORBA::Octet(_version >> 8));
    ec.put_octet(CORBA::Octet(_version & 0xff));
    ec.struct_end();
    // A profile read from a peer may name no host at all; write it back as
    // it came rather than stopping.
    if (_addr.has_host_or_ip())
        ec.put_string_raw(_addr.host());
    else
        ec.put_string_raw("");
    ec.put_ushort(_addr.port());
    ec.seq_begin(CORBA::ULong(_key.size()));
    if (!_key.empty())
        ec.put_octets(_key.data(), CORBA::ULong(_key.size()));
    ec.seq_end();
    // The reader's rule: no components only for major 0 or 1, minor 0.
    // (Every version the constructor leaves with components qualifies.)
    if (!((_version >> 8) < 2 && (_version & 0xff) == 0))
        _comps.encode(ec);
    ec.struct_end();
}

// The pointer leads into _key and holds until the key is next replaced. It is not null for an
// empty key, so IOR::objectkey does not take that for "no key".
const CORBA::Octet *IIOPProfile::objectkey(CORBA::Long &len) const
{
    len = CORBA::Long(_key.size());
    return _key.empty() ? empty_key : _key.data();
}

// A null key or a length of zero or less empties the key. The key is the first thing compare looks
// at within a tag, so a profile already in an IOR should get its new key through IOR::objectkey,
// which sorts the list again.
void IIOPProfile::objectkey(const CORBA::Octet *key, CORBA::Long len)
{
    _key.assign(key, key + (key && len > 0 ? len : 0));
}

void IIOPProfile::print(std::ostream &o) const
{
    unsigned major = _version >> 8, minor = _version & 0xff;
    o << "IIOP Profile" << std::endl;
    o << "    Version:  " << major << "." << minor << std::endl;
    o << "    Address:  " << _addr.stringify() << std::endl;
    o << "   Location:  corbaloc::";
    // A corbaloc address without a version means 1.0, so only other versions are spelled out.
    if (_version != 0x0100)
        o << major << "." << minor << "@";
    o << (_addr.has_host_or_ip() ? _addr.host() : std::string("(oops)")) << ":"
      << _addr.port();
    if (!_key.empty()) {
        char *k = dova_url_encode(_key.data(), CORBA::ULong(_key.size()));
        o << "/" << k;
        CORBA::string_free(k);
    }
    o << std::endl;
    _comps.print(o);
}

CORBA::IORProfile *IIOPProfile::clone() const
{
    return new IIOPProfile(*this);
}

// Within one tag and class the order is key, version, address, components. Everything encode
// writes takes part, so equal profiles are interchangeable in an IOR.
CORBA::Long IIOPProfile::compare(const CORBA::IORProfile &other) const
{
    CORBA::Long order;
    const IIOPProfile *o = same_kind(*this, _id, other, order);
    if (!o)
        return order;
    if (CORBA::Long c = key_cmp(_key, o->_key))
        return c;
    if (_version != o->_version)
        return CORBA::Long(_version) - CORBA::Long(o->_version);
    if (CORBA::Long c = _addr.compare(o->_addr))
        return c;
    return _comps.compare(o->_comps);
}

SingleIdProfileDecoder::SingleIdProfileDecoder(CORBA::IORProfile::ProfileId id) : _id(id)
{
    // Registration lasts exactly as long as the object: the destructor takes the pointer out
    // again, so lookups do not reach a destroyed decoder.
    CORBA::IORProfile::register_decoder(this);
}

SingleIdProfileDecoder::~SingleIdProfileDecoder()
{
    CORBA::IORProfile::unregister_decoder(this);
}

IIOPProfileDecoder::IIOPProfileDecoder(CORBA::IORProfile::ProfileId id,
                                       InetAddress::Family fam)
    : SingleIdProfileDecoder(id), _family(fam)
{
}

IIOPProfileDecoder::~IIOPProfileDecoder() {}

CORBA::IORProfile *IIOPProfileDecoder::decode(CORBA::DataDecoder &dc,
                                              CORBA::IORProfile::ProfileId id,
                                              CORBA::ULong len) const
{
    CORBA::Buffer *b = dc.buffer();
    if (len > b->length()) {
        dc.refuse(DOVA::Minor::CdrLengthPastInput, "IIOP profile longer than the input left");
        return nullptr;
    }
    // Kept because the reads below are checked against the whole input, not against this body. The
    // position has to be compared with end before the key length can be judged.
    CORBA::ULong end = b->rpos() + len;
    CORBA::Octet major, minor;
    std::string host;
    CORBA::UShort port;
    CORBA::ULong keylen;
    if (!dc.struct_begin() || !dc.struct_begin() || !dc.get_octet(major) ||
        !dc.get_octet(minor) || !dc.struct_end() || !dc.get_string_raw_stl(host) ||
        !dc.get_ushort(port) || !dc.seq_begin(keylen))
        return nullptr;
    // The key lies inside this profile's body.
    if (b->rpos() > end || keylen > end - b->rpos()) {
        dc.refuse(DOVA::Minor::IORBadProfile, "IIOP profile whose object key runs past its body");
        return nullptr;
    }
    std::vector<CORBA::Octet> key(b->data(), b->data() + keylen);
    if (!b->rseek_rel(CORBA::Long(keylen)) || !dc.seq_end())
        return nullptr;
    CORBA::MultiComponent comps;
    // Version 1.0 ends with the key, while 1.1 and 1.2 go on with a component list. The condition
    // must stay the same as in encode, or profiles would not survive being read and written again.
    if (!(major < 2 && minor == 0) && !comps.decode(dc))
        return nullptr;
    if (!dc.struct_end())
        return nullptr;
    // Major 1 and minor 2 join to 0x0102. The constructor copies the key, so the local vector may
    // go away.
    return new IIOPProfile(key.data(), CORBA::Long(keylen),
                           InetAddress(host.c_str(), port, _family), comps,
                           CORBA::UShort((major << 8) | minor), id);
}

// ---------------------------------------------------------------- local

LocalProfile::LocalProfile(const CORBA::Octet *key, CORBA::Long keylen, ProfileId id,
                           const char *host, CORBA::Long pid)
    : _host(host ? host : ""), _own_host(!host),
      _pid(pid < 0 ? CORBA::Long(::getpid()) : pid),
      _key(key, key + (key && keylen > 0 ? keylen : 0)), _id(id)
{
}

LocalProfile::LocalProfile(const LocalProfile &o)
    : CORBA::IORProfile(), _host(o._host), _own_host(o._own_host), _pid(o._pid), _key(o._key),
      _id(o._id)
{
}

LocalProfile &LocalProfile::operator=(const LocalProfile &o)
{
    if (this != &o) {
        _host = o._host;
        _own_host = o._own_host;
        _pid = o._pid;
        _key = o._key;
        _id = o._id;
    }
    return *this;
}

LocalProfile::~LocalProfile() {}

// Looks the own name up on first use only. The method is const but fills in _host and clears
// _own_host, after which the profile is like one built with an explicit name. A copy made before
// that carries the flag and does its own lookup.
const std::string &LocalProfile::host() const
{
    if (_own_host) {
        _host = InetAddress::hostname();
        _own_host = false;
    }
    return _host;
}

void LocalProfile::encode(CORBA::DataEncoder &ec) const
{
    ec.struct_begin();
    // Goes through host() and not _host, which is still empty for an own-host profile whose name
    // has not been asked for.
    ec.put_string_raw(host());
    ec.put_long(_pid);
    ec.seq_begin(CORBA::ULong(_key.size()));
    if (!_key.empty())
        ec.put_octets(_key.data(), CORBA::ULong(_key.size()));
    ec.seq_end();
    ec.struct_end();
}

const CORBA::Octet *LocalProfile::objectkey(CORBA::Long &len) const
{
    len = CORBA::Long(_key.size());
    return _key.empty() ? empty_key : _key.data();
}

void LocalProfile::objectkey(const CORBA::Octet *key, CORBA::Long len)
{
    _key.assign(key, key + (key && len > 0 ? len : 0));
}

void LocalProfile::print(std::ostream &o) const
{
    o << "Local Profile" << std::endl;
}

CORBA::IORProfile *LocalProfile::clone() const
{
    return new LocalProfile(*this);
}

// The process id and key come first because they are cheap. The host is left to the end, since
// host() may have to look the name up.
CORBA::Long LocalProfile::compare(const CORBA::IORProfile &other) const
{
    CORBA::Long order;
    const LocalProfile *o = same_kind(*this, _id, other, order);
    if (!o)
        return order;
    if (_pid != o->_pid)
        return sign_cmp(_pid, o->_pid);
    if (CORBA::Long c = key_cmp(_key, o->_key))
        return c;
    // Two profiles of the own host are equal without asking its name.
    if (!(_own_host && o->_own_host))
        if (int c = host().compare(o->host()))
            return c < 0 ? -1 : 1;
    return _addr.compare(o->_addr);
}

LocalProfileDecoder::LocalProfileDecoder(CORBA::IORProfile::ProfileId id)
    : SingleIdProfileDecoder(id)
{
}

LocalProfileDecoder::~LocalProfileDecoder() {}

CORBA::IORProfile *LocalProfileDecoder::decode(CORBA::DataDecoder &dc,
                                               CORBA::IORProfile::ProfileId id,
                                               CORBA::ULong len) const
{
    CORBA::Buffer *b = dc.buffer();
    if (len > b->length())
        return nullptr;
    // The same bound as in IIOPProfileDecoder::decode. The null returns here need no refusal of
    // their own, because decode_tagged records one for a null body.
    CORBA::ULong end = b->rpos() + len;
    std::string host;
    CORBA::Long pid;
    CORBA::ULong keylen;
    if (!dc.struct_begin() || !dc.get_string_raw_stl(host) || !dc.get_long(pid) ||
        !dc.seq_begin(keylen))
        return nullptr;
    if (b->rpos() > end || keylen > end - b->rpos())
        return nullptr;
    // The key is copied from the current read position, so the profile must be built before the
    // seek moves past it. From here on a failure has to delete it.
    LocalProfile *p = new LocalProfile(b->data(), CORBA::Long(keylen), id, host.c_str(), pid);
    if (!b->rseek_rel(CORBA::Long(keylen)) || !dc.seq_end() || !dc.struct_end()) {
        delete p;
        return nullptr;
    }
    return p;
}

// -------------------------------------------------------------- unknown

UnknownProfile::UnknownProfile(ProfileId id) : _id(id), _octets(1, 0) {}

// encaps must begin with the byte-order octet, as take_raw delivers it, since encode writes it in
// place of the encoder's own.
UnknownProfile::UnknownProfile(ProfileId id, const std::vector<CORBA::Octet> &encaps)
    : _id(id), _octets(encaps)
{
}

UnknownProfile::UnknownProfile(const UnknownProfile &o)
    : CORBA::IORProfile(), _id(o._id), _octets(o._octets)
{
}

UnknownProfile &UnknownProfile::operator=(const UnknownProfile &o)
{
    _id = o._id;
    _octets = o._octets;
    return *this;
}

UnknownProfile::~UnknownProfile() {}

UnknownProfile *UnknownProfile::decode(CORBA::DataDecoder &dc, ProfileId id,
                                       CORBA::ULong len)
{
    std::vector<CORBA::Octet> raw;
    // The body is kept undecoded, so the limit on opaque bodies is the only bound on its size
    // besides the input itself.
    if (!take_raw(dc, len, DOVA::limits().opaque_body, raw))
        return nullptr;
    return new UnknownProfile(id, raw);
}

void UnknownProfile::encode(CORBA::DataEncoder &ec) const
{
    // Must be called right after encaps_begin, as encode_list does, because put_raw steps back
    // over the octet that call wrote.
    put_raw(ec, _octets);
}

void UnknownProfile::print(std::ostream &o) const
{
    o << "Unknown Profile" << std::endl;
    o << " Profile Id:  " << _id << std::endl;
    if (_id != TAG_MULTIPLE_COMPONENTS)
        return;
    o << " Components:  ";
    // Walk the component list of the held encapsulation for its tags;
    // alignment counts from its byte-order octet.
    CORBA::Buffer aligned;
    if (!_octets.empty())
        aligned.put(_octets.data(), CORBA::ULong(_octets.size()));
    // Moves past the byte-order octet but leaves it in the buffer: the count is aligned from the
    // buffer's start and so is read at offset 4.
    aligned.rseek_beg(_octets.empty() ? 0 : 1);
    CDRDecoder adc(&aligned, false,
                   !_octets.empty() && _octets[0] ? CORBA::LittleEndian : CORBA::BigEndian);
    CORBA::ULong n = 0;
    int col = 16;
    bool first = true;
    bool bad = !adc.get_ulong(n);
    // n comes from the data and is not checked by itself, but each turn reads at least the eight
    // octets of a tag and a length or ends the loop, so a huge count stops when the octets run
    // out.
    for (CORBA::ULong i = 0; !bad && i < n; ++i) {
        CORBA::ULong tag, len;
        if (!adc.get_ulong(tag) || !adc.get_ulong(len) || len > aligned.length()) {
            bad = true;
            break;
        }
        // Only the tags are shown, so the component's body is skipped. The next get_ulong aligns
        // itself again if the body's length was no multiple of four.
        aligned.rseek_rel(CORBA::Long(len));
        std::string t = std::to_string(tag);
        int need = int(t.size()) + (first ? 0 : 1);
        // Keeps rows below 80 columns. At column 76, tag 12 needs a blank and two digits, giving
        // 79, and stays; tag 123 would give 80 and starts a new row. The first tag of a row is
        // exempt, so each row gets at least one. need is recomputed because the blank is dropped
        // there.
        if (!first && col + need >= 80) {
            o << std::endl << "              ";
            col = 16;
            first = true;
            need = int(t.size());
        }
        if (!first)
            o << " ";
        o << t;
        col += need;
        first = false;
    }
    if (bad) {
        o << std::endl << "bad component data" << std::endl;
        return;
    }
    o << std::endl;
}

CORBA::IORProfile *UnknownProfile::clone() const
{
    return new UnknownProfile(*this);
}

CORBA::Long UnknownProfile::compare(const CORBA::IORProfile &other) const
{
    CORBA::Long order;
    const UnknownProfile *o = same_kind(*this, _id, other, order);
    if (!o)
        return order;
    // Compares the raw octets with the byte-order octet included, so the same content encoded in
    // the two byte orders counts as different.
    return DOVA::dova_vec_compare(_octets, o->_octets);
}

// ------------------------------------------------------ multi-component

MultiCompProfile::MultiCompProfile(const CORBA::MultiComponent &comps, ProfileId id)
    : _comps(comps), _id(id)
{
}

MultiCompProfile::MultiCompProfile(const MultiCompProfile &o)
    : CORBA::IORProfile(), _comps(o._comps), _id(o._id)
{
}

MultiCompProfile &MultiCompProfile::operator=(const MultiCompProfile &o)
{
    if (this != &o) {
        _comps = o._comps;
        _id = o._id;
    }
    return *this;
}

MultiCompProfile::~MultiCompProfile() {}

void MultiCompProfile::encode(CORBA::DataEncoder &ec) const
{
    // The body is the component sequence alone, with no struct around it, and
    // MultiCompProfileDecoder::decode reads exactly that.
    _comps.encode(ec);
}

const CORBA::Address *MultiCompProfile::addr() const
{
    // It names no end point.  IOR walks over every profile may land here
    // with an IOR read from a peer, so answer "none" rather than stop.
    return nullptr;
}

// This profile carries no key, yet the answer is an empty key and not null, so IOR::print shows
// "(empty)" for it.
const CORBA::Octet *MultiCompProfile::objectkey(CORBA::Long &len) const
{
    len = 0;
    return empty_key;
}

void MultiCompProfile::print(std::ostream &o) const
{
    o << "Multiple Components Profile" << std::endl;
    _comps.print(o);
}

CORBA::IORProfile *MultiCompProfile::clone() const
{
    return new MultiCompProfile(*this);
}

CORBA::Long MultiCompProfile::compare(const CORBA::IORProfile &other) const
{
    CORBA::Long order;
    const MultiCompProfile *o = same_kind(*this, _id, other, order);
    if (!o)
        return order;
    return _comps.compare(o->_comps);
}

MultiCompProfileDecoder::MultiCompProfileDecoder(CORBA::IORProfile::ProfileId id)
    : SingleIdProfileDecoder(id)
{
}

MultiCompProfileDecoder::~MultiCompProfileDecoder() {}

// The length is not needed: decode_tagged checks afterwards that the list ended inside the
// encapsulation and skips what is left.
CORBA::IORProfile *MultiCompProfileDecoder::decode(CORBA::DataDecoder &dc,
                                                   CORBA::IORProfile::ProfileId id,
                                                   CORBA::ULong) const
{
    CORBA::MultiComponent comps;
    if (!comps.decode(dc))
        return nullptr;
    return new MultiCompProfile(comps, id);
}

// ---------------------------------------------------- unknown component

UnknownComponent::UnknownComponent(ComponentId tag, const CORBA::Octet *octets,
                                   CORBA::ULong len)
    : _tag(tag)
{
    // Null octets stand for an empty big-endian body, held as its byte-order octet alone. Non-null
    // octets with len 0 are something else: the vector stays empty and is encoded as an
    // encapsulation of length 0.
    if (octets)
        _octets.assign(octets, octets + len);
    else
        _octets.assign(1, 0);
}

UnknownComponent::UnknownComponent(const UnknownComponent &o)
    : CORBA::Component(), _tag(o._tag), _octets(o._octets)
{
}

UnknownComponent &UnknownComponent::operator=(const UnknownComponent &o)
{
    _tag = o._tag;
    _octets = o._octets;
    return *this;
}

UnknownComponent::~UnknownComponent() {}

UnknownComponent *UnknownComponent::decode(CORBA::DataDecoder &dc, ComponentId tag,
                                           CORBA::ULong len)
{
    std::vector<CORBA::Octet> raw;
    if (!take_raw(dc, len, DOVA::limits().opaque_body, raw))
        return nullptr;
    // An empty vector would mean "the single octet 0" to the constructor.
    UnknownComponent *c = new UnknownComponent(tag);
    c->_octets.swap(raw);
    return c;
}

void UnknownComponent::encode(CORBA::DataEncoder &ec) const
{
    put_raw(ec, _octets);
}

void UnknownComponent::print(std::ostream &o) const
{
    o << "Unknown Component" << std::endl;
    o << "              Tag Id:  " << _tag << std::endl;
    o << "                 Tag:  ";
    // With no octets the loop below prints nothing, so the label's line has to be ended here.
    if (_octets.empty())
        o << std::endl;
    for (size_t i = 0; i < _octets.size(); i += 8) {
        if (i)
            o << "                       ";
        hex_line(o, _octets.data() + i, std::min<size_t>(8, _octets.size() - i), 8);
    }
}

CORBA::Component *UnknownComponent::clone() const
{
    return new UnknownComponent(*this);
}

CORBA::Long UnknownComponent::compare(const CORBA::Component &other) const
{
    CORBA::Long order;
    const UnknownComponent *o = same_kind(*this, _tag, other, order);
    if (!o)
        return order;
    // As for UnknownProfile, a raw comparison. It is enough to keep the component lists sorted,
    // though the same content in another byte order is a different component.
    return DOVA::dova_vec_compare(_octets, o->_octets);
}

// The library's profile decoders, registered at load in this order.  An
// early priority lets other units' static initialisers read IORs.
static LocalProfileDecoder local_profile_decoder __attribute__((init_priority(1000)));
// One decoder class serves both this tag and the UDP one below. They differ only in the tag they
// answer to and the socket family given to the decoded address.
static IIOPProfileDecoder iiop_profile_decoder __attribute__((init_priority(1000)))(
    CORBA::IORProfile::TAG_INTERNET_IOP, InetAddress::STREAM);
static IIOPProfileDecoder udp_profile_decoder __attribute__((init_priority(1000)))(
    CORBA::IORProfile::TAG_UDP_IOP, InetAddress::DGRAM);
static MultiCompProfileDecoder multi_comp_profile_decoder __attribute__((init_priority(1000)));

}  // namespace DOVA
