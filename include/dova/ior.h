// Interoperable object references: the IOR, its profiles and the tagged
// components inside them.  Profiles and components are read through
// registries of decoders keyed by tag; unknown ones are kept raw, octet for
// octet.
#ifndef DOVA_IOR_H
#define DOVA_IOR_H

#include <iosfwd>
#include <string>
#include <vector>

#include <dova/types.h>
#include <dova/address.h>

namespace CORBA {

class ComponentDecoder;
class IORProfileDecoder;

// A tagged component of an IIOP (1.1 and later) or multiple-components
// profile.
class Component {
public:
    typedef ULong ComponentId;
    enum {
        TAG_ORB_TYPE = 0,
        TAG_CODE_SETS = 1,
        TAG_POLICIES = 2,
        TAG_ALTERNATE_IIOP_ADDRESS = 3,
        TAG_SSL_SEC_TRANS = 20
    };

    virtual ~Component();
    // The body, inside the encapsulation the list has opened.
    virtual void encode(DataEncoder &ec) const = 0;
    virtual ComponentId id() const = 0;
    virtual void print(std::ostream &o) const = 0;
    virtual Component *clone() const = 0;
    virtual Long compare(const Component &other) const = 0;
    virtual Boolean operator==(const Component &other) const {
        return compare(other) == 0;
    }
    virtual Boolean operator<(const Component &other) const {
        return compare(other) < 0;
    }

    // One tagged component (tag, encapsulated body); null when malformed.
    static Component *decode(DataDecoder &dc);
    // The body of a component with the given tag; len octets follow.
    static Component *decode_body(DataDecoder &dc, ComponentId tag, ULong len);
    static void register_decoder(ComponentDecoder *d);
    static void unregister_decoder(ComponentDecoder *d);

protected:
    void copy(Component *) {}
};

class ComponentDecoder {
public:
    virtual ~ComponentDecoder();
    virtual Component *decode(DataDecoder &dc, Component::ComponentId tag,
                              ULong len) const = 0;
    virtual Boolean has_id(Component::ComponentId tag) const = 0;
};

// Component list, kept sorted by the components' ordering; equal ones keep
// their order of insertion.  Owns its components.
class MultiComponent {
public:
    MultiComponent() {}
    MultiComponent(const MultiComponent &o);
    MultiComponent &operator=(const MultiComponent &o);
    ~MultiComponent();

    void add_component(Component *c);
    // Hands the component back to the caller (not deleted).
    void del_component(Component *c);
    Component *component(Component::ComponentId tag) const;
    ULong size() const { return ULong(_comps.size()); }
    // The component at a position of the sorted list; null past the end.
    Component *get_component(ULong idx) const {
        return idx < _comps.size() ? _comps[idx] : nullptr;
    }

    void encode(DataEncoder &ec) const;
    Boolean decode(DataDecoder &dc);

    Long compare(const MultiComponent &o) const;
    Boolean operator==(const MultiComponent &o) const { return compare(o) == 0; }
    Boolean operator<(const MultiComponent &o) const { return compare(o) < 0; }

    void print(std::ostream &o) const;

private:
    void free();
    std::vector<Component *> _comps;
};

// One way to reach the object.
class IORProfile {
public:
    typedef ULong ProfileId;
    enum {
        TAG_INTERNET_IOP = 0,
        TAG_MULTIPLE_COMPONENTS = 1,
        TAG_LOCAL = 20000,
        TAG_ANY = 20001,  // wildcard of the IOR lookups, never a profile's id
        TAG_UDP_IOP = 20004
    };

    virtual ~IORProfile();
    // The body, inside the encapsulation the IOR has opened.
    virtual void encode(DataEncoder &ec) const = 0;
    virtual const Address *addr() const = 0;
    virtual ProfileId id() const = 0;
    virtual ProfileId encode_id() const = 0;
    // The object key and its length; null when the profile has none.
    virtual const Octet *objectkey(Long &len) const = 0;
    virtual void objectkey(const Octet *key, Long len) = 0;
    virtual Boolean reachable() const = 0;
    virtual void print(std::ostream &o) const = 0;
    virtual MultiComponent *components() { return nullptr; }
    virtual IORProfile *clone() const = 0;
    virtual Long compare(const IORProfile &other) const = 0;
    virtual Boolean operator==(const IORProfile &other) const {
        return compare(other) == 0;
    }
    virtual Boolean operator<(const IORProfile &other) const {
        return compare(other) < 0;
    }

    // One tagged profile (tag, encapsulated body); null when malformed.
    static IORProfile *decode(DataDecoder &dc);
    // The body of a profile with the given id; len octets follow.
    static IORProfile *decode_body(DataDecoder &dc, ProfileId id, ULong len);
    static void register_decoder(IORProfileDecoder *d);
    static void unregister_decoder(IORProfileDecoder *d);

protected:
    void copy(IORProfile *) {}
};

class IORProfileDecoder {
public:
    virtual ~IORProfileDecoder();
    virtual IORProfile *decode(DataDecoder &dc, IORProfile::ProfileId id,
                               ULong len) const = 0;
    virtual Boolean has_id(IORProfile::ProfileId id) const = 0;
};

// Repository id plus the profiles, kept sorted by the profiles' ordering
// (equal ones in insertion order).  Owns its profiles.
class IOR {
public:
    typedef std::vector<IORProfile *> ProfileVec;

    IOR();
    // Takes ownership of the profiles.
    IOR(const char *repoid, const ProfileVec &profiles);
    // Read from a decoder / an "IOR:" text; malformed input raises
    // CORBA::MARSHAL / CORBA::BAD_PARAM (minor 0, COMPLETED_NO).  Code that
    // holds outside input should call decode / from_string instead.
    explicit IOR(DataDecoder &dc);
    explicit IOR(const char *text);
    IOR(const IOR &o);
    IOR &operator=(const IOR &o);
    ~IOR();
    // Empty again, as newly made, keeping the storage it has.
    void clear();

    const char *objid() const { return _oid.c_str(); }
    void objid(const char *id) { _oid = id ? id : ""; }

    ULong profile_count() const { return ULong(_tags.size()); }
    IORProfile *get_profile(ULong idx) const {
        return idx < _tags.size() ? _tags[idx] : nullptr;
    }
    // The next profile after prev (from the start when prev is null) of
    // that id (any with TAG_ANY); unreachable ones only when asked.
    IORProfile *profile(IORProfile::ProfileId id = IORProfile::TAG_ANY,
                        Boolean find_unreachable = FALSE,
                        IORProfile *prev = nullptr) const;
    const Address *addr(IORProfile::ProfileId id = IORProfile::TAG_ANY,
                        Boolean find_unreachable = FALSE,
                        const Address *prev = nullptr) const;

    IORProfile *active_profile(ULong *idx = nullptr) const;
    void active_profile(IORProfile *p);
    // Where a client adapter (owner) sends calls on the active profile, as
    // it noted under its table epoch: null once the epoch moved on, and
    // forgotten whenever the active profile or the profiles change.
    void *route(const void *owner, unsigned long long epoch) const
    {
        return _active && _route_owner == owner && _route_epoch == epoch ? _route : nullptr;
    }
    void route(const void *owner, unsigned long long epoch, void *where)
    {
        _route_owner = owner;
        _route_epoch = epoch;
        _route = where;
    }
    // The adapter an ORB (owner) chose for this reference under its adapter
    // epoch: null once the epoch moved on, and forgotten whenever the
    // profiles change.
    void *adapter(const void *owner, unsigned long long epoch) const
    {
        return _oa_owner == owner && _oa_epoch == epoch ? _oa : nullptr;
    }
    void adapter(const void *owner, unsigned long long epoch, void *oa)
    {
        _oa_owner = owner;
        _oa_epoch = epoch;
        _oa = oa;
    }
    // Moves on whenever the profiles change through this IOR.
    unsigned long changes() const { return _changes; }
    Short addressing_disposition() const { return _addr_disp; }
    void addressing_disposition(Short d) { _addr_disp = d; }

    // Sets the key of every profile that has one.
    void objectkey(const Octet *key, Long len);
    // The first profile's key (len octets), or null when there is none.
    const Octet *objectkey(Long &len) const;
    void add_profile(IORProfile *p);
    // Hands the profile back to the caller (not deleted).
    void del_profile(IORProfile *p);

    void encode(DataEncoder &ec) const;
    Boolean decode(DataDecoder &dc);
    Boolean from_string(const char *text);
    // "IOR:" and the lowercase hex of a native-order encapsulation.
    std::string stringify() const;

    // By profiles only (the repository ids take no part).
    Long compare(const IOR &o) const;
    Long compare_reachable(const IOR &o) const;
    Boolean operator==(const IOR &o) const { return compare(o) == 0; }
    Boolean operator<(const IOR &o) const { return compare(o) < 0; }

    void print(std::ostream &o) const;

private:
    void free();

    std::string _oid;
    ProfileVec _tags;
    IORProfile *_active;
    ULong _active_idx;
    Short _addr_disp;
    const void *_route_owner = nullptr;
    unsigned long long _route_epoch = 0;
    void *_route = nullptr;
    const void *_oa_owner = nullptr;
    unsigned long long _oa_epoch = 0;
    void *_oa = nullptr;
    unsigned long _changes = 0;
    // The profiles changed: what was derived from them goes.
    void profiles_changed();
};

}  // namespace CORBA

namespace DOVA {

// IIOP over TCP (id 0) or UDP (id 20004).  Version: major in the high
// octet, minor in the low one.
class IIOPProfile : public CORBA::IORProfile {
public:
    IIOPProfile(const CORBA::Octet *key, CORBA::Long keylen,
                const InetAddress &addr,
                const CORBA::MultiComponent &comps = CORBA::MultiComponent(),
                CORBA::UShort version = 0x0100,
                ProfileId id = TAG_INTERNET_IOP);
    IIOPProfile(const IIOPProfile &o);
    IIOPProfile &operator=(const IIOPProfile &o);
    ~IIOPProfile() override;

    void encode(CORBA::DataEncoder &ec) const override;
    const CORBA::Address *addr() const override { return &_addr; }
    ProfileId id() const override { return _id; }
    ProfileId encode_id() const override { return _id; }
    const CORBA::Octet *objectkey(CORBA::Long &len) const override;
    void objectkey(const CORBA::Octet *key, CORBA::Long len) override;
    CORBA::Boolean reachable() const override { return CORBA::TRUE; }
    void print(std::ostream &o) const override;
    CORBA::MultiComponent *components() override { return &_comps; }
    CORBA::IORProfile *clone() const override;
    CORBA::Long compare(const CORBA::IORProfile &other) const override;

    CORBA::UShort iiop_version() const { return _version; }
    const InetAddress &inet_addr() const { return _addr; }

private:
    std::vector<CORBA::Octet> _key;
    InetAddress _addr;
    CORBA::MultiComponent _comps;
    ProfileId _id;
    CORBA::UShort _version;
};

// The in-process profile (id 20000): host and process that published it.
class LocalProfile : public CORBA::IORProfile {
public:
    // A null host stands for the own host name, a negative pid for the own
    // process.
    LocalProfile(const CORBA::Octet *key, CORBA::Long keylen,
                 ProfileId id = TAG_LOCAL, const char *host = nullptr,
                 CORBA::Long pid = -1);
    LocalProfile(const LocalProfile &o);
    LocalProfile &operator=(const LocalProfile &o);
    ~LocalProfile() override;

    void encode(CORBA::DataEncoder &ec) const override;
    const CORBA::Address *addr() const override { return &_addr; }
    ProfileId id() const override { return _id; }
    ProfileId encode_id() const override { return _id; }
    const CORBA::Octet *objectkey(CORBA::Long &len) const override;
    void objectkey(const CORBA::Octet *key, CORBA::Long len) override;
    CORBA::Boolean reachable() const override { return CORBA::TRUE; }
    void print(std::ostream &o) const override;
    CORBA::IORProfile *clone() const override;
    CORBA::Long compare(const CORBA::IORProfile &other) const override;

    const std::string &host() const;
    CORBA::Long pid() const { return _pid; }

private:
    // The own host's name is looked up when the profile is first written
    // or asked for it, not when it is made.
    mutable std::string _host;
    mutable bool _own_host;
    CORBA::Long _pid;
    std::vector<CORBA::Octet> _key;
    LocalAddress _addr;
    ProfileId _id;
};

// A profile of a tag no decoder knows: the whole encapsulation of the body,
// byte-order octet first, written back unchanged.
class UnknownProfile : public CORBA::IORProfile {
public:
    explicit UnknownProfile(ProfileId id);  // holds the single octet 0
    UnknownProfile(ProfileId id, const std::vector<CORBA::Octet> &encaps);
    UnknownProfile(const UnknownProfile &o);
    UnknownProfile &operator=(const UnknownProfile &o);
    ~UnknownProfile() override;

    void encode(CORBA::DataEncoder &ec) const override;
    const CORBA::Address *addr() const override { return nullptr; }
    ProfileId id() const override { return _id; }
    ProfileId encode_id() const override { return _id; }
    const CORBA::Octet *objectkey(CORBA::Long &) const override { return nullptr; }
    void objectkey(const CORBA::Octet *, CORBA::Long) override {}
    CORBA::Boolean reachable() const override { return CORBA::FALSE; }
    void print(std::ostream &o) const override;
    CORBA::IORProfile *clone() const override;
    CORBA::Long compare(const CORBA::IORProfile &other) const override;

    // The body that follows, len octets; null when over the limit of
    // opaque bodies or past the data.
    static UnknownProfile *decode(CORBA::DataDecoder &dc, ProfileId id,
                                  CORBA::ULong len);
    const std::vector<CORBA::Octet> &octets() const { return _octets; }

private:
    ProfileId _id;
    std::vector<CORBA::Octet> _octets;
};

// The standard multiple-components profile (id 1): a component list only.
class MultiCompProfile : public CORBA::IORProfile {
public:
    MultiCompProfile(const CORBA::MultiComponent &comps,
                     ProfileId id = TAG_MULTIPLE_COMPONENTS);
    MultiCompProfile(const MultiCompProfile &o);
    MultiCompProfile &operator=(const MultiCompProfile &o);
    ~MultiCompProfile() override;

    void encode(CORBA::DataEncoder &ec) const override;
    const CORBA::Address *addr() const override;  // never to be called
    ProfileId id() const override { return _id; }
    ProfileId encode_id() const override { return _id; }
    const CORBA::Octet *objectkey(CORBA::Long &len) const override;
    void objectkey(const CORBA::Octet *, CORBA::Long) override {}
    CORBA::Boolean reachable() const override { return CORBA::FALSE; }
    void print(std::ostream &o) const override;
    CORBA::MultiComponent *components() override { return &_comps; }
    CORBA::IORProfile *clone() const override;
    CORBA::Long compare(const CORBA::IORProfile &other) const override;

private:
    CORBA::MultiComponent _comps;
    ProfileId _id;
};

// A decoder of the profiles of one id that is registered for as long as it
// exists.
class SingleIdProfileDecoder : public CORBA::IORProfileDecoder {
public:
    explicit SingleIdProfileDecoder(CORBA::IORProfile::ProfileId id);
    ~SingleIdProfileDecoder() override;
    CORBA::Boolean has_id(CORBA::IORProfile::ProfileId id) const override {
        return id == _id;
    }

private:
    CORBA::IORProfile::ProfileId _id;
};

// The library's profile decoders, one static instance each.
class IIOPProfileDecoder : public SingleIdProfileDecoder {
public:
    IIOPProfileDecoder(CORBA::IORProfile::ProfileId id, InetAddress::Family fam);
    ~IIOPProfileDecoder() override;
    CORBA::IORProfile *decode(CORBA::DataDecoder &dc, CORBA::IORProfile::ProfileId id,
                              CORBA::ULong len) const override;

private:
    InetAddress::Family _family;
};

class LocalProfileDecoder : public SingleIdProfileDecoder {
public:
    explicit LocalProfileDecoder(CORBA::IORProfile::ProfileId id = CORBA::IORProfile::TAG_LOCAL);
    ~LocalProfileDecoder() override;
    CORBA::IORProfile *decode(CORBA::DataDecoder &dc, CORBA::IORProfile::ProfileId id,
                              CORBA::ULong len) const override;
};

class MultiCompProfileDecoder : public SingleIdProfileDecoder {
public:
    explicit MultiCompProfileDecoder(
        CORBA::IORProfile::ProfileId id = CORBA::IORProfile::TAG_MULTIPLE_COMPONENTS);
    ~MultiCompProfileDecoder() override;
    CORBA::IORProfile *decode(CORBA::DataDecoder &dc, CORBA::IORProfile::ProfileId id,
                              CORBA::ULong len) const override;
};

// A component of a tag no decoder knows, kept as its whole encapsulation.
class UnknownComponent : public CORBA::Component {
public:
    // With null octets, holds the single octet 0.
    UnknownComponent(ComponentId tag, const CORBA::Octet *octets = nullptr,
                     CORBA::ULong len = 0);
    UnknownComponent(const UnknownComponent &o);
    UnknownComponent &operator=(const UnknownComponent &o);
    ~UnknownComponent() override;

    void encode(CORBA::DataEncoder &ec) const override;
    ComponentId id() const override { return _tag; }
    void print(std::ostream &o) const override;
    CORBA::Component *clone() const override;
    CORBA::Long compare(const CORBA::Component &other) const override;

    static UnknownComponent *decode(CORBA::DataDecoder &dc, ComponentId tag,
                                    CORBA::ULong len);
    const std::vector<CORBA::Octet> &octets() const { return _octets; }

private:
    ComponentId _tag;
    std::vector<CORBA::Octet> _octets;
};

}  // namespace DOVA

#endif
