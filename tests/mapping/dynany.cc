// Dynamic Any as portable code uses it: the factory from the ORB, a fixed
// value whose set_value tells whether digits were lost.
#include <CORBA.h>
#include <cstring>
#include "check.h"

int main(int argc, char* argv[])
{
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
    CORBA::Object_var obj = orb->resolve_initial_references("DynAnyFactory");
    DynamicAny::DynAnyFactory_var factory = DynamicAny::DynAnyFactory::_narrow(obj.in());
    CHECK(!CORBA::is_nil(factory.in()));

    CORBA::TypeCode_var tc = orb->create_fixed_tc(5, 2);
    DynamicAny::DynAny_var dyn = factory->create_dyn_any_from_type_code(tc.in());
    DynamicAny::DynFixed_var fixed = DynamicAny::DynFixed::_narrow(dyn.in());
    CHECK(!CORBA::is_nil(fixed.in()));

    CORBA::Boolean exact = fixed->set_value("12.5");
    CHECK(exact);
    CORBA::String_var text = fixed->get_value();
    CHECK(std::strcmp(text.in(), "012.50") == 0);

    exact = fixed->set_value("1.125");  // one digit below the scale
    CHECK(!exact);
    text = fixed->get_value();
    CHECK(std::strcmp(text.in(), "001.13") == 0);

    fixed->set_value("3.25");  // the result may be ignored
    text = fixed->get_value();
    CHECK(std::strcmp(text.in(), "003.25") == 0);

    try {
        fixed->set_value("12345.6");
        CHECK(false);
    } catch (const DynamicAny::DynAny::InvalidValue&) {
    }

    dyn->destroy();
    orb->destroy();
    return mapping_failures ? 1 : 0;
}
