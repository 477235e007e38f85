// CORBA::TypeCodeChecker: a cursor that walks a TypeCode in the order in
// which values of that type are marshalled.  The Any asks it before every
// insertion, extraction and structured step; the cursor only checks and
// moves, it reads and writes no data.
#ifndef DOVA_TCCURSOR_H
#define DOVA_TCCURSOR_H

#include <vector>

#include <dova/types.h>
#include <dova/typecode.h>

namespace CORBA {

// One open structured value.
class LevelRecord {
public:
    enum Level {
        LNone = 0,
        LArray = 1,
        LSequence = 2,
        LStruct = 3,
        LExcept = 4,
        LUnion = 5,
        LValue = 6,
        LValueBox = 7
    };

    LevelRecord();
    LevelRecord(Level l, TypeCode_ptr tc, Long count = 0, Long index = 0, Long selection = 0);
    LevelRecord(const LevelRecord &r);
    LevelRecord &operator=(const LevelRecord &r);
    ~LevelRecord();

    Level level() const { return _level; }
    TypeCode_ptr tc() const { return _tc; }

    TypeCode_ptr _tc;  // owned, unaliased when the level was entered
    Level _level;
    Long _index;
    Long _count;
    Long _selection;
    Long _last;
};

class TypeCodeChecker {
public:
    TypeCodeChecker();
    explicit TypeCodeChecker(TypeCode_ptr tc);
    TypeCodeChecker(const TypeCodeChecker &c);
    TypeCodeChecker &operator=(const TypeCodeChecker &c);
    ~TypeCodeChecker();

    void restart(TypeCode_ptr tc);
    void restart();
    void finish();

    Boolean completed() const { return _done; }
    ULong level_count() const { return ULong(_levels.size()); }
    // The TypeCode at the cursor (unaliased, not duplicated); _tc_void
    // once the walk is done.
    TypeCode_ptr tc();
    Boolean inside(TCKind k) const;
    Boolean level_finished() const;

    Boolean basic(TypeCode_ptr tc);
    Boolean enumeration(Long val);
    Boolean abstract_interface(TypeCode_ptr tc);
    Boolean struct_begin();
    Boolean except_begin();
    Boolean union_begin();
    Boolean union_selection(Long idx);
    Boolean seq_begin(ULong len);
    Boolean arr_begin();
    Boolean value_begin(TypeCode_ptr tc);
    Boolean valuebox_begin();

    Boolean struct_end(Boolean early = FALSE);
    Boolean except_end(Boolean early = FALSE);
    Boolean union_end(Boolean early = FALSE);
    Boolean seq_end(Boolean early = FALSE);
    Boolean arr_end(Boolean early = FALSE);
    Boolean value_end();
    Boolean valuebox_end(Boolean early = FALSE);

private:
    Boolean nexttc();
    Boolean advance();
    Boolean leaf();
    void override_tc(TypeCode_ptr tc);
    Boolean leave(LevelRecord::Level l, Boolean early);
    Boolean enter(LevelRecord::Level l, TCKind k, Long count, Long selection = 0);
    void drop_levels();
    TypeCode_ptr member(TypeCode_ptr st, Long idx);

    TypeCode_ptr _top;  // owned
    TypeCode_ptr _tc;   // not owned
    Boolean _done;
    std::vector<LevelRecord> _levels;
    // Unaliased member types of the struct or exception entered last, so
    // that the elements of a sequence of structs look them up once.
    TypeCode_ptr _mtc;  // owned, null when empty
    std::vector<TypeCode_ptr> _mtypes;
};

}  // namespace CORBA

#endif
