// Operation contexts: named nodes of a tree, each holding string-valued
// properties.  An operation declared with a context clause sends the values
// of the properties its patterns name ("prefix*" matches by prefix), and
// the receiver rebuilds them as a context of its own.
#ifndef DOVA_CONTEXT_H
#define DOVA_CONTEXT_H

#include <string>
#include <vector>

#include <dova/types.h>
#include <dova/magic.h>
#include <dova/dii.h>

namespace CORBA {

typedef Context *Context_ptr;

class Context : public ServerlessObject {
public:
    Context(const char *name, Context_ptr parent = nullptr);
    // No parent, no name, then decode; a context that cannot be decoded
    // is left without properties (decode tells the outcome).
    explicit Context(DataDecoder &dc);
    virtual ~Context();

    const char *context_name() const { return _name.c_str(); }
    // Not duplicated.
    Context_ptr parent() const { return _parent; }

    // The child is handed out and also kept in the children list.
    void create_child(const char *name, Context_ptr &child);

    // BAD_PARAM for a null name or value, or a value that is no string.
    void set_one_value(const char *name, const Any &value);
    void set_values(NVList_ptr values);
    // BAD_PARAM for a null or empty pattern; BAD_CONTEXT when nothing
    // matched.
    void delete_values(const char *pattern);
    // The values of the matching properties, ancestors' first (a nearer
    // context overrides); flags bit 2: this context's own only.  A start
    // scope names the ancestor the lookup starts at (BAD_CONTEXT when none
    // has that name).  The list is the caller's.
    void get_values(const char *start_scope, Flags flags, const char *pattern,
                    NVList_ptr &values);
    void get_values(const char *start_scope, Flags flags, ContextList_ptr patterns,
                    NVList_ptr &values);

    // A sequence of strings: name, value, name, value ...  Null patterns:
    // every property.
    void encode(DataEncoder &ec, ContextList_ptr patterns = nullptr) const;
    Boolean decode(DataDecoder &dc);

    static Context_ptr _duplicate(Context_ptr c)
    {
        if (c)
            c->_ref();
        return c;
    }
    static Context_ptr _nil() { return nullptr; }

    // The property list itself (not duplicated).
    NVList_ptr _properties() const { return _props; }

private:
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    static bool match(const char *name, const char *pattern);
    // The lookup of get_values into result.
    void collect(const char *start_scope, Flags flags, ContextList_ptr patterns,
                 NVList_ptr result) const;

    Context_ptr _parent;
    std::vector<Context_ptr> _children;
    NVList_ptr _props;
    std::string _name;
};

inline void release(Context_ptr c)
{
    if (c && c->_deref())
        delete c;
}

inline Boolean is_nil(Context_ptr c)
{
    return c == nullptr;
}

typedef ObjVar<Context> Context_var;

}  // namespace CORBA

#endif
