// A repository hosted in the test process (DOVA::create_interface_repository)
// and the small helpers the repository tests share: primitive types,
// member lists, and the minor code and completion of a refusal.
#ifndef DOVA_TESTS_IR_REPO_FIXTURE_H
#define DOVA_TESTS_IR_REPO_FIXTURE_H

#include <gtest/gtest.h>

#include <CORBA.h>
#include <dova/ifr.h>

#include "support/process_orb.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace irrepo {

using namespace CORBA;

inline ORB_ptr orb() { return dovatest::process_orb(); }

constexpr ULong omg(ULong n) { return OMGVMCID | n; }

// What a call raised: the system exception's repository id, minor code
// and completion; "" when it returned.
struct Raised {
    std::string id;
    ULong minor = 0;
    int completed = -1;
};

inline Raised raised(const std::function<void()> &f)
{
    Raised r;
    try {
        f();
    } catch (const SystemException &e) {
        r.id = e._rep_id();
        r.minor = e.minor();
        r.completed = int(e.completed());
    }
    return r;
}

inline std::string sys_id(const char *name)
{
    return std::string("IDL:omg.org/CORBA/") + name + ":1.0";
}

// Asserts a refusal by class, minor code and COMPLETED_NO.
#define EXPECT_REFUSED(call, exname, minor_code)                                   \
    do {                                                                           \
        ::irrepo::Raised r_ = ::irrepo::raised([&] { call; });                    \
        EXPECT_EQ(r_.id, ::irrepo::sys_id(#exname)) << #call;                      \
        EXPECT_EQ(r_.minor, ::CORBA::ULong(minor_code)) << #call;                  \
        EXPECT_EQ(r_.completed, int(::CORBA::COMPLETED_NO)) << #call;                   \
    } while (0)

// A member's or the content's TypeCode, owned.
inline TypeCode_var member_tc(TypeCode_ptr t, ULong i) { return TypeCode_var(t->member_type(i)); }
inline TypeCode_var content_tc(TypeCode_ptr t) { return TypeCode_var(t->content_type()); }

struct Member {
    const char *name;
    IDLType_ptr type;
};

inline StructMemberSeq struct_members(std::initializer_list<Member> ms)
{
    StructMemberSeq s;
    s.length(ms.size());
    ULong i = 0;
    for (const Member &m : ms) {
        s[i].name = string_dup(m.name);
        s[i].type = TypeCode::_duplicate(_tc_void);
        s[i].type_def = IDLType::_duplicate(m.type);
        ++i;
    }
    return s;
}

struct Case {
    const char *name;
    Any label;
    IDLType_ptr type;
};

inline Any long_label(Long v)
{
    Any a;
    a <<= v;
    return a;
}

inline Any default_label()
{
    Any a;
    a <<= Any::from_octet(0);
    return a;
}

inline UnionMemberSeq union_members(const std::vector<Case> &cs)
{
    UnionMemberSeq s;
    s.length(cs.size());
    for (ULong i = 0; i < cs.size(); ++i) {
        s[i].name = string_dup(cs[i].name);
        s[i].label = cs[i].label;
        s[i].type = TypeCode::_duplicate(_tc_void);
        s[i].type_def = IDLType::_duplicate(cs[i].type);
    }
    return s;
}

inline EnumMemberSeq enum_members(std::initializer_list<const char *> names)
{
    EnumMemberSeq s;
    s.length(names.size());
    ULong i = 0;
    for (const char *n : names)
        s[i++] = string_dup(n);
    return s;
}

// A reference of class Stub to the object o, whatever o is: how a client
// hands the repository an object of the wrong kind.
template <class Stub>
Stub *forge(Object_ptr o)
{
    Stub *s = new Stub;
    s->CORBA::Object::operator=(*o);
    return s;
}

class Repo : public ::testing::Test {
protected:
    void SetUp() override
    {
        repo = DOVA::create_interface_repository(orb(), false);
        ASSERT_TRUE(repo.in());
        long_t = repo->get_primitive(pk_long);
        short_t = repo->get_primitive(pk_short);
        string_t = repo->get_primitive(pk_string);
        void_t = repo->get_primitive(pk_void);
        bool_t = repo->get_primitive(pk_boolean);
    }

    // The names of a container's own definitions, in order.
    static std::vector<std::string> names(Container_ptr c)
    {
        ContainedSeq_var all = c->contents(dk_all, true);
        std::vector<std::string> r;
        for (ULong i = 0; i < all->length(); ++i) {
            String_var n = all[i]->name();
            r.push_back(n.in());
        }
        return r;
    }

    StructDef_ptr make_struct(Container_ptr in, const char *name,
                              std::initializer_list<Member> ms)
    {
        std::string id = std::string("IDL:") + name + ":1.0";
        return in->create_struct(id.c_str(), name, "1.0", struct_members(ms));
    }

    Repository_var repo;
    PrimitiveDef_var long_t, short_t, string_t, void_t, bool_t;
};

}  // namespace irrepo

#endif
