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
};

}  // namespace valuestest

#endif
