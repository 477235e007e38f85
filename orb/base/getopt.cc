#include <dova/getopt.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

DOVAGetOpt::DOVAGetOpt(const OptMap &table) : _table(table) {}

DOVAGetOpt::~DOVAGetOpt() {}

DOVAGetOpt::Kind DOVAGetOpt::lookup(const std::string &name) const
{
    OptMap::const_iterator i = _table.find(name);
    if (i == _table.end())
        return NoOption;
    return i->second.empty() ? Flag : WithValue;
}

bool DOVAGetOpt::parse_words(const std::vector<std::string> &words,
                             std::vector<size_t> &consumed, bool ignore)
{
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string &w = words[i];
        if (w == "--") {
            consumed.push_back(i);
            return true;
        }
        if (!ignore && (w.empty() || w[0] != '-'))
            return true;

        Kind k = lookup(w);
        if (k == Flag) {
            consumed.push_back(i);
            _opts.push_back(std::make_pair(w, std::string()));
            continue;
        }
        if (k == WithValue) {
            if (i + 1 >= words.size()) {
                std::cerr << "missing argument for option " << w << std::endl;
                return false;
            }
            consumed.push_back(i);
            consumed.push_back(i + 1);
            _opts.push_back(std::make_pair(w, words[i + 1]));
            ++i;
            continue;
        }

        // Attached forms: "-Xvalue" for a two-character option, then
        // "name=value".
        std::string name, value;
        if (w.size() > 2) {
            name = w.substr(0, 2);
            value = w.substr(2);
            k = lookup(name);
        }
        if (k == NoOption) {
            std::string::size_type eq = w.find('=');
            if (eq != std::string::npos && eq > 0) {
                name = w.substr(0, eq);
                value = w.substr(eq + 1);
                k = lookup(name);
            }
        }
        if (k == Flag) {
            std::cerr << "unexpected argument for option " << name << std::endl;
            return false;
        }
        if (k == WithValue) {
            consumed.push_back(i);
            _opts.push_back(std::make_pair(name, value));
            continue;
        }

        if (!ignore) {
            std::cerr << "unknown option: " << w << std::endl;
            return false;
        }
    }
    return true;
}

CORBA::Boolean DOVAGetOpt::parse(int &argc, char *argv[], CORBA::Boolean ignore)
{
    if (argc < 2 || !argv)
        return true;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i)
        words.push_back(argv[i] ? argv[i] : "");

    std::vector<size_t> consumed;
    if (!parse_words(words, consumed, ignore))
        return false;
    if (consumed.empty())
        return true;

    // consumed is ascending: compact the survivors down, keeping order.
    int out = 1;
    size_t c = 0;
    for (int i = 1; i < argc; ++i) {
        if (c < consumed.size() && consumed[c] == size_t(i - 1)) {
            ++c;
            continue;
        }
        argv[out++] = argv[i];
    }
    argv[out] = nullptr;
    argc = out;
    return true;
}

CORBA::Boolean DOVAGetOpt::parse(const std::vector<std::string> &words, CORBA::Boolean ignore)
{
    std::vector<size_t> consumed;
    return parse_words(words, consumed, ignore);
}

namespace {

// Words of one line, split at blanks and tabs.  A carriage return (a file
// written with CR LF line ends) and a stray 0 octet separate words too, so
// neither ends up inside an option name or value.
void split_line(const std::string &line, std::vector<std::string> &words)
{
    std::vector<std::string> lw;
    std::string cur;
    for (char ch : line) {
        if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\0') {
            if (!cur.empty())
                lw.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    if (!cur.empty())
        lw.push_back(cur);
    if (lw.empty() || lw[0][0] == '#')
        return;
    words.insert(words.end(), lw.begin(), lw.end());
}

}  // namespace

CORBA::Boolean DOVAGetOpt::parse(const std::string &filename, CORBA::Boolean ignore)
{
    std::string fn = filename;
    if (!fn.empty() && fn[0] == '~') {
        const char *home = std::getenv("HOME");
        if (!home)
            return true;
        fn = home + fn.substr(1);
    }
    if (fn.empty())
        return true;

    // Only a regular file is read: a FIFO could block, a device such as
    // /dev/zero never ends.  Anything else counts as unreadable.
    int fd = ::open(fn.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return true;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return true;
    }
    FILE *f = ::fdopen(fd, "r");
    if (!f) {
        ::close(fd);
        return true;
    }

    // The file is untrusted: lines are bounded, and one longer than MaxLine
    // is dropped whole rather than split into option words.
    std::vector<std::string> words;
    std::string line;
    bool too_long = false;
    int ch;
    while ((ch = std::getc(f)) != EOF) {
        if (ch == '\n') {
            if (!too_long)
                split_line(line, words);
            line.clear();
            too_long = false;
            continue;
        }
        if (too_long)
            continue;
        if (line.size() >= MaxLine) {
            too_long = true;
            line.clear();
            continue;
        }
        line += char(ch);
    }
    // A last line without a newline is still part of the file.
    if (!too_long && !line.empty())
        split_line(line, words);
    std::fclose(f);

    std::vector<size_t> consumed;
    return parse_words(words, consumed, ignore);
}
