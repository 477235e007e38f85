// The repository module's TypeCodes: the stored forms the repository's
// clients and servers agree on, each the TypeCode the factory operations
// build from the same declarations; and its types travelling in Anys.
#include <gtest/gtest.h>

#include <CORBA.h>

#include <string>

using namespace CORBA;

namespace {

// Compares the TypeCode constants of the repository module with fixed hex texts, with TypeCodes
// built at run time by the ORB's factory operations, and with expected sizes and members. The
// remaining tests put repository values into an Any and take them out again, checking both the
// contents and the TypeCode the Any reports. The ORB is created on first use and kept for the
// process; only the factory test needs it. No servant or remote call is involved.
ORB_ptr orb()
{
    static ORB_ptr o = [] {
        int argc = 0;
        char *argv[1] = {nullptr};
        return ORB_init(argc, argv, "");
    }();
    return o;
}

TEST(IrTypeCodes, WorkedExamplesComeOutOctetForOctet)
{
    struct Case {
        const char *what;
        TypeCode_ptr tc;
        // The text expected from stringify(), two lowercase hex digits an octet; adjacent literals
        // join into one string, so where they are split has no meaning.
        const char *hex;
    };
    const Case cases[] = {
        {"Contained", _tc_Contained,
         "010000000e00000036000000010000002000000049444c3a6f6d672e6f72672f434f5242412f436f6e74"
         "61696e65643a312e30000a000000436f6e7461696e656400"},
        {"ScopedName", _tc_ScopedName,
         "010000001500000044000000010000002100000049444c3a6f6d672e6f72672f434f5242412f53636f70"
         "65644e616d653a312e30000000000b00000053636f7065644e616d6500001200000000000000"},
        {"AttributeMode", _tc_AttributeMode,
         "010000001100000066000000010000002400000049444c3a6f6d672e6f72672f434f5242412f41747472"
         "69627574654d6f64653a312e30000e0000004174747269627574654d6f6465000000020000000c000000"
         "415454525f4e4f524d414c000e000000415454525f524541444f4e4c5900"},
        // The anonymous sequence a ContainedSeq travels as.
        {"sequence<Contained>", _marshaller__seq_CORBA_Contained->typecode(),
         "010000001300000048000000010000000e00000036000000010000002000000049444c3a6f6d672e6f72"
         "672f434f5242412f436f6e7461696e65643a312e30000a000000436f6e7461696e656400000000000000"},
    };
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, with the case's name in each
    // failure.
    for (const Case &c : cases)
        EXPECT_EQ(c.tc->stringify(), c.hex) << c.what;
}

TEST(IrTypeCodes, EqualTheFactoryBuiltOnes)
{
    ORB_ptr o = orb();
    // equal() takes aliases into account, so Identifier must be an alias here; the bare string
    // type would only be equivalent.
    TypeCode_var identifier = o->create_alias_tc("IDL:omg.org/CORBA/Identifier:1.0", "Identifier",
                                                 _tc_string);
    TypeCode_var repoid = o->create_alias_tc("IDL:omg.org/CORBA/RepositoryId:1.0", "RepositoryId",
                                             _tc_string);
    TypeCode_var idltype = o->create_interface_tc("IDL:omg.org/CORBA/IDLType:1.0", "IDLType");
    TypeCode_var contained = o->create_interface_tc("IDL:omg.org/CORBA/Contained:1.0", "Contained");

    // The order gives the enumerators their values, 0 to 2, and is part of the TypeCode, so it
    // must follow the declaration.
    StringSequenceTmpl<String_var> modes;
    modes.length(3);
    modes[0] = string_dup("PARAM_IN");
    modes[1] = string_dup("PARAM_OUT");
    modes[2] = string_dup("PARAM_INOUT");
    TypeCode_var mode = o->create_enum_tc("IDL:omg.org/CORBA/ParameterMode:1.0", "ParameterMode",
                                          modes);

    // Members go in declaration order, since the TypeCode lists them by position. Each element
    // releases the type it holds, hence the _duplicate of types that the variables above still
    // own.
    StructMemberSeq pd;
    pd.length(4);
    pd[0].name = string_dup("name");
    pd[0].type = TypeCode::_duplicate(identifier.in());
    pd[1].name = string_dup("type");
    pd[1].type = TypeCode::_duplicate(_tc_TypeCode);
    pd[2].name = string_dup("type_def");
    pd[2].type = TypeCode::_duplicate(idltype.in());
    pd[3].name = string_dup("mode");
    pd[3].type = TypeCode::_duplicate(mode.in());
    TypeCode_var param = o->create_struct_tc("IDL:omg.org/CORBA/ParameterDescription:1.0",
                                             "ParameterDescription", pd);

    // A bound of 0 makes the sequence unbounded. The sequence itself has no name; the alias around
    // it supplies "ContainedSeq".
    TypeCode_var seq = o->create_sequence_tc(0, contained.in());
    TypeCode_var seqalias = o->create_alias_tc("IDL:omg.org/CORBA/ContainedSeq:1.0", "ContainedSeq",
                                               seq.in());
    // An alias of an alias: ContextIdentifier names Identifier, which names string. Going straight
    // to string would drop a level and fail equal().
    TypeCode_var ctxid = o->create_alias_tc("IDL:omg.org/CORBA/ContextIdentifier:1.0",
                                            "ContextIdentifier", identifier.in());
    // The elements are RepositoryId, not plain string, for the same reason.
    TypeCode_var rseq = o->create_sequence_tc(0, repoid.in());
    TypeCode_var rseqalias = o->create_alias_tc("IDL:omg.org/CORBA/RepositoryIdSeq:1.0",
                                                "RepositoryIdSeq", rseq.in());

    // The cases only borrow their TypeCodes; the variables above own the built ones and must
    // outlive the loop.
    struct Case {
        const char *what;
        TypeCode_ptr stored;
        TypeCode_ptr built;
    };
    const Case cases[] = {
        {"Identifier", _tc_Identifier, identifier.in()},
        {"IDLType", _tc_IDLType, idltype.in()},
        {"ParameterMode", _tc_ParameterMode, mode.in()},
        {"ParameterDescription", _tc_ParameterDescription, param.in()},
        {"ContainedSeq", _tc_ContainedSeq, seqalias.in()},
        {"ContextIdentifier", _tc_ContextIdentifier, ctxid.in()},
        {"RepositoryIdSeq", _tc_RepositoryIdSeq, rseqalias.in()},
    };
    for (const Case &c : cases) {
        // equal() compares the types as such, while the stringified forms also show a difference
        // in how they are encoded.
        EXPECT_TRUE(c.stored->equal(c.built)) << c.what;
        EXPECT_EQ(c.stored->stringify(), c.built->stringify()) << c.what;
    }
}

TEST(IrTypeCodes, NestedAndSharedTypesAreWrittenOutInFull)
{
    // Container::Description carries the whole DefinitionKind enum.
    TypeCode_ptr d = Container::_tc_Description;
    // Stops the test here if the count is wrong, because the member calls below raise an exception
    // for an index out of range.
    ASSERT_EQ(d->member_count(), 3u);
    EXPECT_STREQ(d->name(), "Description");
    EXPECT_STREQ(d->member_name(0), "contained_object");
    // member_type() hands the caller a reference to release, unlike name() and member_name(),
    // whose strings stay with the TypeCode.
    TypeCode_var kind = d->member_type(1);
    EXPECT_TRUE(kind->equal(_tc_DefinitionKind));
    EXPECT_EQ(kind->member_count(), 37u);
    TypeCode_var value = d->member_type(2);
    EXPECT_EQ(value->kind(), tk_any);

    // No indirection anywhere: the text never holds the indirection marker.
    const TypeCode_ptr full[] = {ValueDef::_tc_FullValueDescription, _tc_ValueDescription,
                                 ExtValueDef::_tc_ExtFullValueDescription};
    for (TypeCode_ptr tc : full) {
        const std::string s = tc->stringify();
        // Eight hex digits are one four-octet word, and stepping by eight keeps to word
        // boundaries, so a run of f digits across two words does not count. A text of 14224 digits
        // is checked as 1778 words.
        for (size_t i = 0; i + 8 <= s.size(); i += 8)
            EXPECT_NE(s.substr(i, 8), "ffffffff") << tc->id();
    }
    // Sizes are in hex digits: 14224 stand for 7112 octets and 128 for 64. A change to any type
    // nested inside shows up here.
    EXPECT_EQ(ExtValueDef::_tc_ExtFullValueDescription->stringify().size(), 14224u);
    EXPECT_EQ(_tc_EnumDef->stringify().size(), 128u);
}

TEST(IrAny, DescriptionsRoundTrip)
{
    OperationDescription od;
    od.name = string_dup("add");
    od.id = string_dup("IDL:T/Calc/add:1.0");
    od.result = TypeCode::_duplicate(_tc_long);
    od.mode = OP_NORMAL;
    // A sequence starts out empty, so its length has to be set before an element is assigned.
    od.contexts.length(1);
    od.contexts[0] = string_dup("CTX");
    od.parameters.length(2);
    od.parameters[0].name = string_dup("a");
    od.parameters[0].type = TypeCode::_duplicate(_tc_long);
    od.parameters[0].mode = PARAM_IN;
    od.parameters[1].name = string_dup("b");
    od.parameters[1].type = TypeCode::_duplicate(_tc_string);
    od.parameters[1].mode = PARAM_INOUT;

    Any a;
    // Inserting by reference copies the struct, so od keeps its own strings and TypeCodes.
    a <<= od;
    TypeCode_var t = a.type();
    EXPECT_TRUE(t->equal(_tc_OperationDescription));
    // Points at a value the Any owns: it is not deleted and must not be used after the Any
    // changes.
    const OperationDescription *back = nullptr;
    ASSERT_TRUE(a >>= back);
    EXPECT_STREQ(back->name.in(), "add");
    EXPECT_EQ(back->mode, OP_NORMAL);
    ASSERT_EQ(back->parameters.length(), 2u);
    EXPECT_EQ(back->parameters[1].mode, PARAM_INOUT);
    EXPECT_TRUE(back->parameters[1].type->equal(_tc_string));
    // type_def was never set above, so this checks that a nil reference comes back as nil.
    EXPECT_EQ(back->parameters[0].type_def.in(), nullptr);
    EXPECT_STREQ(back->contexts[0].in(), "CTX");

    // Extracting as another repository type fails.
    const AttributeDescription *ad = nullptr;
    EXPECT_FALSE(a >>= ad);

    Any k;
    k <<= pk_value_base;
    // Starts at a value other than the one expected, so the last check cannot pass unless the
    // extraction wrote to it.
    PrimitiveKind pk = pk_null;
    ASSERT_TRUE(k >>= pk);
    EXPECT_EQ(pk, pk_value_base);
}

TEST(IrAny, ASequenceCarriesTheAnonymousTypeAndTheAliasIsAccepted)
{
    ParDescriptionSeq ps;
    ps.length(1);
    ps[0].name = string_dup("x");
    ps[0].type = TypeCode::_duplicate(_tc_short);
    ps[0].mode = PARAM_OUT;
    Any a;
    a <<= ps;
    TypeCode_var t = a.type();
    // The kind is tk_sequence, not tk_alias; equivalent() looks through the alias of
    // _tc_ParDescriptionSeq, which is why it is used instead of equal().
    EXPECT_EQ(t->kind(), tk_sequence);
    EXPECT_TRUE(t->equivalent(_tc_ParDescriptionSeq));

    Any aliased(a);
    // Replaces only the TypeCode and keeps the value, which is allowed because the two types are
    // equivalent. It is done on a copy, so the original Any keeps the anonymous type.
    aliased.type(_tc_ParDescriptionSeq);
    ParDescriptionSeq out;
    ASSERT_TRUE(aliased >>= out);
    ASSERT_EQ(out.length(), 1u);
    EXPECT_EQ(out[0].mode, PARAM_OUT);
}

}  // namespace
