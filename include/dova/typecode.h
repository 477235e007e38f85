// CORBA::TypeCode: the run-time description of an IDL type, its creation
// operations, comparison, recursion placeholders, CDR and text forms, and
// the TypeCode constants.
#ifndef DOVA_TYPECODE_H
#define DOVA_TYPECODE_H

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <dova/magic.h>
#include <dova/orb_excepts.h>
#include <dova/sequence.h>
#include <dova/string.h>
#include <dova/types.h>

namespace CORBA {

// Standard kind numbering plus the library's recursion placeholder.  The
// kind travels as a 32-bit unsigned word; tk_recursive is 0xffffffff there.
enum TCKind : Long {
    tk_null = 0,
    tk_void,
    tk_short,
    tk_long,
    tk_ushort,
    tk_ulong,
    tk_float,
    tk_double,
    tk_boolean,
    tk_char,
    tk_octet,
    tk_any,
    tk_TypeCode,
    tk_Principal,
    tk_objref,
    tk_struct,
    tk_union,
    tk_enum,
    tk_string,
    tk_sequence,
    tk_array,
    tk_alias,
    tk_except,
    tk_longlong,
    tk_ulonglong,
    tk_longdouble,
    tk_wchar,
    tk_wstring,
    tk_fixed,
    tk_value,
    tk_value_box,
    tk_native,
    tk_abstract_interface,
    tk_local_interface,
    tk_recursive = -1
};

typedef Short Visibility;
const Visibility PRIVATE_MEMBER = 0;
const Visibility PUBLIC_MEMBER = 1;

typedef Short ValueModifier;
const ValueModifier VM_NONE = 0;
const ValueModifier VM_CUSTOM = 1;
const ValueModifier VM_ABSTRACT = 2;
const ValueModifier VM_TRUNCATABLE = 3;

class IDLType;
struct StructMember;
struct ValueMember;
struct UnionMember;
typedef SequenceTmpl<StructMember, 0> StructMemberSeq;
typedef SequenceTmpl<UnionMember, 0> UnionMemberSeq;
typedef SequenceTmpl<ValueMember, 0> ValueMemberSeq;
typedef StringSequenceTmpl<String_var> EnumMemberSeq;

class TypeCode : public ServerlessObject {
public:
    // The interface's exceptions under their mapped names.
    typedef TypeCode_BadKind BadKind;
    typedef TypeCode_Bounds Bounds;

    // Encoder position table: TypeCodes whose writing is under way and the
    // position of their kind word.
    typedef std::vector<std::pair<const TypeCode *, ULong> > MapTCPos;
    // Decoder position table (see typecode.cc).
    struct MapPosTC;
    // Pairs under comparison in equaltype.
    typedef std::set<std::pair<const TypeCode *, const TypeCode *> > SetTCPair;

    TypeCode();
    explicit TypeCode(TCKind k);
    TypeCode(const TypeCode &tc);
    // For the library's own, well-formed data only: a failure is fatal.
    // Peer data goes through decode() / from_string(), which report it.
    explicit TypeCode(DataDecoder &dc);
    explicit TypeCode(const std::string &text);
    TypeCode &operator=(const TypeCode &tc);
    virtual ~TypeCode();

    // Creation operations; each result belongs to the caller.
    static TypeCode_ptr create_basic_tc(TCKind k);
    static TypeCode_ptr create_struct_tc(const char *rep_id, const char *name,
                                         const StructMemberSeq &members);
    static TypeCode_ptr create_exception_tc(const char *rep_id, const char *name,
                                            const StructMemberSeq &members);
    // Defined once the member record type is complete (it holds an Any).
    template <class Seq>
    static TypeCode_ptr create_union_tc(const char *rep_id, const char *name,
                                        TypeCode_ptr disc_type,
                                        const Seq &members);
    static TypeCode_ptr create_enum_tc(const char *rep_id, const char *name,
                                       const EnumMemberSeq &members);
    static TypeCode_ptr create_alias_tc(const char *rep_id, const char *name,
                                        TypeCode_ptr orig_type);
    static TypeCode_ptr create_interface_tc(const char *rep_id, const char *name);
    static TypeCode_ptr create_string_tc(ULong bound);
    static TypeCode_ptr create_wstring_tc(ULong bound);
    static TypeCode_ptr create_fixed_tc(UShort digits, Short scale);
    static TypeCode_ptr create_sequence_tc(ULong bound, TypeCode_ptr el_type);
    static TypeCode_ptr create_recursive_sequence_tc(ULong bound, ULong offset);
    static TypeCode_ptr create_array_tc(ULong length, TypeCode_ptr el_type);
    static TypeCode_ptr create_value_tc(const char *rep_id, const char *name,
                                        ValueModifier mod,
                                        TypeCode_ptr concrete_base,
                                        const ValueMemberSeq &members);
    static TypeCode_ptr create_value_box_tc(const char *rep_id, const char *name,
                                            TypeCode_ptr boxed_type);
    static TypeCode_ptr create_native_tc(const char *rep_id, const char *name);
    static TypeCode_ptr create_recursive_tc(const char *rep_id);
    static TypeCode_ptr create_abstract_interface_tc(const char *rep_id,
                                                     const char *name);
    static TypeCode_ptr create_local_interface_tc(const char *rep_id,
                                                  const char *name);

    // One union member as the union creation reads it.
    struct UnionMemberRef {
        const char *name;
        const Any *label;
        TypeCode_ptr type;
    };
    static TypeCode_ptr _create_union_tc(const char *rep_id, const char *name,
                                         TypeCode_ptr disc_type, ULong count,
                                         const UnionMemberRef *members);

    // Standard interface.
    Boolean equal(TypeCode_ptr tc, Boolean remove_aliases = FALSE,
                  Boolean ignore_string_bounds = FALSE) const;
    Boolean equivalent(TypeCode_ptr tc) const;
    TypeCode_ptr get_compact_typecode() const;

    TCKind kind() const {
        _check();
        return _kind;
    }
    const char *id() const;
    const char *name() const;
    ULong member_count() const;
    const char *member_name(ULong idx) const;
    TypeCode_ptr member_type(ULong idx) const;
    Any *member_label(ULong idx) const;
    TypeCode_ptr discriminator_type() const;
    Long default_index() const;
    ULong length() const;
    TypeCode_ptr content_type() const;
    UShort fixed_digits() const;
    Short fixed_scale() const;
    Visibility member_visibility(ULong idx) const;
    ValueModifier type_modifier() const;
    TypeCode_ptr concrete_base_type() const;

    Long member_index(const char *name) const;
    Long member_index(const Any &label) const;

    ULong member_count_inherited();
    const char *member_name_inherited(ULong idx);
    TypeCode_ptr member_type_inherited(ULong idx);
    Visibility member_visibility_inherited(ULong idx);

    // Library helpers.
    const TypeCode *unalias() const;
    TypeCode *unalias();
    TypeCode *mk_constant();
    Boolean is_constant() const { return _isconst; }
    ULong array_size();
    TypeCode_ptr array_type();

    Boolean is_base_type();
    Boolean is_char();
    Boolean is_wchar();
    Boolean is_bool();
    Boolean is_octet();
    Boolean is_enum();
    Boolean is_string();
    Boolean is_wstring();
    Boolean is_any();
    Boolean is_type_code();
    Boolean is_alias();
    Boolean is_objref();
    Boolean is_object();
    Boolean is_sequence();
    Boolean is_array();
    Boolean is_native();
    Boolean is_abstract_interface();
    Boolean is_valuetype();
    Boolean is_variable();
    // False when values of this type take no octets on the wire (null,
    // void, and structs and arrays of nothing else).
    Boolean has_wire_size() const;
    Boolean is_recursive_seq();
    Boolean is_freestanding();
    Boolean is_freestanding(ULong depth, TypeCode_ptr tc);

    Long param_count() const;
    Any *parameter(Long idx) const;

    Boolean equaltype(TypeCode_ptr tc, SetTCPair *visited = nullptr) const;

    // CDR form.  decode() reports malformed input by false, leaving a
    // tk_null TypeCode; it never asserts on what it reads.
    void encode(DataEncoder &ec, MapTCPos *table = nullptr) const;
    Boolean decode(DataDecoder &dc, MapPosTC *table = nullptr, ULong depth = 0);
    // One TypeCode for a holder of its own (a TypeCode_ptr slot, an Any):
    // a kind without parameters, or an unbounded string, is the library's
    // constant; anything else a new TypeCode.  Null on malformed input.
    static TypeCode_ptr _decode(DataDecoder &dc);

    // Stringified form: hex of a byte-order octet and the CDR octets.
    std::string stringify() const;
    Boolean from_string(const char *text);

    // Inline, as is release: every Any and cursor step moves references,
    // mostly of the constant basic TypeCodes, which are not counted.
    static TypeCode_ptr _duplicate(TypeCode_ptr tc) {
        if (tc) {
            tc->_check();
            if (!tc->_isconst)
                tc->_ref();
        }
        return tc;
    }
    static TypeCode_ptr _nil() { return nullptr; }

private:
    void free();
    void copy(const TypeCode &tc);
    void init_members();
    void connect(TypeCode_ptr tc, Long depth = 0);
    void disconnect(TypeCode_ptr tc);
    const TypeCode *resolve_recursion() const;
    TypeCode *resolve_recursion();
    Long get_recurse_depth();
    void compact_names();
    void set_member_type(TypeCode_ptr tc);
    void encode_params(DataEncoder &ec, MapTCPos *table) const;
    Boolean decode_params(DataDecoder &dc, MapPosTC *table, ULong depth);
    Boolean decode_nested(DataDecoder &dc, MapPosTC *table, ULong depth,
                          TypeCode *&out, bool conn);
    Boolean copy_bounded(const TypeCode &src, ULong depth, ULong *budget);
    Boolean check_recursion(std::vector<const TypeCode *> &chain) const;
    Boolean variable_impl(ULong depth) const;
    Boolean wire_size_impl(ULong depth) const;
    Boolean equal_impl(const TypeCode *tc, bool remove_aliases,
                       bool ignore_string_bounds, ULong depth) const;
    Boolean equaltype_impl(const TypeCode *tc, SetTCPair &visited,
                           ULong depth) const;
    void check_kind(bool ok) const;
    void check_index(ULong idx, size_t count) const;
    TypeCode *inherited_owner(ULong idx, ULong &local);
    static void check_arg(TypeCode_ptr tc);
    static TypeCode_ptr new_tc(TCKind k, const char *id, const char *name);

    TCKind _kind;
    std::string _repoid;
    std::string _name;
    std::vector<std::string> _names;
    std::vector<TypeCode *> _types;
    std::vector<Any *> _labels;
    std::vector<Visibility> _visibility;
    TypeCode *_content;
    TypeCode *_discriminator;
    TypeCode *_recurse_tc;
    Long _defidx;
    ULong _len;
    Long _recurse_depth;
    Boolean _isconst;
    UShort _digits;
    Short _scale;
    ValueModifier _tmod;

    friend class TypeCodeConst;
};

inline void release(TypeCode_ptr tc)
{
    if (tc && tc->_check_nothrow() && !tc->is_constant() && tc->_deref())
        delete tc;
}
inline Boolean is_nil(TypeCode_ptr tc) { return tc == nullptr; }

// A generated unit's TypeCode constant: holds the stringified form and
// builds the TypeCode on first use.  Trivially default-constructible, so a
// text assigned by an initialiser that ran first is kept.
class TypeCodeConst {
public:
    TypeCodeConst() = default;
    constexpr TypeCodeConst(const char *text) : _tc(nullptr), _str(text) {}
    TypeCodeConst &operator=(const char *text);
    TypeCode_ptr operator->();
    operator TypeCode_ptr();

private:
    TypeCodeConst(const TypeCodeConst &) = delete;
    TypeCodeConst &operator=(const TypeCodeConst &) = delete;
    TypeCode_ptr build();

    TypeCode_ptr _tc;
    const char *_str;
};

// Core constants, built when the library is loaded, before any other
// unit's load-time code runs.
extern TypeCode_ptr _tc_null;
extern TypeCode_ptr _tc_void;
extern TypeCode_ptr _tc_short;
extern TypeCode_ptr _tc_long;
extern TypeCode_ptr _tc_longlong;
extern TypeCode_ptr _tc_ushort;
extern TypeCode_ptr _tc_ulong;
extern TypeCode_ptr _tc_ulonglong;
extern TypeCode_ptr _tc_float;
extern TypeCode_ptr _tc_double;
extern TypeCode_ptr _tc_longdouble;
extern TypeCode_ptr _tc_boolean;
extern TypeCode_ptr _tc_char;
extern TypeCode_ptr _tc_wchar;
extern TypeCode_ptr _tc_octet;
extern TypeCode_ptr _tc_any;
extern TypeCode_ptr _tc_TypeCode;
extern TypeCode_ptr _tc_Principal;
extern TypeCode_ptr _tc_Object;
extern TypeCode_ptr _tc_ValueBase;
extern TypeCode_ptr _tc_string;
extern TypeCode_ptr _tc_wstring;
extern TypeCode_ptr _tc_Context;
extern TypeCode_ptr _tc_AbstractBase;
extern TypeCode_ptr _tc_NamedValue;
#define DOVA_TC_SYSEX_DECL(name) extern TypeCode_ptr _tc_##name;
DOVA_TC_SYSEX_DECL(UNKNOWN)
DOVA_TC_SYSEX_DECL(BAD_PARAM)
DOVA_TC_SYSEX_DECL(NO_MEMORY)
DOVA_TC_SYSEX_DECL(IMP_LIMIT)
DOVA_TC_SYSEX_DECL(COMM_FAILURE)
DOVA_TC_SYSEX_DECL(INV_OBJREF)
DOVA_TC_SYSEX_DECL(NO_PERMISSION)
DOVA_TC_SYSEX_DECL(INTERNAL)
DOVA_TC_SYSEX_DECL(MARSHAL)
DOVA_TC_SYSEX_DECL(INITIALIZE)
DOVA_TC_SYSEX_DECL(NO_IMPLEMENT)
DOVA_TC_SYSEX_DECL(BAD_TYPECODE)
DOVA_TC_SYSEX_DECL(BAD_OPERATION)
DOVA_TC_SYSEX_DECL(NO_RESOURCES)
DOVA_TC_SYSEX_DECL(NO_RESPONSE)
DOVA_TC_SYSEX_DECL(PERSIST_STORE)
DOVA_TC_SYSEX_DECL(BAD_INV_ORDER)
DOVA_TC_SYSEX_DECL(TRANSIENT)
DOVA_TC_SYSEX_DECL(FREE_MEM)
DOVA_TC_SYSEX_DECL(INV_IDENT)
DOVA_TC_SYSEX_DECL(INV_FLAG)
DOVA_TC_SYSEX_DECL(INTF_REPOS)
DOVA_TC_SYSEX_DECL(BAD_CONTEXT)
DOVA_TC_SYSEX_DECL(OBJ_ADAPTER)
DOVA_TC_SYSEX_DECL(DATA_CONVERSION)
DOVA_TC_SYSEX_DECL(OBJECT_NOT_EXIST)
DOVA_TC_SYSEX_DECL(TRANSACTION_REQUIRED)
DOVA_TC_SYSEX_DECL(TRANSACTION_ROLLEDBACK)
DOVA_TC_SYSEX_DECL(INVALID_TRANSACTION)
DOVA_TC_SYSEX_DECL(INV_POLICY)
DOVA_TC_SYSEX_DECL(CODESET_INCOMPATIBLE)
#undef DOVA_TC_SYSEX_DECL

}  // namespace CORBA

namespace DOVA {

// What a union TypeCode needs of CORBA::Any.  The Any unit installs these
// (set_typecode_label_ops) when it is loaded; until then union TypeCodes
// cannot be made (NO_IMPLEMENT) nor decoded (decode fails).  Labels are
// owned Any objects, handled only through these operations.
struct TypeCodeLabelOps {
    CORBA::Any *(*copy)(const CORBA::Any &a);
    void (*destroy)(CORBA::Any *a);
    bool (*equal)(const CORBA::Any &a, const CORBA::Any &b);
    // The Any's TypeCode, not duplicated.
    CORBA::TypeCode_ptr (*type)(const CORBA::Any &a);
    // New Any of type disc holding the integer label a coerced to it; null
    // when the value does not fit.
    CORBA::Any *(*coerce)(CORBA::TypeCode_ptr disc, const CORBA::Any &a);
    // New Any holding the octet 0 (the default-member marker).
    CORBA::Any *(*default_marker)();
    // Marshal the value of label, or the zero value of disc when label is
    // null; false when it cannot be marshalled.
    bool (*marshal)(CORBA::DataEncoder &ec, const CORBA::Any *label,
                    CORBA::TypeCode_ptr disc);
    // New Any holding a value of type disc read from dc; null on failure.
    CORBA::Any *(*demarshal)(CORBA::DataDecoder &dc, CORBA::TypeCode_ptr disc);
    // New Any holding one parameter of the older TypeCode interface:
    // tk_string (const char*), tk_ulong, tk_ushort, tk_short (pointer to the
    // number) or tk_TypeCode (TypeCode_ptr, duplicated by the Any).
    CORBA::Any *(*make)(CORBA::TCKind kind, const void *value);
};

// Installs ops (null removes them); returns the previous table.
const TypeCodeLabelOps *set_typecode_label_ops(const TypeCodeLabelOps *ops);
const TypeCodeLabelOps *typecode_label_ops();

}  // namespace DOVA

#include <dova/template.h>

namespace CORBA {

typedef ObjVar<TypeCode> TypeCode_var;
typedef ObjOut<TypeCode> TypeCode_out;

}  // namespace CORBA

#endif
