// The Implementation Repository's entries, their text form, and the
// repository that keeps them.
#include <dova/imr_impl.h>

#include <cstring>

#include <dova/except.h>
#include <dova/orb.h>

#include "util.h"

namespace {

// Keeps entries that describe server implementations and turns each one into a single line of text
// and back. An entry is built either from separate values (create) or from such a line (restore),
// and both paths end in add, which obtains the object reference and stores it in _defs. The
// constructors and setters check values before storing them, so that tostring writes only words
// that can be split again. put_str and get_str must agree on quoting and escaping. The searches
// walk _defs in order and hand the caller a new sequence with its own references.
typedef CORBA::ImplementationDef::ObjectInfoList ObjectInfoList;

// The position of a word is the numeric value of its mode: tostring indexes this table by mode,
// and the text constructor casts the index back, so "permethod" stands for 2. Reordering the words
// would change the meaning of stored lines.
const char *const mode_words[] = {"shared", "unshared", "permethod", "persistent", "library",
                                  "poa"};
const CORBA::ULong mode_count = sizeof(mode_words) / sizeof(mode_words[0]);

[[noreturn]] void refuse()
{
    throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
}

// A line end would let a stored line forge a second entry.
void check_text(const char *s)
{
    if (s && std::strpbrk(s, "\r\n"))
        refuse();
}

void check_mode(CORBA::ImplementationDef::ActivationMode m)
{
    // The cast to unsigned turns a negative value into a very large one, so this one comparison
    // refuses both ends of the range.
    if (CORBA::ULong(m) >= mode_count)
        refuse();
}

// What the object words of the text form can carry: a word that is not
// empty, split at its last "#" into id and tag.
void check_objs(const ObjectInfoList &objs)
{
    for (CORBA::ULong i = 0; i < objs.length(); ++i) {
        const char *id = objs[i].repoid.in();
        const CORBA::ImplementationDef::ObjectTag &tag = objs[i].tag;
        check_text(id);
        if (tag.length() == 0) {
            // Without a tag the id is the whole word. An empty word would end the reading loop
            // early, and a "#" in the id would be taken for the start of a tag.
            if (!id || !*id || std::strchr(id, '#'))
                refuse();
        }
        for (CORBA::ULong k = 0; k < tag.length(); ++k) {
            CORBA::Octet c = tag[k];
            // A zero octet would cut the text short, since tostring copies it as a C string. A "#"
            // in the tag would move the split, which is made at the last one; an id that has a tag
            // may contain "#".
            if (c == 0 || c == '#' || c == '\r' || c == '\n')
                refuse();
        }
    }
}

}  // namespace

namespace DOVA {

// ------------------------------------------------- ImplementationDef_impl

ImplementationDef_impl::ImplementationDef_impl(ActivationMode mode, const ObjectInfoList &objs,
                                               const char *name, const char *command)
{
    check_mode(mode);
    check_objs(objs);
    check_text(name);
    check_text(command);
    _mode = mode;
    _objs = objs;
    _name = name ? name : "";
    _command = command ? command : "";
}

// Reads name, mode word, command and then object words, in the order tostring writes them. This
// form is stricter than the other constructor: the name and command must not be empty and at least
// one object is required.
ImplementationDef_impl::ImplementationDef_impl(const char *text)
{
    if (!text)
        refuse();
    check_text(text);
    std::string rest(text);
    std::string name = get_str(rest);
    std::string word = get_str(rest);
    CORBA::ULong m = 0;
    while (m < mode_count && word != mode_words[m])
        ++m;
    std::string command = get_str(rest);
    if (name.empty() || m == mode_count || command.empty())
        refuse();
    ObjectInfoList objs;
    // get_str returns an empty string at the end of the text, which stops the loop.
    for (std::string w = get_str(rest); !w.empty(); w = get_str(rest)) {
        CORBA::ULong i = objs.length();
        objs.length(i + 1);
        // Searching from the right keeps a "#" inside the id: "IDL:A:1.0#x#k" gives the id
        // "IDL:A:1.0#x" and the tag "k".
        std::string::size_type hash = w.rfind('#');
        if (hash == std::string::npos) {
            objs[i].repoid = w.c_str();
        } else {
            objs[i].repoid = w.substr(0, hash).c_str();
            CORBA::ImplementationDef::ObjectTag *tag =
                CORBA::ORB::string_to_tag(w.substr(hash + 1).c_str());
            objs[i].tag = *tag;
            delete tag;
        }
    }
    if (objs.length() == 0)
        refuse();
    check_objs(objs);
    _mode = ActivationMode(m);
    _objs = objs;
    _name = name.c_str();
    _command = command.c_str();
}

ImplementationDef_impl::~ImplementationDef_impl() {}

void ImplementationDef_impl::mode(ActivationMode m)
{
    check_mode(m);
    _mode = m;
}

ImplementationDef_impl::ActivationMode ImplementationDef_impl::mode()
{
    return _mode;
}

void ImplementationDef_impl::objs(const ObjectInfoList &o)
{
    check_objs(o);
    _objs = o;
}

// The caller owns the returned copy; changing it does not change the entry.
ImplementationDef_impl::ObjectInfoList *ImplementationDef_impl::objs()
{
    return new ObjectInfoList(_objs);
}

char *ImplementationDef_impl::name()
{
    return CORBA::string_dup(_name.in());
}

void ImplementationDef_impl::command(const char *c)
{
    check_text(c);
    _command = c ? c : "";
}

char *ImplementationDef_impl::command()
{
    return CORBA::string_dup(_command.in());
}

char *ImplementationDef_impl::tostring()
{
    // Every way in checks the mode; this keeps the word table safe anyway.
    check_mode(_mode);
    std::string text;
    put_str(text, _name.in());
    put_str(text, mode_words[_mode]);
    put_str(text, _command.in());
    for (CORBA::ULong i = 0; i < _objs.length(); ++i) {
        std::string w = _objs[i].repoid.in();
        const CORBA::ImplementationDef::ObjectTag &tag = _objs[i].tag;
        if (tag.length() > 0) {
            w += '#';
            for (CORBA::ULong k = 0; k < tag.length(); ++k)
                w += char(tag[k]);
        }
        put_str(text, w);
    }
    return CORBA::string_dup(text.c_str());
}

void ImplementationDef_impl::put_str(std::string &text, const std::string &word)
{
    if (!text.empty())
        text += ' ';
    // An empty word (a name or command never set) is written as '' so
    // that the words after it keep their places.
    const bool quoted = word.empty() || word.find_first_of(" \t") != std::string::npos;
    if (quoted)
        text += '\'';
    for (char c : word) {
        // Escaped inside and outside quotes alike: it's becomes it\'s, which get_str reads back
        // unchanged.
        if (c == '\'' || c == '\\')
            text += '\\';
        text += c;
    }
    if (quoted)
        text += '\'';
}

// Removes the first word from text and returns it unescaped, so repeated calls walk through the
// line. An unclosed quote runs to the end of the text.
std::string ImplementationDef_impl::get_str(std::string &text)
{
    std::string::size_type i = text.find_first_not_of(' ');
    if (i == std::string::npos)
        return std::string();
    bool quoted = false;
    if (text[i] == '\'') {
        quoted = true;
        ++i;
    }
    std::string word;
    while (i < text.size()) {
        char c = text[i++];
        // The character after a backslash is taken literally, before the test for a closing quote
        // or blank; a lone backslash at the end is dropped.
        if (c == '\\') {
            if (i < text.size())
                word += text[i++];
            continue;
        }
        if (quoted ? c == '\'' : (c == ' ' || c == '\t'))
            break;
        word += c;
    }
    text.erase(0, i);
    return word;
}

// ---------------------------------------------------- ImplRepository_impl

ImplRepository_impl::ImplRepository_impl() {}

ImplRepository_impl::~ImplRepository_impl()
{
    for (CORBA::ImplementationDef_ptr d : _defs)
        CORBA::release(d);
    _defs.clear();
}

// Takes ownership of def, and deletes it if no reference can be made. The list keeps its own
// duplicate, released by destroy or the destructor; the returned reference belongs to the caller.
CORBA::ImplementationDef_ptr ImplRepository_impl::add(ImplementationDef_impl *def)
{
    CORBA::ImplementationDef_ptr ref;
    try {
        ref = def->_this();
    } catch (...) {
        delete def;
        throw;
    }
    _defs.push_back(CORBA::ImplementationDef::_duplicate(ref));
    return ref;
}

CORBA::ImplementationDef_ptr ImplRepository_impl::restore(const char *text)
{
    return add(new ImplementationDef_impl(text));
}

CORBA::ImplementationDef_ptr ImplRepository_impl::create(
    CORBA::ImplementationDef::ActivationMode mode, const CORBA::ImplementationDef::ObjectInfoList &objs,
    const char *name, const char *command)
{
    return add(new ImplementationDef_impl(mode, objs, name, command));
}

void ImplRepository_impl::destroy(CORBA::ImplementationDef_ptr def)
{
    if (!def)
        return;
    for (auto it = _defs.begin(); it != _defs.end(); ++it) {
        // Compares by equivalence because the caller's reference may be a different pointer to the
        // same object. An unknown reference is ignored without an error.
        if ((*it)->_is_equivalent(def)) {
            CORBA::release(*it);
            _defs.erase(it);
            return;
        }
    }
}

CORBA::ImplRepository::ImplDefSeq *ImplRepository_impl::find_by_name(const char *name)
{
    // The _var frees the sequence if something throws before _retn passes it to the caller. No
    // match gives an empty sequence, not null.
    CORBA::ImplRepository::ImplDefSeq_var res = new CORBA::ImplRepository::ImplDefSeq;
    for (CORBA::ImplementationDef_ptr d : _defs) {
        CORBA::String_var n = d->name();
        if (std::strcmp(n.in(), name ? name : "") == 0) {
            CORBA::ULong i = res->length();
            res->length(i + 1);
            res[i] = CORBA::ImplementationDef::_duplicate(d);
        }
    }
    return res._retn();
}

CORBA::ImplRepository::ImplDefSeq *ImplRepository_impl::find_by_object(
    const char *repoid, const CORBA::ImplementationDef::ObjectTag *tag)
{
    CORBA::ImplRepository::ImplDefSeq_var res = new CORBA::ImplRepository::ImplDefSeq;
    const char *id = repoid ? repoid : "";
    for (CORBA::ImplementationDef_ptr d : _defs) {
        CORBA::ImplementationDef::ObjectInfoList_var objs = d->objs();
        for (CORBA::ULong k = 0; k < objs->length(); ++k) {
            const CORBA::ImplementationDef::ObjectInfo &o = objs[k];
            if (!dova_fnmatch(id, o.repoid.in()))
                continue;
            // A null or empty tag matches every object. Otherwise id and tag must both match on
            // the same object of the entry.
            if (tag && tag->length() > 0 && !(*tag == o.tag))
                continue;
            CORBA::ULong i = res->length();
            res->length(i + 1);
            res[i] = CORBA::ImplementationDef::_duplicate(d);
            // One matching object is enough; going on could list the same entry twice.
            break;
        }
    }
    return res._retn();
}

CORBA::ImplRepository::ImplDefSeq *ImplRepository_impl::find_by_repoid(const char *repoid)
{
    return find_by_object(repoid, nullptr);
}

CORBA::ImplRepository::ImplDefSeq *ImplRepository_impl::find_by_repoid_tag(
    const char *repoid, const CORBA::ImplementationDef::ObjectTag &tag)
{
    return find_by_object(repoid, &tag);
}

CORBA::ImplRepository::ImplDefSeq *ImplRepository_impl::find_all()
{
    CORBA::ImplRepository::ImplDefSeq *res = new CORBA::ImplRepository::ImplDefSeq;
    res->length(CORBA::ULong(_defs.size()));
    CORBA::ULong i = 0;
    for (CORBA::ImplementationDef_ptr d : _defs)
        (*res)[i++] = CORBA::ImplementationDef::_duplicate(d);
    return res;
}

}  // namespace DOVA
