// The servant of Val::Graph, one source for both ORBs (DOVA's values_server
// and the stock ORB's omni_values): echo's result and o are n and io gets
// one more on its id; the others send back what they were given.
#ifndef DOVA_TESTS_REMOTE_VALUES_SERVANT_H
#define DOVA_TESTS_REMOTE_VALUES_SERVANT_H

namespace valuestest {

template <class V>
V *dup(V *v)
{
    if (v)
        v->_add_ref();
    return v;
}

// A Tally counts in its state: next adds one to n, where the value is.
// The stock ORB keeps a value's servant part in a class of its own.
class TallyImpl : public virtual OBV_Val::Tally,
#ifndef DOVA_HAVE_SERVANT_BASE
                  public virtual POA_Val::Tally,
#endif
                  public virtual PortableServer::ValueRefCountBase {
public:
    TallyImpl() {}
    explicit TallyImpl(CORBA::Long start) { n(start); }
    CORBA::Long next() override
    {
        n(n() + 1);
        return n();
    }
};

// The stock ORB makes no Tally_init for a value with operations only.
class TallyFactory : public virtual CORBA::ValueFactoryBase {
public:
    CORBA::ValueBase *create_for_unmarshal() override { return new TallyImpl; }
};

class PersonImpl : public virtual POA_Val::Person {
public:
    explicit PersonImpl(const char *n) : _n(CORBA::string_dup(n)) {}
    ~PersonImpl() { CORBA::string_free(_n); }
    char *name() override { return CORBA::string_dup(_n); }

private:
    char *_n;
};

// A Label's name is its text.
class LabelImpl : public virtual OBV_Val::Label, public virtual CORBA::DefaultValueRefCountBase {
public:
    LabelImpl() {}
    explicit LabelImpl(const char *t) { text(t); }
    char *name() override { return CORBA::string_dup(text()); }
};

class LabelFactory : public virtual CORBA::ValueFactoryBase {
public:
    CORBA::ValueBase *create_for_unmarshal() override { return new LabelImpl; }
};

class GraphImpl : public virtual POA_Val::Graph {
public:
    Val::Node *echo(Val::Node *n, Val::Node_out o, Val::Node *&io) override
    {
        o = dup(n);
        if (io)
            io->id(io->id() + 1);
        return dup(n);
    }
    Val::Nodes *echo_all(const Val::Nodes &ns) override { return new Val::Nodes(ns); }
    Val::Holder *hold(const Val::Holder &h) override { return new Val::Holder(h); }
    Val::Base *to_base(Val::Base *b) override { return dup(b); }
    Val::Boxes *box_all(const Val::Boxes &b, Val::Name_out n) override
    {
        n = dup(b.nm.in());
        return new Val::Boxes(b);
    }
    CORBA::Any *echo_any(const CORBA::Any &a) override { return new CORBA::Any(a); }
    // Served in the root POA, which keeps the value while it is active.
    Val::Counter_ptr serve_tally(CORBA::Long n) override
    {
        TallyImpl *t = new TallyImpl(n);
        Val::Counter_ptr r = t->_this();
        static_cast<PortableServer::ValueRefCountBase *>(t)->_remove_ref();
        return r;
    }
    // The value's own operation runs here, on the copy that came.
    Val::Tally *echo_tally(Val::Tally *t) override
    {
        if (t)
            t->next();
        return dup(t);
    }
    Val::Named_ptr echo_named(Val::Named_ptr n) override { return Val::Named::_duplicate(n); }
    Val::Person_ptr serve_person(const char *n) override
    {
        PersonImpl *p = new PersonImpl(n);
        PortableServer::POA_var poa = p->_default_POA();
        PortableServer::ObjectId_var oid = poa->activate_object(p);
        CORBA::Object_var o = poa->id_to_reference(oid.in());
        return Val::Person::_narrow(o.in());
    }
#ifndef NO_ARRAY_VALUES
    Val::Grid *echo_grid(Val::Grid *g) override { return dup(g); }
    Val::TrioBox *echo_trio(Val::TrioBox *b) override { return dup(b); }
#endif
};

}  // namespace valuestest

#endif
