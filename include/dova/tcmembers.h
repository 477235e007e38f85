// Member records of struct, union and value TypeCodes, as the Interface
// Repository module defines them, and their sequences.
#ifndef DOVA_TCMEMBERS_H
#define DOVA_TCMEMBERS_H

#include <dova/typecode.h>
#include <dova/template.h>

// The member records themselves are the Interface Repository's base
// module, generated; their holders count IDLType references there.
#include <dova/gen/ir_base.h>

namespace CORBA {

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
