// The option parser shared by every component that takes options.
#ifndef DOVA_GETOPT_H
#define DOVA_GETOPT_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <dova/types.h>

// Built over a table of option names; a non-empty marker means the option
// takes a value, an empty one that it is a flag.  Options found by every
// parse() accumulate in opts(), in the order found.
class DOVAGetOpt {
public:
    typedef std::map<std::string, std::string> OptMap;
    typedef std::vector<std::pair<std::string, std::string> > OptVec;

    explicit DOVAGetOpt(const OptMap &table);
    ~DOVAGetOpt();

    // argv[1..argc-1]; on success the recognised words are removed from the
    // vector (argv[0] stays) and argc lowered.  On failure nothing changes.
    CORBA::Boolean parse(int &argc, char *argv[], CORBA::Boolean ignore = CORBA::FALSE);
    // A word list; nothing is removed.
    CORBA::Boolean parse(const std::vector<std::string> &words,
                         CORBA::Boolean ignore = CORBA::FALSE);
    // An options file: a leading "~" is $HOME; a missing HOME or an
    // unreadable file is a silent success.
    CORBA::Boolean parse(const std::string &filename, CORBA::Boolean ignore = CORBA::FALSE);
    CORBA::Boolean parse(const char *filename, CORBA::Boolean ignore = CORBA::FALSE)
    {
        return parse(std::string(filename ? filename : ""), ignore);
    }

    const OptVec &opts() const { return _opts; }

    // Longest line of an options file; longer lines are skipped whole.
    static const size_t MaxLine = 9999;

private:
    enum Kind { NoOption, Flag, WithValue };
    Kind lookup(const std::string &name) const;
    bool parse_words(const std::vector<std::string> &words, std::vector<size_t> &consumed,
                     bool ignore);

    OptMap _table;
    OptVec _opts;
};

#endif
