// The dynamic invocation interface: named values, their lists, the
// exception and context lists of an operation.
#include <dova/dii.h>

#include <dova/orb_excepts.h>
#include <dova/string.h>

namespace CORBA {

// ------------------------------------------------------------ NamedValue

NamedValue::NamedValue() : _name(nullptr), _flags(0) {}

// Copies the name, so the caller keeps its own string; a null name stays null and does not become
// an empty one.
NamedValue::NamedValue(const char *name, Flags flags)
    : _name(name ? string_dup(name) : nullptr), _flags(flags)
{
}

NamedValue::NamedValue(const char *name, const Any &value, Flags flags)
    : _name(name ? string_dup(name) : nullptr), _value(value), _flags(flags)
{
}

NamedValue::~NamedValue()
{
    string_free(_name);
}

NamedValue &NamedValue::operator=(const NamedValue &nv)
{
    if (this == &nv)
        return *this;
    // Duplicated before the old name is freed, so the item keeps its old name should string_dup
    // throw.
    char *n = nv._name ? string_dup(nv._name) : nullptr;
    string_free(_name);
    _name = n;
    _flags = nv._flags;
    _value = nv._value;
    return *this;
}

// ---------------------------------------------------------------- NVList

NVList::NVList(ULong count)
{
    // Sets aside capacity only: NVList(3) still counts 0 items.
    _vec.reserve(count);
}

NVList::~NVList()
{
    for (size_t i = 0; i < _vec.size(); ++i)
        CORBA::release(_vec[i]);
}

ULong NVList::count() const
{
    _check();
    return ULong(_vec.size());
}

// Takes over the caller's reference without duplicating it. The pointer returned is the same one,
// still owned by the list, so it is not the caller's to release.
NamedValue_ptr NVList::append(NamedValue_ptr nv)
{
    _vec.push_back(nv);
    return nv;
}

NamedValue_ptr NVList::add(Flags flags)
{
    _check();
    return append(new NamedValue("", flags));
}

NamedValue_ptr NVList::add_item(const char *name, Flags flags)
{
    _check();
    return append(new NamedValue(name, flags));
}

NamedValue_ptr NVList::add_value(const char *name, const Any &value, Flags flags)
{
    return append(new NamedValue(name, value, flags));
}

NamedValue_ptr NVList::add_item_consume(char *name, Flags flags)
{
    _check();
    NamedValue_ptr nv = append(new NamedValue(name, flags));
    string_free(name);
    return nv;
}

NamedValue_ptr NVList::add_value_consume(char *name, Any *value, Flags flags)
{
    // A null value gives an item with name and flags alone. The constructor copies both name and
    // *value, which is why the originals can be deleted next.
    NamedValue_ptr nv = append(value ? new NamedValue(name, *value, flags)
                                     : new NamedValue(name, flags));
    delete value;
    string_free(name);
    return nv;
}

NamedValue_ptr NVList::item(ULong i)
{
    _check();
    if (i >= _vec.size())
        throw Bounds();
    return _vec[i];
}

void NVList::remove(ULong i)
{
    _check();
    if (i >= _vec.size())
        throw Bounds();
    // Taken out of the vector before the release, so the list never holds a pointer to a deleted
    // item.
    NamedValue_ptr nv = _vec[i];
    _vec.erase(_vec.begin() + i);
    CORBA::release(nv);
}

// Pairs, in order, the items of both lists whose flags meet mask and assigns src's values to this
// list's; names and flags stay. With mask 1, flags {1,2,1} here and {1,1} in src pair 0 with 0 and
// 2 with 1, giving TRUE. A FALSE found midway leaves the earlier pairs copied.
Boolean NVList::copy(NVList_ptr src, Flags mask)
{
    _check();
    if (!src)
        return FALSE;
    src->_check();
    const size_t nd = _vec.size();
    const size_t ns = src->_vec.size();
    size_t i = 0, j = 0;
    for (;;) {
        while (i < nd && !(_vec[i]->flags() & mask))
            ++i;
        while (j < ns && !(src->_vec[j]->flags() & mask))
            ++j;
        if (i >= nd || j >= ns)
            return i >= nd && j >= ns;
        // With several mask bits the two may match by different ones: mask 3 with flags 1 and 2
        // ends here.
        if ((_vec[i]->flags() & mask) != (src->_vec[j]->flags() & mask))
            return FALSE;
        if (_vec[i] != src->_vec[j])
            *_vec[i]->value() = *src->_vec[j]->value();
        ++i;
        ++j;
    }
}

// --------------------------------------------------------- ExceptionList

ExceptionList::~ExceptionList()
{
    for (size_t i = 0; i < _vec.size(); ++i)
        CORBA::release(_vec[i]);
}

ULong ExceptionList::count() const
{
    _check();
    return ULong(_vec.size());
}

// Takes a reference of its own, where add_consume takes over the caller's.
void ExceptionList::add(TypeCode_ptr tc)
{
    _check();
    _vec.push_back(TypeCode::_duplicate(tc));
}

void ExceptionList::add_consume(TypeCode_ptr tc)
{
    _check();
    _vec.push_back(tc);
}

// Unlike NVList::item, hands out a new reference, which the caller must release.
TypeCode_ptr ExceptionList::item(ULong i)
{
    _check();
    if (i >= _vec.size())
        throw Bounds();
    return TypeCode::_duplicate(_vec[i]);
}

void ExceptionList::remove(ULong i)
{
    _check();
    if (i >= _vec.size())
        throw Bounds();
    TypeCode_ptr tc = _vec[i];
    _vec.erase(_vec.begin() + i);
    CORBA::release(tc);
}

// ----------------------------------------------------------- ContextList

ContextList::~ContextList() {}

ULong ContextList::count() const
{
    _check();
    return ULong(_vec.size());
}

void ContextList::add(const char *ctx)
{
    _check();
    if (!ctx)
        throw BAD_PARAM(0, COMPLETED_NO);
    _vec.push_back(ctx);
}

void ContextList::add_consume(char *ctx)
{
    _check();
    if (!ctx)
        throw BAD_PARAM(0, COMPLETED_NO);
    _vec.push_back(ctx);
    string_free(ctx);
}

// Points into the stored string: a later add or remove can leave the pointer dangling.
const char *ContextList::item(ULong i)
{
    _check();
    if (i >= _vec.size())
        throw Bounds();
    return _vec[i].c_str();
}

void ContextList::remove(ULong i)
{
    _check();
    if (i >= _vec.size())
        throw Bounds();
    _vec.erase(_vec.begin() + i);
}

RequestCallback::~RequestCallback() {}

}  // namespace CORBA
