// The portable interceptors as applications use them: the generated
// PortableInterceptor module (interceptors, request and IOR information,
// ORB initializers, the interceptor current, policy factories, the codec),
// the registration of ORB initializers, and the seam through which an
// object adapter tells the interceptors about the objects it serves.  The
// library's own interceptor families are in dova/intercept.h.
#ifndef DOVA_PI_H
#define DOVA_PI_H

#include <dova/types.h>
#include <dova/object.h>
#include <dova/pi_types.h>
#include <dova/gen/pi.h>

namespace CORBA {
class IOR;
}  // namespace CORBA

namespace PortableInterceptor {

// Takes a reference to init; initializers registered before ORB_init run
// there: pre_init on every one, then post_init on every one.
void register_orb_initializer(ORBInitializer_ptr init);
// destroy on every registered interceptor (IOR, client, server); each is
// then dropped from its list, so none is called again.
void destroy_all_interceptors();

}  // namespace PortableInterceptor

namespace DOVA {

// What an object adapter with adapters of its own (the POA) implements
// beside CORBA::ObjectAdapter, so that the server interceptors see the
// adapter that serves a request and not the adapter registered with the
// ORB.  An adapter without it shows its get_oaid as adapter id, an empty
// object id and no policies.
class InterceptedAdapter {
public:
    virtual ~InterceptedAdapter();
    // The adapter id and object id of target; false when the adapter
    // cannot tell (the defaults above then hold).
    virtual bool pi_target_ids(CORBA::Object_ptr target, CORBA::OctetSeq &adapter_id,
                               CORBA::OctetSeq &object_id) = 0;
    // The policy of the given type of the adapter that serves target (nil
    // target: of the adapter itself); nil when it has none.
    virtual CORBA::Policy_ptr pi_policy(CORBA::Object_ptr target, CORBA::PolicyType type) = 0;
    // The most derived interface of the servant of target (a new string),
    // or null when unknown.
    virtual char *pi_target_interface(CORBA::Object_ptr target) { (void)target; return nullptr; }
};

// An adapter's IOR template is complete: every IOR interceptor may add
// components to its profiles (establish_components).  oa answers
// get_effective_policy; it may be null.  Adapters call this once per
// template before they make references from it.
void establish_components(CORBA::IOR *tmpl, InterceptedAdapter *oa);

}  // namespace DOVA

#endif
