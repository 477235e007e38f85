// The marshaller interface's defaults and CORBA::StaticAny.
#include <dova/static.h>
#include <dova/logger.h>

namespace CORBA {

// ------------------------------------------------------------ StaticTypeInfo

StaticTypeInfo::~StaticTypeInfo() {}

StaticTypeInfo::StaticValueType StaticTypeInfo::copy(const StaticValueType v)
{
    StaticValueType n = create();
    assign(n, v);
    return n;
}

void StaticTypeInfo::release(StaticValueType) {}

Boolean StaticTypeInfo::demarshal_in(DataDecoder &dc, StaticValueType v)
{
    return demarshal(dc, v);
}

TypeCode_ptr StaticTypeInfo::typecode()
{
    return nullptr;
}

// ----------------------------------------------------------------- StaticAny

StaticAny::StaticAny(const StaticAny &sa)
    : _type(sa._type), _val(sa._val ? sa._type->copy(sa._val) : nullptr), _dofree(TRUE),
      _flags(0)
{
}

StaticAny &StaticAny::operator=(const StaticAny &sa)
{
    if (this == &sa)
        return *this;
    if (_type != sa._type)
        dova_assert(__FILE__, __LINE__);
    if (_val) {
        // assign does not release what a pointer-held slot holds (it is
        // meant for fresh slots): drop our own string or reference first,
        // or it would be lost.  A caller's slot is left to the caller.
        if (_dofree)
            _type->release(_val);
        if (sa._val) {
            _type->assign(_val, sa._val);
        } else {
            // The other side has nothing: back to the type's default.
            void *d = _type->create();
            _type->assign(_val, d);
            _type->free(d);
        }
    } else if (sa._val) {
        _val = _type->copy(sa._val);
        _dofree = TRUE;
    }
    return *this;
}

StaticAny::~StaticAny()
{
    if (_dofree && _val)
        _type->free(_val);
}

void StaticAny::value(StaticTypeInfo *type, const void *val, Boolean dofree)
{
    if (_dofree && _val)
        _type->free(_val);
    _type = type;
    _val = const_cast<void *>(val);
    _dofree = dofree;
}

void StaticAny::release()
{
    if (_val)
        _type->release(_val);
}

void StaticAny::ensure_value() const
{
    if (!_val) {
        _val = _type->create();
        _dofree = TRUE;
    }
}

Boolean StaticAny::marshal(DataEncoder &ec) const
{
    ensure_value();
    _type->marshal(ec, _val);
    return TRUE;
}

Boolean StaticAny::demarshal(DataDecoder &dc)
{
    ensure_value();
    return _type->demarshal(dc, _val);
}

Boolean StaticAny::demarshal_in(DataDecoder &dc)
{
    ensure_value();
    return _type->demarshal_in(dc, _val);
}

TypeCode_ptr StaticAny::typecode() const
{
    return _type->typecode();
}

}  // namespace CORBA
