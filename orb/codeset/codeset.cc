// Registry lookups and the process-wide special code sets.
#include "codeset.h"
#include "util.h"

namespace DOVA {
// Finds code sets by id or description pattern in a shared registry table and wraps the row found
// in a new Codeset that merely points at it. Two code sets count as compatible when their rows
// have a character set in common. A separate static array holds one Codeset pointer per special
// role, null until set.
extern CORBA::Codeset::Info codeset_registry[];
}

namespace CORBA {

Codeset *Codeset::_special[Codeset::_SpecialMax] = {nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr};
Octet Codeset::_disabled = 0;

Codeset::Codeset() : _info(nullptr) {
    DOVA_ASSERT(0);
}

Codeset::Info *Codeset::_find_info(ULong id) {
    // A row with id 0 ends the table, so looking up id 0 yields null.
    for (Info *i = DOVA::codeset_registry; i->id != 0; ++i)
        if (i->id == id)
            return i;
    return nullptr;
}

Codeset::Info *Codeset::_find_info(const char *pattern) {
    if (!pattern)
        return nullptr;
    for (Info *i = DOVA::codeset_registry; i->id != 0; ++i)
        if (dova_fnmatch(i->desc, pattern))
            return i;
    return nullptr;
}

Codeset *Codeset::create(ULong id) {
    Info *i = _find_info(id);
    return i ? new Codeset(i) : nullptr;
}

Codeset *Codeset::create(const char *pattern) {
    Info *i = _find_info(pattern);
    return i ? new Codeset(i) : nullptr;
}

static Boolean share_charset(const Codeset::Info *a, const Codeset::Info *b) {
    // Both lists are ascending and 0-terminated (or full).
    unsigned i = 0, j = 0;
    while (i < 6 && j < 6 && a->char_sets[i] != 0 && b->char_sets[j] != 0) {
        if (a->char_sets[i] == b->char_sets[j])
            return true;
        // Stepping past the smaller value cannot skip a match, as both lists ascend: 1,4 against
        // 2,4 advances i, then j, and meets at 4.
        if (a->char_sets[i] < b->char_sets[j])
            ++i;
        else
            ++j;
    }
    return false;
}

Boolean Codeset::is_compatible(const Codeset *other) const {
    return other && share_charset(_info, other->_info);
}

Boolean Codeset::is_compatible(ULong id) const {
    const Info *i = _find_info(id);
    return i && share_charset(_info, i);
}

Codeset *Codeset::special_cs(SpecialCS which) {
    DOVA_ASSERT(unsigned(which) < unsigned(_SpecialMax));
    return _special[which];
}

void Codeset::set_special_cs(SpecialCS which, Codeset *cs) {
    DOVA_ASSERT(unsigned(which) < unsigned(_SpecialMax));
    // Only the pointer is replaced; the object held before is not deleted here.
    _special[which] = cs;
}

}  // namespace CORBA
