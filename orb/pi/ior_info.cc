// What IOR interceptors get for an adapter's IOR template: its policies
// and the adding of components to its profiles.
#include "pi_impl.h"

#include <ostream>

#include <dova/cdr.h>
#include <dova/ior.h>
#include <dova/logger.h>
#include <dova/minor.h>

#include "codeset.h"

namespace PInterceptor {

IORInfo_impl::IORInfo_impl(CORBA::IOR *tmpl, DOVA::InterceptedAdapter *oa) : _ior(tmpl), _oa(oa)
{
}

IORInfo_impl::~IORInfo_impl() {}

CORBA::Policy_ptr IORInfo_impl::get_effective_policy(CORBA::PolicyType type)
{
    CORBA::Policy_ptr p = nullptr;
    try {
        p = _oa ? _oa->pi_policy(nullptr, type) : nullptr;
    } catch (...) {
        p = nullptr;
    }
    if (!p)
        throw CORBA::INV_POLICY(DOVA::Minor::PIServerPolicy, CORBA::COMPLETED_NO);
    return p;
}

void IORInfo_impl::add_to(CORBA::IORProfile *p, const IOP::TaggedComponent &c)
{
    CORBA::MultiComponent *mc = p->components();
    if (!mc)
        throw CORBA::BAD_PARAM(DOVA::Minor::PINoIORProfile, CORBA::COMPLETED_NO);
    // The data is a component body in this machine's byte order: it is read
    // as the encapsulation it becomes, behind this machine's byte-order
    // octet.
    CORBA::Buffer b;
    {
        DOVA::CDREncoder ec(&b, false);
        ec.put_boolean(ec.byteorder() == CORBA::LittleEndian);
        ec.put_octets(c.component_data.get_buffer(), c.component_data.length());
    }
    DOVA::CDRDecoder dc(&b, false, CORBA::DefaultEndian,
                        new DOVA::GIOP_1_2_CodeSetCoder(CORBA::Codeset::ISO8859_1,
                                                        CORBA::Codeset::UTF16),
                        true);
    CORBA::Boolean bo = 0;
    dc.get_boolean(bo);
    CORBA::Component *comp = CORBA::Component::decode_body(dc, c.tag, c.component_data.length());
    if (!comp)
        throw CORBA::BAD_PARAM(DOVA::Minor::PIBadComponent, CORBA::COMPLETED_NO);
    if (DOVA::Logger::IsLogged(DOVA::Logger::PI)) {
        DOVAMT::AutoDebugLock lock;
        std::ostream &o = DOVA::Logger::Stream(DOVA::Logger::PI);
        o << "added component into profile(" << p->id() << "):" << std::endl;
        comp->print(o);
        o << std::endl;
    }
    mc->add_component(comp);
}

void IORInfo_impl::add_ior_component(const IOP::TaggedComponent &c)
{
    for (CORBA::ULong i = 0; i < _ior->profile_count(); ++i) {
        try {
            add_to(_ior->get_profile(i), c);
        } catch (CORBA::SystemException &) {
            // A profile without components does not take it.
        }
    }
}

void IORInfo_impl::add_ior_component_to_profile(const IOP::TaggedComponent &c,
                                                IOP::ProfileId profile_id)
{
    CORBA::IORProfile *p = _ior->profile(profile_id, CORBA::TRUE);
    if (!p)
        throw CORBA::BAD_PARAM(DOVA::Minor::PINoIORProfile, CORBA::COMPLETED_NO);
    add_to(p, c);
}

}  // namespace PInterceptor
