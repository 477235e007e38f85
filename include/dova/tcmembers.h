// Member records of struct, union and value TypeCodes, as the Interface
// Repository module defines them, and their sequences.
#ifndef DOVA_TCMEMBERS_H
#define DOVA_TCMEMBERS_H

#include <dova/typecode.h>
#include <dova/template.h>

namespace CORBA {

typedef ObjVar<TypeCode> TypeCode_var;

}  // namespace CORBA

namespace DOVA {

// Reference counting of CORBA::IDLType references, supplied by the
// Interface Repository unit when it is loaded.  Until then no IDLType
// exists and every holder stays nil.
struct IDLTypeRefOps {
    CORBA::IDLType *(*duplicate)(CORBA::IDLType *p);
    void (*release)(CORBA::IDLType *p);
};
const IDLTypeRefOps *set_idltype_ref_ops(const IDLTypeRefOps *ops);
CORBA::IDLType *idltype_duplicate(CORBA::IDLType *p);
void idltype_release(CORBA::IDLType *p);

// Owning holder of an IDLType reference (the type_def of a member record).
class IDLTypeRef {
public:
    IDLTypeRef() : _ptr(nullptr) {}
    IDLTypeRef(CORBA::IDLType *p) : _ptr(p) {}
    IDLTypeRef(const IDLTypeRef &o) : _ptr(idltype_duplicate(o._ptr)) {}
    ~IDLTypeRef() { idltype_release(_ptr); }
    IDLTypeRef &operator=(CORBA::IDLType *p)
    {
        if (p != _ptr) {
            idltype_release(_ptr);
            _ptr = p;
        }
        return *this;
    }
    IDLTypeRef &operator=(const IDLTypeRef &o)
    {
        if (this != &o) {
            CORBA::IDLType *p = idltype_duplicate(o._ptr);
            idltype_release(_ptr);
            _ptr = p;
        }
        return *this;
    }
    operator CORBA::IDLType *() const { return _ptr; }
    CORBA::IDLType *operator->() const { return _ptr; }
    CORBA::IDLType *in() const { return _ptr; }
    CORBA::IDLType *_retn()
    {
        CORBA::IDLType *p = _ptr;
        _ptr = nullptr;
        return p;
    }

private:
    CORBA::IDLType *_ptr;
};

}  // namespace DOVA

namespace CORBA {

// String members start as empty strings of their own, as in every IDL
// struct (a default String_var is null).
struct StructMember {
    String_var name{""};
    TypeCode_var type;
    DOVA::IDLTypeRef type_def;
};

// A template only so that the record can be named before CORBA::Any is a
// complete type; CORBA::UnionMember is the one instance.
template <class A>
struct UnionMemberT {
    String_var name{""};
    A label;
    TypeCode_var type;
    DOVA::IDLTypeRef type_def;
};

struct ValueMember {
    String_var name{""};
    String_var id{""};
    String_var defined_in{""};
    String_var version{""};
    TypeCode_var type;
    DOVA::IDLTypeRef type_def;
    Visibility access = PRIVATE_MEMBER;
};

template <class Seq>
TypeCode_ptr TypeCode::create_union_tc(const char *rep_id, const char *name,
                                       TypeCode_ptr disc_type,
                                       const Seq &members)
{
    ULong n = members.length();
    std::vector<UnionMemberRef> refs(n);
    for (ULong i = 0; i < n; ++i) {
        refs[i].name = members[i].name.in();
        refs[i].label = &members[i].label;
        refs[i].type = members[i].type.in();
    }
    return _create_union_tc(rep_id, name, disc_type, n, refs.data());
}

}  // namespace CORBA

#endif
