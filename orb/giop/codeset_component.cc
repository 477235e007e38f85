// The code-sets component, the client's choice of transmission code sets
// and the code-set start-up options.
#include "codeset_component.h"

#include <ios>
#include <ostream>
#include <string>

#include <dova/getopt.h>
#include <dova/logger.h>
#include <dova/object.h>

using CORBA::Codeset;
using CORBA::ULong;

namespace DOVA {

CORBA::Long dova_vec_compare(const CodesetIdList &a, const CodesetIdList &b)
{
    // The common length bounds the loop, so neither list is indexed past its end.
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    // One list is a prefix of the other here, and the shorter sorts first: {1, 2} against {1, 2,
    // 5} gives 2 - 3 = -1. Two equal lists give 0.
    return CORBA::Long(a.size()) - CORBA::Long(b.size());
}

ULong special_codeset_id(Codeset::SpecialCS which)
{
    if (Codeset *cs = Codeset::special_cs(which))
        return cs->id();
    switch (which) {
    case Codeset::NativeCS:
    case Codeset::DefaultCS:
        return Codeset::ISO8859_1;
    case Codeset::FallbackCS:
        return Codeset::UTF8;
    // NativeWCS, DefaultWCS and FallbackWCS end up here.
    default:
        return Codeset::UTF16;
    }
}

// ------------------------------------------------------------ component

CodesetComponent::CodesetComponent()
    : _native_cs(0), _native_wcs(0), _selected_cs(0), _selected_wcs(0)
{
}

// The selected ids start at 0, which selected_cs and selected_wcs take as not negotiated yet.
CodesetComponent::CodesetComponent(ULong native_cs, ULong native_wcs,
                                   const CodesetIdList &conv_cs, const CodesetIdList &conv_wcs)
    : _native_cs(native_cs), _native_wcs(native_wcs), _conv_cs(conv_cs), _conv_wcs(conv_wcs),
      _selected_cs(0), _selected_wcs(0)
{
}

// The cached choices are copied too, so a clone made after negotiation does not repeat it.
CodesetComponent::CodesetComponent(const CodesetComponent &o)
    : CORBA::Component(), _native_cs(o._native_cs), _native_wcs(o._native_wcs),
      _conv_cs(o._conv_cs), _conv_wcs(o._conv_wcs), _selected_cs(o._selected_cs),
      _selected_wcs(o._selected_wcs)
{
}

CodesetComponent::~CodesetComponent() {}

// Writes one direction, the native id and then its conversion list. get_list reads the same layout
// back, so the two must change together.
static void put_list(CORBA::DataEncoder &ec, ULong native, const CodesetIdList &l)
{
    ec.struct_begin();
    ec.put_ulong(native);
    ec.seq_begin(ULong(l.size()));
    for (ULong id : l)
        ec.put_ulong(id);
    ec.seq_end();
    ec.struct_end();
}

void CodesetComponent::encode(CORBA::DataEncoder &ec) const
{
    ec.struct_begin();
    // Char before wide, as decode expects. Both halves look the same in the stream, so a swap
    // would still decode and exchange the two directions.
    put_list(ec, _native_cs, _conv_cs);
    put_list(ec, _native_wcs, _conv_wcs);
    ec.struct_end();
}

static void print_cs(std::ostream &o, ULong id)
{
    // An id without a registry entry is shown in hex. The base is a lasting stream setting, hence
    // the return to dec.
    if (const Codeset::Info *i = Codeset::_find_info(id))
        o << i->desc;
    else
        o << "0x" << std::hex << id << std::dec;
    o << std::endl;
}

void CodesetComponent::print(std::ostream &o) const
{
    o << "Native Codesets:" << std::endl;
    o << "              normal: ";
    print_cs(o, _native_cs);
    o << "                wide: ";
    print_cs(o, _native_wcs);
    const std::string pad(22, ' ');
    if (!_conv_cs.empty()) {
        o << "              Other Codesets: " << std::endl;
        for (ULong id : _conv_cs) {
            o << pad;
            print_cs(o, id);
        }
    }
    if (!_conv_wcs.empty()) {
        o << "              Other Wide Codesets: " << std::endl;
        for (ULong id : _conv_wcs) {
            o << pad;
            print_cs(o, id);
        }
    }
}

CORBA::Component *CodesetComponent::clone() const
{
    return new CodesetComponent(*this);
}

CORBA::Long CodesetComponent::compare(const CORBA::Component &other) const
{
    // By sign, not by difference: ids of any value once overflowed the
    // subtraction and broke the order that sorts a peer's components.
    if (id() != other.id())
        return id() < other.id() ? -1 : 1;
    // The equal ids make this cast valid: both sides are code-sets components by now.
    const CodesetComponent &o = static_cast<const CodesetComponent &>(other);
    // The cached selections take no part in the order, so negotiating with a component does not
    // change how it compares.
    if (_native_cs != o._native_cs)
        return _native_cs < o._native_cs ? -1 : 1;
    if (_native_wcs != o._native_wcs)
        return _native_wcs < o._native_wcs ? -1 : 1;
    if (CORBA::Long r = dova_vec_compare(_conv_cs, o._conv_cs))
        return r;
    return dova_vec_compare(_conv_wcs, o._conv_wcs);
}

// The negotiation of one direction: ours is our native code set, theirs
// and list what the server published.
static ULong select_tcs(ULong ours, ULong theirs, const CodesetIdList &list,
                        Codeset::SpecialCS dflt, Codeset::SpecialCS fallback)
{
    // Nothing was published for this direction, so the server is taken to use the default set. A
    // native id of 0 beside a non-empty list stays 0, and the list decides further down.
    if (theirs == 0 && list.empty())
        theirs = special_codeset_id(dflt);
    // The cheapest outcome comes first: with equal native sets neither side converts.
    if (ours == theirs)
        return ours;
    if (CodesetConv::can_convert(ours, theirs))
        return theirs;  // we convert, the server keeps its own
    for (ULong id : list)
        if (id == ours)
            return ours;  // the server converts
    // Neither native set will do, so look for one that the server converts and we can convert to
    // as well. When several fit, the server's order decides.
    for (ULong id : list)
        if (CodesetConv::can_convert(ours, id))
            return id;
    // Nothing in common was found. The fallback id is returned without a conversion test; whether
    // it can be used shows when the codec builds its coder and asks isok.
    return special_codeset_id(fallback);
}

ULong CodesetComponent::selected_cs()
{
    // The choice is made against our native set as it is at the first call; a later change of that
    // set does not reach a component that has already chosen.
    if (_selected_cs == 0)
        _selected_cs = select_tcs(special_codeset_id(Codeset::NativeCS), _native_cs, _conv_cs,
                                  Codeset::DefaultCS, Codeset::FallbackCS);
    return _selected_cs;
}

ULong CodesetComponent::selected_wcs()
{
    if (_selected_wcs == 0)
        _selected_wcs = select_tcs(special_codeset_id(Codeset::NativeWCS), _native_wcs,
                                   _conv_wcs, Codeset::DefaultWCS, Codeset::FallbackWCS);
    return _selected_wcs;
}

// ------------------------------------------------------------ decoder

CodesetComponentDecoder::CodesetComponentDecoder()
{
    // The registry is given this object's address, so the destructor has to take it out again.
    CORBA::Component::register_decoder(this);
}

CodesetComponentDecoder::~CodesetComponentDecoder()
{
    CORBA::Component::unregister_decoder(this);
}

static bool get_list(CORBA::DataDecoder &dc, ULong &native, CodesetIdList &l)
{
    ULong n;
    // A failure part way can leave native set and l half filled. decode then drops both, so no
    // partial component comes about.
    if (!dc.struct_begin() || !dc.get_ulong(native) || !dc.seq_begin(n))
        return false;
    // seq_begin bounds n by the octets left, so this cannot run away.
    l.clear();
    for (ULong i = 0; i < n; ++i) {
        ULong id;
        if (!dc.get_ulong(id))
            return false;
        l.push_back(id);
    }
    return dc.seq_end() && dc.struct_end();
}

CORBA::Component *CodesetComponentDecoder::decode(CORBA::DataDecoder &dc,
                                                  CORBA::Component::ComponentId, ULong) const
{
    // The component is built after both halves and the closing of the struct have been read. The
    // caller owns the result, and null stands for octets that do not decode.
    ULong ncs, nwcs;
    CodesetIdList cs, wcs;
    if (!dc.struct_begin() || !get_list(dc, ncs, cs) || !get_list(dc, nwcs, wcs) ||
        !dc.struct_end())
        return nullptr;
    return new CodesetComponent(ncs, nwcs, cs, wcs);
}

CORBA::Boolean CodesetComponentDecoder::has_id(CORBA::Component::ComponentId tag) const
{
    return tag == CORBA::Component::TAG_CODE_SETS;
}

namespace {
// Registered from the library's load to its unload.
CodesetComponentDecoder the_decoder;
}  // namespace

// ------------------------------------------------------------ lookups

CodesetComponent *find_codeset_component(CORBA::Object_ptr target)
{
    // A nil target and a target without a reference both end in null, the same answer as for a
    // reference without the component.
    CORBA::IOR *ior = target ? target->_ior_fwd() : nullptr;
    if (!ior)
        return nullptr;
    CodesetComponent *found = nullptr;
    if (CORBA::IORProfile *p = ior->active_profile())
        if (CORBA::MultiComponent *mc = p->components())
            found = static_cast<CodesetComponent *>(mc->component(CORBA::Component::TAG_CODE_SETS));
    if (CORBA::IORProfile *p = ior->profile(CORBA::IORProfile::TAG_MULTIPLE_COMPONENTS, CORBA::TRUE))
        if (CORBA::MultiComponent *mc = p->components())
            if (CORBA::Component *c = mc->component(CORBA::Component::TAG_CODE_SETS))
                found = static_cast<CodesetComponent *>(c);
    // Only our decoder makes components of this tag (an undecodable one
    // fails the whole list), so the cast holds; check it all the same.
    return dynamic_cast<CodesetComponent *>(found);
}

std::unique_ptr<CodesetComponent> published_codeset_component()
{
    if (Codeset::disabled())
        return nullptr;
    return std::unique_ptr<CodesetComponent>(
        new CodesetComponent(special_codeset_id(Codeset::NativeCS),
                             special_codeset_id(Codeset::NativeWCS), CodesetIdList(),
                             CodesetIdList()));
}

// ------------------------------------------------------------ start-up

static void error_line(const std::string &text)
{
    // The level is tested before the lock is taken, so a silent logger costs no locking.
    if (Logger::IsLogged(Logger::Error)) {
        DOVAMT::AutoDebugLock lock;
        Logger::Stream(Logger::Error) << text << std::endl;
    }
}

bool codeset_startup(CORBA::ORB_ptr orb, int &argc, char **argv)
{
    // A value of arg-expected marks an option that takes an argument, an empty one a bare flag.
    DOVAGetOpt::OptMap table;
    table["-ORBNativeCS"] = "arg-expected";
    table["-ORBNativeWCS"] = "arg-expected";
    table["-ORBNoCodeSets"] = "";
    DOVAGetOpt opts(table);
    // Without an ORB there is no options file to read, and argv alone is parsed.
    if (orb && !opts.parse(orb->rcfile(), CORBA::TRUE))
        return false;
    if (!opts.parse(argc, argv, CORBA::TRUE))
        return false;

    // These patterns hold when the options are absent; an option replaces the whole pattern.
    std::string native_cs = "*8859-1*", native_wcs = "*UTF-16*";
    bool disabled = false;
    for (const auto &o : opts.opts()) {
        if (o.first == "-ORBNativeCS")
            native_cs = o.second;
        else if (o.first == "-ORBNativeWCS")
            native_wcs = o.second;
        else if (o.first == "-ORBNoCodeSets")
            disabled = true;
    }
    // Set to false as well as true, so a second start-up without -ORBNoCodeSets turns code sets on
    // again.
    Codeset::disable(disabled);

    struct Slot {
        Codeset::SpecialCS which;
        std::string pattern;
        const char *message;
    } const slots[] = {
        {Codeset::NativeCS, native_cs, "Error: unknown native char code set: "},
        {Codeset::NativeWCS, native_wcs, "Error: unknown native wide char code set: "},
        {Codeset::DefaultCS, "*8859-1*", "Error: unknown default char code set: "},
        {Codeset::DefaultWCS, "*UTF-16*", "Error: unknown default wide char code set: "},
        {Codeset::FallbackCS, "*UTF-8*", "Error: unknown fallback char code set: "},
        {Codeset::FallbackWCS, "*UTF-16*", "Error: unknown fallback wide char code set: "},
    };
    // The sets are installed one at a time. If the third pattern is unknown, the first two have
    // already been replaced when false is returned.
    for (const Slot &s : slots) {
        Codeset *cs = Codeset::create(s.pattern.c_str());
        if (!cs) {
            error_line(s.message + s.pattern);
            return false;
        }
        // The special code sets live as long as the process; a second
        // start-up replaces them and the old ones are dropped.
        Codeset *old = Codeset::special_cs(s.which);
        // The new set goes in before the old one is deleted, so special_cs does not hand out a
        // deleted object in between.
        Codeset::set_special_cs(s.which, cs);
        delete old;
    }

    // This must follow the loop, since the component publishes the ids of the native sets fixed
    // there. It must also test the flag first, because published_codeset_component returns null
    // when code sets are disabled.
    if (orb && !disabled) {
        CORBA::MultiComponent mc;
        mc.add_component(published_codeset_component().release());
        orb->ior_template()->add_profile(new MultiCompProfile(mc));
    }
    return true;
}

}  // namespace DOVA
