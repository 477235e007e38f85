// Code-set negotiation: the code-sets IOR component (tag 1) that a server
// publishes, the client's choice of the transmission code sets from it, and
// the start-up options that fix the special code sets.
#ifndef DOVA_GIOP_CODESET_COMPONENT_H
#define DOVA_GIOP_CODESET_COMPONENT_H

#include <iosfwd>
#include <memory>
#include <vector>

#include <dova/types.h>
#include <dova/ior.h>
#include <dova/orb.h>

#include "codeset.h"

namespace DOVA {

typedef std::vector<CORBA::ULong> CodesetIdList;

// Lexicographic comparison of two id lists (unsigned elements): -1 / 1 at
// the first difference, else the difference of the lengths.
CORBA::Long dova_vec_compare(const CodesetIdList &a, const CodesetIdList &b);

// CodeSetComponentInfo: native char and wide code sets and their
// conversion lists.
class CodesetComponent : public CORBA::Component {
public:
    CodesetComponent();
    CodesetComponent(CORBA::ULong native_cs, CORBA::ULong native_wcs,
                     const CodesetIdList &conv_cs, const CodesetIdList &conv_wcs);
    CodesetComponent(const CodesetComponent &o);
    ~CodesetComponent() override;

    void encode(CORBA::DataEncoder &ec) const override;
    ComponentId id() const override { return TAG_CODE_SETS; }
    void print(std::ostream &o) const override;
    CORBA::Component *clone() const override;
    CORBA::Long compare(const CORBA::Component &other) const override;

    // TCS-C and TCS-W towards the server that published this (cached on
    // first use).
    CORBA::ULong selected_cs();
    CORBA::ULong selected_wcs();

    CORBA::ULong native_cs() const { return _native_cs; }
    CORBA::ULong native_wcs() const { return _native_wcs; }
    const CodesetIdList &conv_cs() const { return _conv_cs; }
    const CodesetIdList &conv_wcs() const { return _conv_wcs; }

private:
    CodesetComponent &operator=(const CodesetComponent &) = delete;

    CORBA::ULong _native_cs;
    CORBA::ULong _native_wcs;
    CodesetIdList _conv_cs;
    CodesetIdList _conv_wcs;
    CORBA::ULong _selected_cs;
    CORBA::ULong _selected_wcs;
};

class CodesetComponentDecoder : public CORBA::ComponentDecoder {
public:
    CodesetComponentDecoder();
    ~CodesetComponentDecoder() override;
    CORBA::Component *decode(CORBA::DataDecoder &dc, CORBA::Component::ComponentId tag,
                             CORBA::ULong len) const override;
    CORBA::Boolean has_id(CORBA::Component::ComponentId tag) const override;
};

// The id of a special code set; before start-up fixed them, the defaults
// (ISO 8859-1 for chars, UTF-16 for wide chars, UTF-8 as char fallback).
CORBA::ULong special_codeset_id(CORBA::Codeset::SpecialCS which);

// The code-sets component an IOR of target offers: from the profile in
// use, overridden by one in the multiple-components profile; null when
// none (owned by the IOR).
CodesetComponent *find_codeset_component(CORBA::Object_ptr target);

// Start-up: reads -ORBNativeCS, -ORBNativeWCS and -ORBNoCodeSets from the
// ORB's options file and argv (removing them), fixes the six special code
// sets and, unless disabled, adds a multiple-components profile with the
// code-sets component to the ORB's IOR template.  False (logged) on an
// unknown code set or an option error.
bool codeset_startup(CORBA::ORB_ptr orb, int &argc, char **argv);

// The component this process publishes (native code sets, empty lists),
// or null when code sets are disabled.  IIOP 1.1 and
// 1.2 profiles carry it in their own component list too, where other ORBs
// look for it.
std::unique_ptr<CodesetComponent> published_codeset_component();

}  // namespace DOVA

#endif
