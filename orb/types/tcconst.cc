// The core TypeCode constants of the CORBA namespace.  They are built by
// one load-time object with an explicit initialisation priority, so they
// exist before the load-time code of any other unit (marshaller singletons,
// generated units) runs, whatever order the linker put the units in.
#include <dova/tcmembers.h>
#include <dova/typecode.h>

#include <dova/except.h>

#include <type_traits>

namespace CORBA {

// Zero until built: constant-initialised, never touched by dynamic init.
TypeCode_ptr _tc_null = nullptr;
TypeCode_ptr _tc_void = nullptr;
TypeCode_ptr _tc_short = nullptr;
TypeCode_ptr _tc_long = nullptr;
TypeCode_ptr _tc_longlong = nullptr;
TypeCode_ptr _tc_ushort = nullptr;
TypeCode_ptr _tc_ulong = nullptr;
TypeCode_ptr _tc_ulonglong = nullptr;
TypeCode_ptr _tc_float = nullptr;
TypeCode_ptr _tc_double = nullptr;
TypeCode_ptr _tc_longdouble = nullptr;
TypeCode_ptr _tc_boolean = nullptr;
TypeCode_ptr _tc_char = nullptr;
TypeCode_ptr _tc_wchar = nullptr;
TypeCode_ptr _tc_octet = nullptr;
TypeCode_ptr _tc_any = nullptr;
TypeCode_ptr _tc_TypeCode = nullptr;
TypeCode_ptr _tc_Principal = nullptr;
TypeCode_ptr _tc_Object = nullptr;
TypeCode_ptr _tc_ValueBase = nullptr;
TypeCode_ptr _tc_string = nullptr;
TypeCode_ptr _tc_wstring = nullptr;
TypeCode_ptr _tc_Context = nullptr;
TypeCode_ptr _tc_AbstractBase = nullptr;
TypeCode_ptr _tc_NamedValue = nullptr;
#define DOVA_TC_SYSEX_DEF(name) TypeCode_ptr _tc_##name = nullptr;
DOVA_SYSEX_LIST(DOVA_TC_SYSEX_DEF)
#undef DOVA_TC_SYSEX_DEF

}  // namespace CORBA

namespace {

using namespace CORBA;

struct InitTypeCodeConstants {
    InitTypeCodeConstants();
};

TypeCode_ptr constant(TypeCode_ptr tc) { return tc->mk_constant(); }

void add_member(StructMemberSeq &seq, const char *name, TypeCode_ptr tc)
{
    ULong n = seq.length();
    seq.length(n + 1);
    seq[n].name = name;
    seq[n].type = TypeCode::_duplicate(tc);
}

InitTypeCodeConstants::InitTypeCodeConstants()
{
    _tc_null = constant(TypeCode::create_basic_tc(tk_null));
    _tc_void = constant(TypeCode::create_basic_tc(tk_void));
    _tc_short = constant(TypeCode::create_basic_tc(tk_short));
    _tc_long = constant(TypeCode::create_basic_tc(tk_long));
    _tc_longlong = constant(TypeCode::create_basic_tc(tk_longlong));
    _tc_ushort = constant(TypeCode::create_basic_tc(tk_ushort));
    _tc_ulong = constant(TypeCode::create_basic_tc(tk_ulong));
    _tc_ulonglong = constant(TypeCode::create_basic_tc(tk_ulonglong));
    _tc_float = constant(TypeCode::create_basic_tc(tk_float));
    _tc_double = constant(TypeCode::create_basic_tc(tk_double));
    _tc_longdouble = constant(TypeCode::create_basic_tc(tk_longdouble));
    _tc_boolean = constant(TypeCode::create_basic_tc(tk_boolean));
    _tc_char = constant(TypeCode::create_basic_tc(tk_char));
    _tc_wchar = constant(TypeCode::create_basic_tc(tk_wchar));
    _tc_octet = constant(TypeCode::create_basic_tc(tk_octet));
    _tc_any = constant(TypeCode::create_basic_tc(tk_any));
    _tc_TypeCode = constant(TypeCode::create_basic_tc(tk_TypeCode));
    _tc_Principal = constant(TypeCode::create_basic_tc(tk_Principal));

    _tc_Object = constant(
        TypeCode::create_interface_tc("IDL:omg.org/CORBA/Object:1.0", "Object"));
    {
        ValueMemberSeq none;
        _tc_ValueBase = constant(TypeCode::create_value_tc(
            "IDL:omg.org/CORBA/ValueBase:1.0", "ValueBase", VM_NONE, nullptr, none));
    }
    _tc_string = constant(TypeCode::create_string_tc(0));
    _tc_wstring = constant(TypeCode::create_wstring_tc(0));
    _tc_Context = constant(TypeCode::create_sequence_tc(0, _tc_string));
    _tc_AbstractBase = constant(TypeCode::create_abstract_interface_tc(
        "IDL:omg.org/CORBA/AbstractBase:1.0", "AbstractBase"));
    {
        StructMemberSeq m;
        add_member(m, "name", _tc_string);
        add_member(m, "argument", _tc_any);
        add_member(m, "len", _tc_long);
        add_member(m, "arg_modes", _tc_ulong);
        _tc_NamedValue = constant(TypeCode::create_struct_tc(
            "IDL:omg.org/CORBA/NamedValue:1.0", "NamedValue", m));
    }

    EnumMemberSeq status;
    status.length(3);
    status[0] = "COMPLETED_YES";
    status[1] = "COMPLETED_NO";
    status[2] = "COMPLETED_MAYBE";
    // Kept alive only as the member type of the exceptions below.
    TypeCode_ptr completion = constant(TypeCode::create_enum_tc(
        "IDL:omg.org/CORBA/CompletionStatus:1.0", "CompletionStatus", status));

    StructMemberSeq sysex;
    add_member(sysex, "minor", _tc_ulong);
    add_member(sysex, "completed", completion);
#define DOVA_TC_SYSEX_BUILD(name)                                        \
    _tc_##name = constant(TypeCode::create_exception_tc(               \
        DOVA_SYSEX_REPOID(name), #name, sysex));
    DOVA_SYSEX_LIST(DOVA_TC_SYSEX_BUILD)
#undef DOVA_TC_SYSEX_BUILD
}

// Priority 110: before every object of default priority in the library
// and in everything loaded after it.
InitTypeCodeConstants init_typecode_constants __attribute__((init_priority(110)));

}  // namespace

// Text stored into a constant before its own constructor runs must survive.
static_assert(std::is_trivially_default_constructible<CORBA::TypeCodeConst>::value,
              "TypeCodeConst must need no dynamic initialisation");
