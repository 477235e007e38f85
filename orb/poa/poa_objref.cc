// Object ids, object keys, reference records, the id generators and the
// active object map.
#include "poa_impl.h"

#include <cstring>

#include <dova/ior.h>

namespace DOVAPOA {

namespace {
// The key-only profile the ORB gives the target of an incoming request.
const CORBA::ULong SimpleProfileId = 10000;
}  // namespace

// ------------------------------------------------------------- ObjectId

ObjectId::ObjectId(const PortableServer::ObjectId &id)
{
    // The length is taken from the sequence and not from a terminator, so ids with zero bytes
    // survive whole.
    const CORBA::ULong n = id.length();
    _b.resize(n);
    for (CORBA::ULong i = 0; i < n; ++i)
        _b[i] = char(id[i]);
}

PortableServer::ObjectId *ObjectId::id() const
{
    PortableServer::ObjectId *r = new PortableServer::ObjectId;
    r->length(CORBA::ULong(_b.size()));
    // The cast brings back the unsigned value where char is signed: a byte held as -1 comes out as
    // 255.
    for (size_t i = 0; i < _b.size(); ++i)
        (*r)[CORBA::ULong(i)] = CORBA::Octet(_b[i]);
    return r;
}

// ------------------------------------------------------------------ keys

namespace Key {

namespace {

// The run of backslashes that ends p[0, n) is odd.
bool odd_run_at_end(const char *p, size_t n)
{
    // Backslashes pair up from the left of the run: two are one escaped backslash and leave the
    // next character alone, three leave one over that escapes it. Only an odd count therefore
    // matters.
    size_t bs = 0;
    while (bs < n && p[n - 1 - bs] == '\\')
        ++bs;
    return bs % 2 == 1;
}

}  // namespace

std::string make(const std::string &poa_part, const std::string &oid)
{
    // An id equal to the POA part stands alone only when the POA part has
    // no "/": otherwise the split would take the POA part's own last "/"
    // for the separator.
    if (oid == poa_part && poa_part.find('/') == std::string::npos)
        return poa_part;
    // For the POA part Root/P and the id a/b the result is Root/P/a\/b. The reserve covers the
    // separator, a NUL and four escapes; more escapes just make the string grow.
    std::string k;
    k.reserve(poa_part.size() + 2 + oid.size() + 4);
    k += poa_part;
    // A POA part that ends in an odd run of backslashes would escape the
    // separator.  A NUL, which no POA name holds (so no other key has it
    // there), stands between them; split drops it.
    if (odd_run_at_end(poa_part.data(), poa_part.size()))
        k += '\0';
    k += '/';
    for (char c : oid) {
        if (c == '/' || c == '\\')
            k += '\\';
        k += c;
    }
    return k;
}

// The inverse of make: the last unescaped "/" separates the parts, and the id is then unescaped.
// In Root/P/a\/b the last slash follows one backslash and is skipped, so the parts are Root/P and
// a/b. On false neither output has been changed.
bool split(const CORBA::Octet *key, CORBA::ULong len, std::string &poa_part, std::string &oid)
{
    const char *k = reinterpret_cast<const char *>(key);
    long sep = -1;
    for (long i = long(len) - 1; i >= 1; --i) {
        if (k[i] != '/')
            continue;
        // An even run, zero included, leaves the slash unescaped: in P/a\\/b the two backslashes
        // escape each other, so the slash before b is the separator.
        long bs = 0;
        for (long j = i - 1; j >= 0 && k[j] == '\\'; --j)
            ++bs;
        if (bs % 2 == 0) {
            sep = i;
            break;
        }
    }
    // The loop stops at index 1, so a leading slash counts only when no later separator was found:
    // /x gives an empty POA part and the id x.
    if (sep < 0 && len > 0 && k[0] == '/')
        sep = 0;
    CORBA::ULong plen = sep < 0 ? len : CORBA::ULong(sep);
    // make's NUL after an odd run of backslashes (and nowhere else).
    if (sep > 0 && k[plen - 1] == '\0' && odd_run_at_end(k, plen - 1))
        --plen;
    // Only the POA part is searched: a NUL after the separator belongs to the id and is allowed.
    if (std::memchr(k, 0, plen))
        return false;
    poa_part.assign(k, plen);
    // make leaves the id out when it equals a POA part without a slash, so both outputs get the
    // whole key.
    if (sep < 0) {
        oid.assign(k, len);
        return true;
    }
    oid.clear();
    for (CORBA::ULong i = CORBA::ULong(sep) + 1; i < len; ++i) {
        // The backslash is dropped and the byte after it taken as it is, even another backslash.
        // One that ends the key has nothing to escape and is left out.
        if (k[i] == '\\') {
            if (++i >= len)
                break;
        }
        oid += k[i];
    }
    return true;
}

// len is 0 whenever the result is null, as for a nil object, one without an IOR, or one whose
// profiles carry no key.
const CORBA::Octet *of(CORBA::Object_ptr obj, CORBA::Long &len)
{
    len = 0;
    const CORBA::IOR *ior = obj ? obj->_ior() : nullptr;
    if (!ior)
        return nullptr;
    for (CORBA::ULong i = 0; CORBA::IORProfile *p = ior->get_profile(i); ++i) {
        if (p->id() == CORBA::IORProfile::TAG_MULTIPLE_COMPONENTS)
            continue;
        CORBA::Long n = 0;
        const CORBA::Octet *key = p->objectkey(n);
        if (key && n >= 0) {
            len = n;
            return key;
        }
    }
    return nullptr;
}

}  // namespace Key

// --------------------------------------------------- POAObjectReference

POAObjectReference::POAObjectReference(POA_impl *poa, const std::string &oid,
                                       const char *repoid, PortableServer::ServantBase *serv)
    : _poa(poa), _pending(false), _repoid(repoid ? repoid : ""), _oid(oid), _obj(nullptr),
      _servant(serv)
{
    // A record made from an id needs no decomposing: the POA name comes from the POA itself and
    // _pending starts false. The servant may be null; when given, it is held until clear.
    if (!poa || !repoid)
        ::dova_assert(__FILE__, __LINE__);
    _poa->_ref();
    _poaname = poa->oaid();
    if (_servant)
        _servant->_add_ref();
}

// The members start out null so that the clear inside reset finds nothing to release.
POAObjectReference::POAObjectReference(POA_impl *poa, CORBA::Object_ptr obj)
    : _poa(nullptr), _pending(true), _obj(nullptr), _servant(nullptr)
{
    reset(poa, obj);
}

void POAObjectReference::reset(POA_impl *poa, CORBA::Object_ptr obj)
{
    if (!poa)
        ::dova_assert(__FILE__, __LINE__);
    // The new references are taken before clear drops the old ones: poa and obj may be those this
    // record already holds, perhaps by their last reference.
    poa->_ref();
    CORBA::Object_ptr o = CORBA::Object::_duplicate(obj);
    clear();
    _poa = poa;
    _obj = o;
    _pending = true;
}

void POAObjectReference::clear()
{
    CORBA::release(_obj);
    _obj = nullptr;
    if (_servant)
        _servant->_remove_ref();
    _servant = nullptr;
    CORBA::release(static_cast<CORBA::Object_ptr>(_poa));
    _poa = nullptr;
    // The strings keep their old contents for reuse, and this flag stops them from being read.
    // With no object left, decompose fails until reset gives the record a new one.
    _pending = true;
}

POAObjectReference::POAObjectReference(const POAObjectReference &o)
    : _poa(o._poa), _pending(o._pending), _poaname(o._poaname), _repoid(o._repoid),
      _oid(o._oid), _obj(CORBA::Object::_duplicate(o._obj)), _servant(o._servant)
{
    // The POA is counted without a test, so a record that has been cleared must not be copied.
    _poa->_ref();
    if (_servant)
        _servant->_add_ref();
}

POAObjectReference::~POAObjectReference()
{
    clear();
}

// Parses the key on first need and at most once with success. After a failure _pending stays true,
// so a later call tries again and the fields are not taken as valid.
bool POAObjectReference::decompose()
{
    if (!_pending)
        return true;
    CORBA::Long len = 0;
    const CORBA::Octet *key = Key::of(_obj, len);
    if (!key)
        return false;
    // Straight into the fields: their storage is reused by a recycled record.
    if (!Key::split(key, CORBA::ULong(len), _poaname, _oid.buffer()))
        return false;
    _pending = false;
    const char *r = _obj->_repoid();
    _repoid.assign(r ? r : "");
    return true;
}

bool POAObjectReference::is_legal()
{
    return decompose();
}

// The caller must know that the key is legal, by is_legal or by how the record was made. The
// result refers to the field itself, so a reset changes it.
const ObjectId &POAObjectReference::get_oid()
{
    if (!decompose())
        ::dova_assert(__FILE__, __LINE__);
    return _oid;
}

PortableServer::ObjectId *POAObjectReference::id()
{
    return get_oid().id();
}

const std::string &POAObjectReference::poa_name()
{
    if (!decompose())
        ::dova_assert(__FILE__, __LINE__);
    return _poaname;
}

// A key that does not decompose is in no POA, so this answers false where poa_name would assert.
bool POAObjectReference::in_poa(const std::string &oaid)
{
    return decompose() && _poaname == oaid;
}

// With impl S, the name S/A/B gives the rest A/B, while SX is refused because a "/" must follow
// the prefix. An empty impl matches nothing.
bool POAObjectReference::below_impl(const std::string &impl, std::string &rest)
{
    if (!decompose() || impl.empty() || _poaname.compare(0, impl.size(), impl) != 0)
        return false;
    rest = _poaname.substr(impl.size());
    // A name that is the implementation name alone has nothing below it; the full name is given as
    // the rest.
    if (rest.empty()) {
        rest = _poaname;
        return true;
    }
    if (rest[0] != '/')
        return false;
    rest.erase(0, 1);
    return true;
}

bool POAObjectReference::in_descendant_poa(const std::string &fqn, const std::string &impl)
{
    std::string rest;
    if (!below_impl(impl, rest))
        return false;
    // An empty fqn stands above every POA of the implementation, so passing below_impl is enough.
    if (fqn.empty())
        return true;
    // Strictly below: for fqn A the rest A/B qualifies, but neither A itself nor AB does.
    return rest.size() > fqn.size() && rest.compare(0, fqn.size(), fqn) == 0 &&
           rest[fqn.size()] == '/';
}

std::string POAObjectReference::next_descendant_poa(const std::string &fqn,
                                                    const std::string &impl)
{
    std::string rest;
    if (!in_descendant_poa(fqn, impl) || !below_impl(impl, rest))
        ::dova_assert(__FILE__, __LINE__);
    // Skips fqn and its slash: with fqn A and the rest A/B/C the index starts at 2 and the name
    // read is B.
    size_t i = fqn.empty() ? 0 : fqn.size() + 1;
    std::string name;
    for (; i < rest.size() && rest[i] != '/'; ++i) {
        // An escaped character is part of the name, even a slash: x\/y/z yields x/y. A backslash
        // at the very end is kept as it is.
        if (rest[i] == '\\' && i + 1 < rest.size())
            ++i;
        name += rest[i];
    }
    return name;
}

// Builds the reference when there is none, replaces one that has only a key, and returns any other
// as it is. The record keeps the result, so a caller that wants to hold it must duplicate it, as
// ref does.
CORBA::Object_ptr POAObjectReference::get_ref()
{
    if (!_obj) {
        const std::string key = Key::make(_poaname, _oid.bytes());
        // The key and the type id go into a copy, as the POA's template serves every reference it
        // makes.
        CORBA::IOR *ior = new CORBA::IOR(*_poa->ior_template());
        ior->objectkey(reinterpret_cast<const CORBA::Octet *>(key.data()),
                       CORBA::Long(key.size()));
        ior->objid(_repoid.c_str());
        _obj = new CORBA::Object(ior, _poa->orb());
        _obj->_setup_domains(nullptr);
        // With a servant known, the stub it makes takes the place of the plain object; when it
        // makes none, the plain object stays.
        if (_servant) {
            CORBA::Object_ptr stub = _servant->_make_stub(_poa, _obj);
            if (stub) {
                CORBA::release(_obj);
                _obj = stub;
            }
        }
    } else if (_obj->_ior() && _obj->_ior()->get_profile(0) &&
               _obj->_ior()->get_profile(0)->id() == SimpleProfileId) {
        // A key without address (the target of an incoming request): the
        // up-call sees a reference with this POA's own profiles.
        CORBA::Long len = 0;
        const CORBA::Octet *key = _obj->_ior()->get_profile(0)->objectkey(len);
        CORBA::IOR *ior = new CORBA::IOR(*_poa->ior_template());
        ior->objectkey(key, len);
        ior->objid(_obj->_ior()->objid());
        // Released only now, because the key and the type id for the new IOR were read from the
        // old object.
        CORBA::release(_obj);
        _obj = new CORBA::Object(ior, _poa->orb());
        _obj->_setup_domains(nullptr);
    }
    return _obj;
}

// Duplicates before releasing, so the new object survives even if the old one kept it alive. An id
// and POA name already decomposed stay as they are.
void POAObjectReference::set_ref(CORBA::Object_ptr obj)
{
    if (obj == _obj)
        return;
    CORBA::Object_ptr old = _obj;
    _obj = CORBA::Object::_duplicate(obj);
    CORBA::release(old);
}

// ------------------------------------------------------ id generators

std::string UniqueIdGenerator::new_id()
{
    if (_counter.empty()) {
        _counter = "0";
    } else {
        // Adds one with the carry running to the right: 91, which is nineteen, becomes 02, and 9
        // becomes 01. The string grows by a digit when all were 9, so the counter never wraps
        // around.
        size_t i = 0;
        while (i < _counter.size() && _counter[i] == '9')
            _counter[i++] = '0';
        if (i < _counter.size())
            ++_counter[i];
        else
            _counter += '1';
    }
    return _has_prefix ? _prefix + _counter : _counter;
}

std::string UniqueIdGenerator::state() const
{
    if (_counter.empty() && !_has_prefix)
        return "";
    // The counter 01 with the prefix _ is saved as 01:_, and state(s) restores both, so that
    // numbering goes on where it stopped.
    return _counter + ":" + _prefix;
}

void UniqueIdGenerator::state(const std::string &s)
{
    _counter.clear();
    _prefix.clear();
    _has_prefix = false;
    if (s.empty())
        return;
    // The first colon is the right one even if the prefix contains colons, since the counter holds
    // only digits. Text without a colon fails the assertion.
    const size_t colon = s.find(':');
    if (colon == std::string::npos)
        ::dova_assert(__FILE__, __LINE__);
    _counter = s.substr(0, colon);
    _prefix = s.substr(colon + 1);
    _has_prefix = !_prefix.empty();
}

// ------------------------------------------------------------ ObjectMap

ObjectMap::ObjectRecord::ObjectRecord(POAObjectReference *r, PortableServer::ServantBase *s)
    : por(r), serv(s)
{
    // The record owns por and holds its own servant reference, so the servant lives at least as
    // long as its entry in the map.
    serv->_add_ref();
}

ObjectMap::ObjectRecord::~ObjectRecord()
{
    serv->_remove_ref();
}

ObjectMap::~ObjectMap()
{
    // Unlike clear, this also takes out records with invocations still counted. Each record that
    // pop returns is deleted at once.
    while (!_ids.empty())
        pop();
}

void ObjectMap::clear()
{
    // The ids are collected first because del erases from the map being walked.
    std::vector<ObjectId> idle;
    for (auto &e : _ids) {
        // A busy record stays in both maps with active false, so it can still be found by id and
        // by servant until it is removed.
        if (e.second->invoke_cnt > 0)
            e.second->active = false;
        else
            idle.push_back(e.first);
    }
    for (const ObjectId &id : idle)
        del(id);
}

ObjectMap::ObjectRecord *ObjectMap::add(POAObjectReference *por,
                                        PortableServer::ServantBase *serv)
{
    // The map copies this id as its key. An id may be in the map only once, so the caller checks
    // with exists or find first; por passes to the new record.
    const ObjectId &id = por->get_oid();
    if (_ids.count(id))
        ::dova_assert(__FILE__, __LINE__);
    ObjectRecord *rec = new ObjectRecord(por, serv);
    _ids[id].reset(rec);
    _servants[serv].push_back(rec);
    return rec;
}

std::unique_ptr<ObjectMap::ObjectRecord> ObjectMap::del(const ObjectId &id)
{
    auto it = _ids.find(id);
    if (it == _ids.end())
        ::dova_assert(__FILE__, __LINE__);
    // Moved out before the erase, so that the record is still alive for the servant lookup below
    // and for the caller, who now owns it.
    std::unique_ptr<ObjectRecord> rec = std::move(it->second);
    _ids.erase(it);
    auto s = _servants.find(rec->serv);
    if (s == _servants.end())
        ::dova_assert(__FILE__, __LINE__);
    std::vector<ObjectRecord *> &l = s->second;
    for (size_t i = 0; i < l.size(); ++i) {
        if (l[i] == rec.get()) {
            l.erase(l.begin() + long(i));
            break;
        }
    }
    // An empty list must go, because exists(serv) counts the map's entries and find(serv) expects
    // exactly one record in a list.
    if (l.empty())
        _servants.erase(s);
    return rec;
}

std::unique_ptr<ObjectMap::ObjectRecord> ObjectMap::pop()
{
    if (_ids.empty())
        ::dova_assert(__FILE__, __LINE__);
    // A copy, since the key itself goes away with the entry that del erases.
    const ObjectId id = _ids.begin()->first;
    return del(id);
}

ObjectMap::ObjectRecord *ObjectMap::find(const ObjectId &id) const
{
    auto it = _ids.find(id);
    return it == _ids.end() ? nullptr : it->second.get();
}

// Meant for servants with one id: a servant active under two ids has two records and fails the
// assertion.
ObjectMap::ObjectRecord *ObjectMap::find(PortableServer::ServantBase *serv) const
{
    auto it = _servants.find(serv);
    if (it == _servants.end())
        return nullptr;
    if (it->second.size() != 1)
        ::dova_assert(__FILE__, __LINE__);
    return it->second[0];
}

// Looks up by id alone and does not compare the key's POA part with poa, so the caller must know
// that the reference belongs to this map's POA.
ObjectMap::ObjectRecord *ObjectMap::find(POA_impl *poa, CORBA::Object_ptr obj) const
{
    CORBA::Long len = 0;
    const CORBA::Octet *key = Key::of(obj, len);
    if (!key)
        return nullptr;
    const char *k = reinterpret_cast<const char *>(key);
    // The common key: an id after the last "/" that needs no unescaping.
    long slash = -1;
    for (long i = long(len) - 1; i >= 1; --i) {
        if (k[i] == '/') {
            slash = i;
            break;
        }
    }
    // Root/P/7 is looked up as 7 without building a reference record. A backslash before the slash
    // or in the id, as in Root/P/a\/b, needs the full split below.
    if (slash > 0 && k[slash - 1] != '\\' &&
        !std::memchr(k + slash + 1, '\\', size_t(len - slash - 1)))
        return find(ObjectId(k + slash + 1, CORBA::ULong(len - slash - 1)));
    // A key without any slash is its own id, as in split. One whose only slash comes first falls
    // through to the full split.
    if (slash < 0 && !std::memchr(k, '/', size_t(len)))
        return find(ObjectId(k, CORBA::ULong(len)));
    // This temporary holds poa and obj only until the return; the record found belongs to the map.
    POAObjectReference por(poa, obj);
    if (!por.is_legal())
        return nullptr;
    return find(por.get_oid());
}

}  // namespace DOVAPOA
