// The generated IOP, GIOP and IIOP data types: TypeCode constants,
// marshallers, Any operators and the unit initialiser.
//
// The marshallers are instances of three class templates (struct over a
// member list, enumeration, sequence of a constructed type); each named
// marshaller class below only binds a template to its type.
#include <dova/iop.h>

#include <dova/any.h>
#include <dova/minor.h>
#include <dova/static.h>
#include "util.h"

#include "gen_marshal.h"

// ---------------------------------------------------------------------------
// Stored TypeCodes: hex of a little-endian CDR encapsulation of one TypeCode.

namespace {

// 64 octets
const char text_IOP_ServiceID[] =
    "010000001500000034000000010000001600000049444c3a494f502f5365727669636549"
    "443a312e300000000a00000053657276696365494400000005000000";
// 188 octets
const char text_IOP_ServiceContext[] =
    "010000000f000000b0000000010000001b00000049444c3a494f502f5365727669636543"
    "6f6e746578743a312e3000000f00000053657276696365436f6e74657874000002000000"
    "0b000000636f6e746578745f696400001500000034000000010000001600000049444c3a"
    "494f502f5365727669636549443a312e300000000a000000536572766963654944000000"
    "050000000d000000636f6e746578745f6461746100000000130000000c00000001000000"
    "0a00000000000000";
// 204 octets
const char text_tcs_seq_ServiceContext[] =
    "0100000013000000c0000000010000000f000000b0000000010000001b00000049444c3a"
    "494f502f53657276696365436f6e746578743a312e3000000f0000005365727669636543"
    "6f6e746578740000020000000b000000636f6e746578745f696400001500000034000000"
    "010000001600000049444c3a494f502f5365727669636549443a312e300000000a000000"
    "536572766963654944000000050000000d000000636f6e746578745f6461746100000000"
    "130000000c000000010000000a0000000000000000000000";
// 276 octets
const char text_IOP_ServiceContextList[] =
    "010000001500000008010000010000001f00000049444c3a494f502f5365727669636543"
    "6f6e746578744c6973743a312e3000001300000053657276696365436f6e746578744c69"
    "7374000013000000c0000000010000000f000000b0000000010000001b00000049444c3a"
    "494f502f53657276696365436f6e746578743a312e3000000f0000005365727669636543"
    "6f6e746578740000020000000b000000636f6e746578745f696400001500000034000000"
    "010000001600000049444c3a494f502f5365727669636549443a312e300000000a000000"
    "536572766963654944000000050000000d000000636f6e746578745f6461746100000000"
    "130000000c000000010000000a0000000000000000000000";
// 64 octets
const char text_IOP_ProfileId[] =
    "010000001500000034000000010000001600000049444c3a494f502f50726f66696c6549"
    "643a312e300000000a00000050726f66696c65496400000005000000";
// 180 octets
const char text_IOP_TaggedProfile[] =
    "010000000f000000a8000000010000001a00000049444c3a494f502f5461676765645072"
    "6f66696c653a312e300000000e00000054616767656450726f66696c6500000002000000"
    "04000000746167001500000034000000010000001600000049444c3a494f502f50726f66"
    "696c6549643a312e300000000a00000050726f66696c654964000000050000000d000000"
    "70726f66696c655f6461746100000000130000000c000000010000000a00000000000000";
// 196 octets
const char text_tcs_seq_TaggedProfile[] =
    "0100000013000000b8000000010000000f000000a8000000010000001a00000049444c3a"
    "494f502f54616767656450726f66696c653a312e300000000e0000005461676765645072"
    "6f66696c6500000002000000040000007461670015000000340000000100000016000000"
    "49444c3a494f502f50726f66696c6549643a312e300000000a00000050726f66696c6549"
    "64000000050000000d00000070726f66696c655f6461746100000000130000000c000000"
    "010000000a0000000000000000000000";
// 276 octets
const char text_IOP_IOR[] =
    "010000000f00000008010000010000001000000049444c3a494f502f494f523a312e3000"
    "04000000494f52000200000008000000747970655f696400120000000000000009000000"
    "70726f66696c65730000000013000000b8000000010000000f000000a800000001000000"
    "1a00000049444c3a494f502f54616767656450726f66696c653a312e300000000e000000"
    "54616767656450726f66696c650000000200000004000000746167001500000034000000"
    "010000001600000049444c3a494f502f50726f66696c6549643a312e300000000a000000"
    "50726f66696c654964000000050000000d00000070726f66696c655f6461746100000000"
    "130000000c000000010000000a0000000000000000000000";
// 64 octets
const char text_IOP_ComponentId[] =
    "010000001500000034000000010000001800000049444c3a494f502f436f6d706f6e656e"
    "7449643a312e30000c000000436f6d706f6e656e7449640005000000";
// 180 octets
const char text_IOP_TaggedComponent[] =
    "010000000f000000a8000000010000001c00000049444c3a494f502f546167676564436f"
    "6d706f6e656e743a312e300010000000546167676564436f6d706f6e656e740002000000"
    "04000000746167001500000034000000010000001800000049444c3a494f502f436f6d70"
    "6f6e656e7449643a312e30000c000000436f6d706f6e656e74496400050000000f000000"
    "636f6d706f6e656e745f646174610000130000000c000000010000000a00000000000000";
// 196 octets
const char text_tcs_seq_TaggedComponent[] =
    "0100000013000000b8000000010000000f000000a8000000010000001c00000049444c3a"
    "494f502f546167676564436f6d706f6e656e743a312e300010000000546167676564436f"
    "6d706f6e656e740002000000040000007461670015000000340000000100000018000000"
    "49444c3a494f502f436f6d706f6e656e7449643a312e30000c000000436f6d706f6e656e"
    "74496400050000000f000000636f6d706f6e656e745f646174610000130000000c000000"
    "010000000a0000000000000000000000";
// 284 octets
const char text_IOP_MultipleComponentProfile[] =
    "010000001500000010010000010000002500000049444c3a494f502f4d756c7469706c65"
    "436f6d706f6e656e7450726f66696c653a312e3000000000190000004d756c7469706c65"
    "436f6d706f6e656e7450726f66696c650000000013000000b8000000010000000f000000"
    "a8000000010000001c00000049444c3a494f502f546167676564436f6d706f6e656e743a"
    "312e300010000000546167676564436f6d706f6e656e7400020000000400000074616700"
    "1500000034000000010000001800000049444c3a494f502f436f6d706f6e656e7449643a"
    "312e30000c000000436f6d706f6e656e74496400050000000f000000636f6d706f6e656e"
    "745f646174610000130000000c000000010000000a0000000000000000000000";
// 201 octets
const char text_GIOP_MsgType_1_1[] =
    "0100000011000000bd000000010000001900000049444c3a47494f502f4d736754797065"
    "5f315f313a312e30000000000c0000004d7367547970655f315f31000800000008000000"
    "5265717565737400060000005265706c790000000e00000043616e63656c526571756573"
    "740000000e0000004c6f63617465526571756573740000000c0000004c6f636174655265"
    "706c790010000000436c6f7365436f6e6e656374696f6e000d0000004d65737361676545"
    "72726f720000000009000000467261676d656e7400";
// 253 octets
const char text_GIOP_MsgType[] =
    "0100000015000000f1000000010000001500000049444c3a47494f502f4d736754797065"
    "3a312e3000000000080000004d7367547970650011000000bd0000000100000019000000"
    "49444c3a47494f502f4d7367547970655f315f313a312e30000000000c0000004d736754"
    "7970655f315f310008000000080000005265717565737400060000005265706c79000000"
    "0e00000043616e63656c526571756573740000000e0000004c6f63617465526571756573"
    "740000000c0000004c6f636174655265706c790010000000436c6f7365436f6e6e656374"
    "696f6e000d0000004d6573736167654572726f720000000009000000467261676d656e74"
    "00";
// 226 octets
const char text_GIOP_ReplyStatusType_1_2[] =
    "0100000011000000d6000000010000002100000049444c3a47494f502f5265706c795374"
    "61747573547970655f315f323a312e3000000000140000005265706c7953746174757354"
    "7970655f315f3200060000000d0000004e4f5f455843455054494f4e000000000f000000"
    "555345525f455843455054494f4e00001100000053595354454d5f455843455054494f4e"
    "00000000110000004c4f434154494f4e5f464f525741524400000000160000004c4f4341"
    "54494f4e5f464f52574152445f5045524d000000160000004e454544535f414444524553"
    "53494e475f4d4f444500";
// 294 octets
const char text_GIOP_ReplyStatusType[] =
    "01000000150000001a010000010000001d00000049444c3a47494f502f5265706c795374"
    "61747573547970653a312e3000000000100000005265706c795374617475735479706500"
    "11000000d6000000010000002100000049444c3a47494f502f5265706c79537461747573"
    "547970655f315f323a312e3000000000140000005265706c79537461747573547970655f"
    "315f3200060000000d0000004e4f5f455843455054494f4e000000000f00000055534552"
    "5f455843455054494f4e00001100000053595354454d5f455843455054494f4e00000000"
    "110000004c4f434154494f4e5f464f525741524400000000160000004c4f434154494f4e"
    "5f464f52574152445f5045524d000000160000004e454544535f41444452455353494e47"
    "5f4d4f444500";
// 226 octets
const char text_GIOP_LocateStatusType_1_2[] =
    "0100000011000000d6000000010000002200000049444c3a47494f502f4c6f6361746553"
    "7461747573547970655f315f323a312e30000000150000004c6f63617465537461747573"
    "547970655f315f3200000000060000000f000000554e4b4e4f574e5f4f424a4543540000"
    "0c0000004f424a4543545f48455245000f0000004f424a4543545f464f52574152440000"
    "140000004f424a4543545f464f52574152445f5045524d00150000004c4f435f53595354"
    "454d5f455843455054494f4e000000001a0000004c4f435f4e454544535f414444524553"
    "53494e475f4d4f444500";
// 298 octets
const char text_GIOP_LocateStatusType[] =
    "01000000150000001e010000010000001e00000049444c3a47494f502f4c6f6361746553"
    "7461747573547970653a312e30000000110000004c6f6361746553746174757354797065"
    "0000000011000000d6000000010000002200000049444c3a47494f502f4c6f6361746553"
    "7461747573547970655f315f323a312e30000000150000004c6f63617465537461747573"
    "547970655f315f3200000000060000000f000000554e4b4e4f574e5f4f424a4543540000"
    "0c0000004f424a4543545f48455245000f0000004f424a4543545f464f52574152440000"
    "140000004f424a4543545f464f52574152445f5045524d00150000004c4f435f53595354"
    "454d5f455843455054494f4e000000001a0000004c4f435f4e454544535f414444524553"
    "53494e475f4d4f444500";
// 88 octets
const char text_GIOP_AddressingDisposition[] =
    "01000000150000004c000000010000002300000049444c3a47494f502f41646472657373"
    "696e67446973706f736974696f6e3a312e3000001600000041646472657373696e674469"
    "73706f736974696f6e00000002000000";
// 92 octets
const char text_IIOP_Version[] =
    "010000000f00000050000000010000001500000049444c3a49494f502f56657273696f6e"
    "3a312e30000000000800000056657273696f6e0002000000060000006d616a6f72000000"
    "09000000060000006d696e6f7200000009000000";

}  // namespace

// ---------------------------------------------------------------------------
// TypeCode constants: empty until the unit initialiser gives them their
// text; each TypeCode is built on first use.

CORBA::TypeCodeConst IOP::_tc_ServiceID;
// The marshaller for this struct is given the address of this constant, not its content, and reads
// it each time typecode() is called. The constant therefore has to stay a namespace-scope object
// that lives as long as the marshaller does.
CORBA::TypeCodeConst IOP::_tc_ServiceContext;
// No marshaller below is tied to this constant. Sequences of ServiceContext are coded by a SeqInfo
// binding whose typecode() returns the anonymous sequence type, built from a text of its own. Code
// that needs the named list type has to use this constant explicitly.
CORBA::TypeCodeConst IOP::_tc_ServiceContextList;
// The tag field of TaggedProfile is coded through _stc_ulong directly, so this constant describes
// the id type without a marshaller of its own. ServiceID and ComponentId are handled the same way.
CORBA::TypeCodeConst IOP::_tc_ProfileId;
CORBA::TypeCodeConst IOP::_tc_TaggedProfile;
CORBA::TypeCodeConst IOP::_tc_IOR;
CORBA::TypeCodeConst IOP::_tc_ComponentId;
CORBA::TypeCodeConst IOP::_tc_TaggedComponent;
// As with ServiceContextList, the data is coded by the sequence marshaller, here the one for
// TaggedComponent, and this constant supplies just the named type.
CORBA::TypeCodeConst IOP::_tc_MultipleComponentProfile;
// Of the two MsgType constants this is the one bound to an EnumInfo, so it is the type that the
// enumeration's marshaller reports. The same split holds for the ReplyStatusType and
// LocateStatusType pairs below, where the _1_2 constant is the bound one.
CORBA::TypeCodeConst GIOP::_tc_MsgType_1_1;
CORBA::TypeCodeConst GIOP::_tc_MsgType;
CORBA::TypeCodeConst GIOP::_tc_ReplyStatusType_1_2;
CORBA::TypeCodeConst GIOP::_tc_ReplyStatusType;
CORBA::TypeCodeConst GIOP::_tc_LocateStatusType_1_2;
CORBA::TypeCodeConst GIOP::_tc_LocateStatusType;
// Gets its text from the initialiser like the others, but this unit defines neither a marshaller
// nor Any operators for it.
CORBA::TypeCodeConst GIOP::_tc_AddressingDisposition;
CORBA::TypeCodeConst IIOP::_tc_Version;

// These pointers are zero from load time until the unit initialiser sets them. The bindings below
// take the address of some of them as a template argument and fetch the pointer at each call,
// which is why they are plain variables at namespace scope. Coding a value through one of them
// before the initialiser has run would call through a null pointer.
CORBA::StaticTypeInfo *_marshaller_IOP_ServiceContext;
CORBA::StaticTypeInfo *_marshaller_IOP_TaggedProfile;
// Coding an IOR takes three of these marshallers in turn: this one for the struct, the
// TaggedProfile sequence for its profiles field, and the TaggedProfile struct for each element of
// that sequence. All three have to be set before the first IOR is coded.
CORBA::StaticTypeInfo *_marshaller_IOP_IOR;
CORBA::StaticTypeInfo *_marshaller_IOP_TaggedComponent;
// The three enumeration marshallers need no other marshaller from this unit: EnumInfo reads and
// writes the number through the decoder and encoder themselves.
CORBA::StaticTypeInfo *_marshaller_GIOP_MsgType_1_1;
CORBA::StaticTypeInfo *_marshaller_GIOP_ReplyStatusType_1_2;
CORBA::StaticTypeInfo *_marshaller_GIOP_LocateStatusType_1_2;
CORBA::StaticTypeInfo *_marshaller_IIOP_Version;
// When demarshalling through a sequence marshaller returns false, the target may already have its
// new length and some decoded elements, because elements are written straight into it. A caller
// must treat such a sequence as unusable and not as empty or unchanged.
CORBA::StaticTypeInfo *_marshaller__seq_IOP_ServiceContext;
CORBA::StaticTypeInfo *_marshaller__seq_IOP_TaggedProfile;
CORBA::StaticTypeInfo *_marshaller__seq_IOP_TaggedComponent;

// ---------------------------------------------------------------------------
// The marshaller classes.

#define DOVA_GEN_CLASS(Name, ...)                 \
    class Name : public __VA_ARGS__ {             \
    public:                                       \
        typedef __VA_ARGS__ Base;                 \
        using Base::Base;                         \
    };

// The macro takes the base class as variadic arguments because the preprocessor splits a template
// argument list at its commas; __VA_ARGS__ joins the pieces again. The inherited constructors let
// each class be created with its base's argument. In a StructInfo the order of the Field entries
// is the order on the wire: decoding runs left to right and stops at the first failure, and
// encoding follows the same order. Moving or adding an entry changes the encoding, and the stored
// TypeCode text has to be changed with it. A failed decode leaves the earlier fields already
// overwritten.
DOVA_GEN_CLASS(_Marshaller_IOP_ServiceContext,
               DOVA::Gen::StructInfo<
                   IOP::ServiceContext,
                   DOVA::Gen::Field<&IOP::ServiceContext::context_id, &CORBA::_stc_ulong>,
                   DOVA::Gen::Field<&IOP::ServiceContext::context_data, &CORBA::_stcseq_octet> >)
DOVA_GEN_CLASS(_Marshaller_IOP_TaggedProfile,
               DOVA::Gen::StructInfo<
                   IOP::TaggedProfile,
                   DOVA::Gen::Field<&IOP::TaggedProfile::tag, &CORBA::_stc_ulong>,
                   DOVA::Gen::Field<&IOP::TaggedProfile::profile_data, &CORBA::_stcseq_octet> >)
DOVA_GEN_CLASS(_Marshaller_IOP_IOR,
               DOVA::Gen::StructInfo<
                   IOP::IOR,
                   DOVA::Gen::StringField<&IOP::IOR::type_id>,
                   DOVA::Gen::Field<&IOP::IOR::profiles, &_marshaller__seq_IOP_TaggedProfile> >)
DOVA_GEN_CLASS(_Marshaller_IOP_TaggedComponent,
               DOVA::Gen::StructInfo<
                   IOP::TaggedComponent,
                   DOVA::Gen::Field<&IOP::TaggedComponent::tag, &CORBA::_stc_ulong>,
                   DOVA::Gen::Field<&IOP::TaggedComponent::component_data,
                                    &CORBA::_stcseq_octet> >)
DOVA_GEN_CLASS(_Marshaller_GIOP_MsgType_1_1, DOVA::Gen::EnumInfo<GIOP::MsgType_1_1>)
DOVA_GEN_CLASS(_Marshaller_GIOP_ReplyStatusType_1_2,
               DOVA::Gen::EnumInfo<GIOP::ReplyStatusType_1_2>)
DOVA_GEN_CLASS(_Marshaller_GIOP_LocateStatusType_1_2,
               DOVA::Gen::EnumInfo<GIOP::LocateStatusType_1_2>)
DOVA_GEN_CLASS(_Marshaller_IIOP_Version,
               DOVA::Gen::StructInfo<IIOP::Version,
                                     DOVA::Gen::Field<&IIOP::Version::major, &CORBA::_stc_char>,
                                     DOVA::Gen::Field<&IIOP::Version::minor, &CORBA::_stc_char> >)
// Element minimum on the wire: a 32-bit id or tag and an octet count.
DOVA_GEN_CLASS(_Marshaller__seq_IOP_ServiceContext,
               DOVA::Gen::SeqInfo<SequenceTmpl<IOP::ServiceContext, 0>,
                                  &_marshaller_IOP_ServiceContext, 8>)
DOVA_GEN_CLASS(_Marshaller__seq_IOP_TaggedProfile,
               DOVA::Gen::SeqInfo<SequenceTmpl<IOP::TaggedProfile, 0>,
                                  &_marshaller_IOP_TaggedProfile, 8>)
DOVA_GEN_CLASS(_Marshaller__seq_IOP_TaggedComponent,
               DOVA::Gen::SeqInfo<SequenceTmpl<IOP::TaggedComponent, 0>,
                                  &_marshaller_IOP_TaggedComponent, 8>)
#undef DOVA_GEN_CLASS

// ---------------------------------------------------------------------------
// Unit initialiser.  It runs before the load-time code of units at the
// default priority, so their constructors may use these types.

class __tc_init_IOPTYPES {
public:
    // Runs once, when the static object below is constructed, and gives every constant its text
    // and every marshaller pointer its object. The marshallers are made with new and this unit
    // does not delete them, so the objects are still there while other static objects are being
    // destroyed. A new type needs its lines here as well as its definitions above: a forgotten
    // marshaller line compiles, but leaves the pointer null until something uses it.
    __tc_init_IOPTYPES()
    {
        // The text is an array with static storage, so it remains valid for the later moment when
        // the TypeCode is built from it. Nothing is parsed at this point, which keeps the work
        // done at load time small.
        IOP::_tc_ServiceID = text_IOP_ServiceID;
        IOP::_tc_ServiceContext = text_IOP_ServiceContext;
        // StructInfo stores the address and does not look at the constant here. Setting the text
        // in the line before is the tidy order, but the constructor does not depend on it.
        _marshaller_IOP_ServiceContext =
            new _Marshaller_IOP_ServiceContext(&IOP::_tc_ServiceContext);
        IOP::_tc_ServiceContextList = text_IOP_ServiceContextList;
        IOP::_tc_ProfileId = text_IOP_ProfileId;
        IOP::_tc_TaggedProfile = text_IOP_TaggedProfile;
        _marshaller_IOP_TaggedProfile = new _Marshaller_IOP_TaggedProfile(&IOP::_tc_TaggedProfile);
        IOP::_tc_IOR = text_IOP_IOR;
        // The profiles field goes through the TaggedProfile sequence marshaller, which is set only
        // near the end of this constructor. That is harmless because creating the IOR marshaller
        // reads no other marshaller; coding an IOR between these two points would find a null
        // pointer. Keep this constructor free of code that marshals anything.
        _marshaller_IOP_IOR = new _Marshaller_IOP_IOR(&IOP::_tc_IOR);
        IOP::_tc_ComponentId = text_IOP_ComponentId;
        IOP::_tc_TaggedComponent = text_IOP_TaggedComponent;
        _marshaller_IOP_TaggedComponent =
            new _Marshaller_IOP_TaggedComponent(&IOP::_tc_TaggedComponent);
        IOP::_tc_MultipleComponentProfile = text_IOP_MultipleComponentProfile;
        GIOP::_tc_MsgType_1_1 = text_GIOP_MsgType_1_1;
        // Decoding through this marshaller can give a number that is none of the enumerators, so
        // code that switches on an extracted message type needs a branch for it. This goes for the
        // two status types below as well.
        _marshaller_GIOP_MsgType_1_1 = new _Marshaller_GIOP_MsgType_1_1(&GIOP::_tc_MsgType_1_1);
        GIOP::_tc_MsgType = text_GIOP_MsgType;
        GIOP::_tc_ReplyStatusType_1_2 = text_GIOP_ReplyStatusType_1_2;
        _marshaller_GIOP_ReplyStatusType_1_2 =
            new _Marshaller_GIOP_ReplyStatusType_1_2(&GIOP::_tc_ReplyStatusType_1_2);
        GIOP::_tc_ReplyStatusType = text_GIOP_ReplyStatusType;
        GIOP::_tc_LocateStatusType_1_2 = text_GIOP_LocateStatusType_1_2;
        _marshaller_GIOP_LocateStatusType_1_2 =
            new _Marshaller_GIOP_LocateStatusType_1_2(&GIOP::_tc_LocateStatusType_1_2);
        GIOP::_tc_LocateStatusType = text_GIOP_LocateStatusType;
        GIOP::_tc_AddressingDisposition = text_GIOP_AddressingDisposition;
        IIOP::_tc_Version = text_IIOP_Version;
        // Both version fields are bound to _stc_char, so major and minor are coded as two CDR
        // chars of one octet each, major first, with no padding between them.
        _marshaller_IIOP_Version = new _Marshaller_IIOP_Version(&IIOP::_tc_Version);
        // A sequence marshaller is given the text itself and not a TypeCodeConst. It builds the
        // TypeCode at the first typecode() call and keeps it in a static member of its template
        // instance. The three sequences have different template arguments, so each has its own
        // cached TypeCode.
        _marshaller__seq_IOP_ServiceContext =
            new _Marshaller__seq_IOP_ServiceContext(text_tcs_seq_ServiceContext);
        // The 8 in this binding limits the count read from the wire. With 40 octets left in the
        // buffer, 40 / 8 = 5: a count of 5 goes on to be decoded, while 6 is refused before the
        // sequence is resized.
        _marshaller__seq_IOP_TaggedProfile =
            new _Marshaller__seq_IOP_TaggedProfile(text_tcs_seq_TaggedProfile);
        // An element with empty data takes 4 octets for its tag and 4 for the octet count, which
        // gives the 8 in the binding. If the element struct changes, the figure must not exceed
        // the new minimum, or valid sequences of short elements would be refused; a smaller one
        // only loosens the limit. It must not be 0, since it is a divisor.
        _marshaller__seq_IOP_TaggedComponent =
            new _Marshaller__seq_IOP_TaggedComponent(text_tcs_seq_TaggedComponent);
    }
};

// With GCC's init_priority a lower number runs earlier, and objects without the attribute come
// last, so 120 puts this object ahead of ordinary static objects in other units. The TypeCode
// constants above carry no priority. This works as long as they need no constructor call at load
// time: one that did would run after this object and overwrite the text just assigned. Code in a
// unit with a priority below 120 cannot use these types from its static constructors.
static __tc_init_IOPTYPES __init_IOPTYPES __attribute__((init_priority(120)));

// ---------------------------------------------------------------------------
// Any operators.

#define DOVA_IOP_ANY_DEF(M, ...)                                                 \
    void operator<<=(CORBA::Any &a, const __VA_ARGS__ &v)                        \
    {                                                                            \
        DOVA::Gen::any_insert(a, M, v);                                          \
    }                                                                            \
    void operator<<=(CORBA::Any &a, __VA_ARGS__ *v) { DOVA::Gen::any_take(a, M, v); } \
    CORBA::Boolean operator>>=(const CORBA::Any &a, __VA_ARGS__ &v)              \
    {                                                                            \
        return DOVA::Gen::any_extract(a, M, v);                                  \
    }                                                                            \
    CORBA::Boolean operator>>=(const CORBA::Any &a, const __VA_ARGS__ *&v)       \
    {                                                                            \
        return DOVA::Gen::any_extract_ptr(a, M, v);                              \
    }
// Inserting by reference leaves v with the caller. Inserting by pointer takes v over: the value is
// inserted and then deleted, so it must come from new and must not be used afterwards, and a null
// pointer throws BAD_PARAM. Extracting by reference fills the caller's object. Extracting by
// pointer gives access to storage that belongs to the Any, so the caller must not delete it; on
// failure the pointer is left as it was. The type is variadic because SequenceTmpl<..., 0>
// contains a comma. The enumerations further down get just the two reference forms.
DOVA_IOP_ANY_DEF(_marshaller_IOP_ServiceContext, IOP::ServiceContext)
DOVA_IOP_ANY_DEF(_marshaller_IOP_TaggedProfile, IOP::TaggedProfile)
DOVA_IOP_ANY_DEF(_marshaller_IOP_IOR, IOP::IOR)
DOVA_IOP_ANY_DEF(_marshaller_IOP_TaggedComponent, IOP::TaggedComponent)
DOVA_IOP_ANY_DEF(_marshaller_IIOP_Version, IIOP::Version)
DOVA_IOP_ANY_DEF(_marshaller__seq_IOP_ServiceContext, SequenceTmpl<IOP::ServiceContext, 0>)
DOVA_IOP_ANY_DEF(_marshaller__seq_IOP_TaggedProfile, SequenceTmpl<IOP::TaggedProfile, 0>)
DOVA_IOP_ANY_DEF(_marshaller__seq_IOP_TaggedComponent, SequenceTmpl<IOP::TaggedComponent, 0>)
#undef DOVA_IOP_ANY_DEF

#define DOVA_IOP_ENUM_ANY_DEF(M, E)                                              \
    void operator<<=(CORBA::Any &a, const E &v) { DOVA::Gen::any_insert(a, M, v); } \
    CORBA::Boolean operator>>=(const CORBA::Any &a, E &v)                        \
    {                                                                            \
        return DOVA::Gen::any_extract(a, M, v);                                  \
    }
DOVA_IOP_ENUM_ANY_DEF(_marshaller_GIOP_MsgType_1_1, GIOP::MsgType_1_1)
DOVA_IOP_ENUM_ANY_DEF(_marshaller_GIOP_ReplyStatusType_1_2, GIOP::ReplyStatusType_1_2)
DOVA_IOP_ENUM_ANY_DEF(_marshaller_GIOP_LocateStatusType_1_2, GIOP::LocateStatusType_1_2)
#undef DOVA_IOP_ENUM_ANY_DEF
