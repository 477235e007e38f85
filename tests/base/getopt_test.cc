// The option parser and the options file reader.
#include <dova/getopt.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

typedef DOVAGetOpt::OptVec OptVec;

// Keeps the order given, since the tests compare whole lists and so also check the order in which
// options were found.
OptVec pairs(std::initializer_list<std::pair<const char *, const char *> > l)
{
    OptVec v;
    for (auto &p : l)
        v.push_back(std::make_pair(std::string(p.first), std::string(p.second)));
    return v;
}

// An argument vector with writable slots and one spare past the end, as a
// program's argv has.
struct Argv {
    // The pointers refer to the characters of the object's own strings. The words must not be
    // changed or the object copied afterwards, because a copy would point into the strings of the
    // first one.
    explicit Argv(std::vector<std::string> w) : words(std::move(w))
    {
        for (auto &s : words)
            ptrs.push_back(&s[0]);
        // This is argv's closing null. It is not counted in argc, and parse has to move it down
        // when it removes words.
        ptrs.push_back(nullptr);
        argc = int(words.size());
    }
    // Copies the words that argc still covers, so that contents are compared and not addresses.
    std::vector<std::string> left() const
    {
        std::vector<std::string> r;
        for (int i = 0; i < argc; ++i)
            r.push_back(ptrs[i]);
        return r;
    }
    std::vector<std::string> words;
    std::vector<char *> ptrs;
    int argc;
};

class GetOpt : public testing::Test {
protected:
    // Options marked "arg-expected" take a value, and the other two are plain flags. Names of two
    // characters, such as -X and -v, also exercise the form where the value follows without a
    // separator.
    GetOpt()
    {
        table["-ORBDebug"] = "arg-expected";
        table["-ORBNoIIOPProxy"] = "";
        table["-X"] = "arg-expected";
        table["-v"] = "";
    }

    // Parses argv and returns what was written to standard error.
    std::string run(DOVAGetOpt &g, Argv &a, bool ignore, bool &ok)
    {
        // Captures cannot be nested, so a test must not call this while it has one of its own
        // open. The result of parse goes out through ok because the return value is the text.
        testing::internal::CaptureStderr();
        ok = g.parse(a.argc, a.ptrs.data(), ignore);
        return testing::internal::GetCapturedStderr();
    }

    std::string file(const std::string &content)
    {
        // The process id keeps parallel runs apart, and the number of files made so far keeps the
        // files of one test apart.
        std::string path = testing::TempDir() + "dova_getopt_" + std::to_string(getpid()) +
                           "_" + std::to_string(files.size());
        // The temporary stream is closed at the end of this statement, so the content is on disk
        // before parse opens it. Binary mode keeps CR LF and other bytes as given.
        std::ofstream(path, std::ios::binary) << content;
        files.push_back(path);
        return path;
    }
    // Runs after a failed assertion too, so no files are left behind.
    ~GetOpt() override
    {
        for (auto &f : files)
            std::remove(f.c_str());
    }

    DOVAGetOpt::OptMap table;
    std::vector<std::string> files;
};

}  // namespace

TEST_F(GetOpt, RemovesRecognisedWordsAndKeepsTheRest)
{
    DOVAGetOpt g(table);
    // With ignore set, "app" is passed over and parsing goes on. Of six words, two options and one
    // value are removed, which leaves three.
    Argv a({"prog", "-ORBNoIIOPProxy", "app", "-ORBDebug", "Info", "x"});
    bool ok;
    EXPECT_EQ(run(g, a, true, ok), "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(g.opts(), pairs({{"-ORBNoIIOPProxy", ""}, {"-ORBDebug", "Info"}}));
    EXPECT_EQ(a.argc, 3);
    EXPECT_EQ(a.left(), (std::vector<std::string>{"prog", "app", "x"}));
    // The closing null has moved from slot 6 to slot 3.
    EXPECT_EQ(a.ptrs[3], nullptr);
}

TEST_F(GetOpt, AttachedForms)
{
    // Only the first = separates name and value, so a=b stays whole. An = with nothing behind it
    // still counts as a value, an empty one.
    struct {
        const char *word;
        OptVec want;
    } cases[] = {
        {"-ORBDebug=Info", pairs({{"-ORBDebug", "Info"}})},
        {"-ORBDebug=", pairs({{"-ORBDebug", ""}})},
        {"-ORBDebug=a=b", pairs({{"-ORBDebug", "a=b"}})},
        {"-Xfoo", pairs({{"-X", "foo"}})},
        {"-X=y", pairs({{"-X", "=y"}})},  // the two-character form is tried first
    };
    for (auto &c : cases) {
        DOVAGetOpt g(table);
        // This overload takes a plain word list without a program name, so the first word is
        // parsed too.
        EXPECT_TRUE(g.parse(std::vector<std::string>{c.word}, true)) << c.word;
        EXPECT_EQ(g.opts(), c.want) << c.word;
    }

    // A value may look like an option.
    DOVAGetOpt g(table);
    EXPECT_TRUE(g.parse(std::vector<std::string>{"-ORBDebug", "-ORBNoIIOPProxy"}, true));
    EXPECT_EQ(g.opts(), pairs({{"-ORBDebug", "-ORBNoIIOPProxy"}}));
}

TEST_F(GetOpt, FailuresReportAndLeaveArgvAlone)
{
    // -verbose is read as the flag -v with "erbose" attached, hence its message. The third row has
    // a valid option before the failing one, so argv may be changed only once all words have been
    // accepted.
    struct {
        std::vector<std::string> argv;
        bool ignore;
        const char *message;
    } cases[] = {
        {{"prog", "-ORBNoIIOPProxy=1"}, true, "unexpected argument for option -ORBNoIIOPProxy\n"},
        {{"prog", "-verbose"}, true, "unexpected argument for option -v\n"},
        {{"prog", "-ORBNoIIOPProxy", "-ORBDebug"}, true, "missing argument for option -ORBDebug\n"},
        {{"prog", "-Q"}, false, "unknown option: -Q\n"},
    };
    for (auto &c : cases) {
        DOVAGetOpt g(table);
        Argv a(c.argv);
        bool ok;
        EXPECT_EQ(run(g, a, c.ignore, ok), c.message);
        EXPECT_FALSE(ok);
        EXPECT_EQ(a.argc, int(c.argv.size()));
        EXPECT_EQ(a.left(), c.argv);
    }
}

TEST_F(GetOpt, StopsAtNonOptionOrDoubleDash)
{
    {
        DOVAGetOpt g(table);
        // With ignore off, a word that is no option ends the parsing without an error, and the
        // option behind it stays for the program.
        Argv a({"prog", "x", "-ORBNoIIOPProxy"});
        bool ok;
        run(g, a, false, ok);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(g.opts().empty());
        EXPECT_EQ(a.argc, 3);
    }
    {
        DOVAGetOpt g(table);
        // The double dash ends parsing even with ignore on, and is itself removed.
        Argv a({"prog", "--", "-ORBNoIIOPProxy"});
        bool ok;
        run(g, a, true, ok);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(g.opts().empty());
        EXPECT_EQ(a.left(), (std::vector<std::string>{"prog", "-ORBNoIIOPProxy"}));
        EXPECT_EQ(a.ptrs[2], nullptr);
    }
    {
        // argv[0] is never looked at.
        DOVAGetOpt g(table);
        Argv a({"-ORBNoIIOPProxy"});
        bool ok;
        run(g, a, true, ok);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(g.opts().empty());
        EXPECT_EQ(a.argc, 1);
    }
}

TEST_F(GetOpt, FileWithCommentsAndLastLineWithoutNewline)
{
    // A # hides the rest of its line, at the start or after a value. Words are separated by
    // blanks, tabs and line ends alike, so one line may also hold several options.
    std::string f = file("# -ORBNoIIOPProxy\n"
                         "\n"
                         "-ORBDebug Info # trailing\n"
                         "\t  -ORBDebug\n"
                         "GIOP\n"  // a value may start the next line
                         "-X\tv1 -ORBNoIIOPProxy");
    DOVAGetOpt g(table);
    // A std::string argument is taken as the path of a file, unlike the vector overload, which
    // takes the words themselves.
    EXPECT_TRUE(g.parse(f, true));
    EXPECT_EQ(g.opts(), pairs({{"-ORBDebug", "Info"},
                               {"-ORBDebug", "GIOP"},
                               {"-X", "v1"},
                               {"-ORBNoIIOPProxy", ""}}));
}

TEST_F(GetOpt, FilePairsComeBeforeCommandLinePairs)
{
    std::string f = file("-ORBDebug Info\r\n");  // CR LF line ends too
    DOVAGetOpt g(table);
    EXPECT_TRUE(g.parse(f.c_str(), true));
    // The same parser is used for both calls, and the second one appends its pairs to those of the
    // file.
    Argv a({"prog", "-v"});
    bool ok;
    run(g, a, true, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(g.opts(), pairs({{"-ORBDebug", "Info"}, {"-v", ""}}));
}

TEST_F(GetOpt, FileErrorsAndMissingFiles)
{
    DOVAGetOpt g(table);
    // A file that does not exist counts as success, so an options file is optional.
    EXPECT_TRUE(g.parse(std::string("/nonexistent/dir/.dovarc"), true));
    EXPECT_TRUE(g.parse(file(""), true));
    // Not regular files: nothing is read, and nothing hangs.
    EXPECT_TRUE(g.parse(std::string("/dev/zero"), true));
    EXPECT_TRUE(g.parse(testing::TempDir(), true));
    testing::internal::CaptureStderr();
    // An option at the end of the file has no next line to take its value from. The failure must
    // not leave a half-read pair behind.
    EXPECT_FALSE(g.parse(file("-ORBDebug"), true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "missing argument for option -ORBDebug\n");
    EXPECT_TRUE(g.opts().empty());
}

TEST_F(GetOpt, HomeExpansion)
{
    const char *old = std::getenv("HOME");
    // Copied because changing the environment may invalidate the pointer from getenv. After that,
    // old serves only to tell whether HOME was set.
    std::string saved = old ? old : "";

    unsetenv("HOME");
    DOVAGetOpt g(table);
    // Without HOME the path cannot be expanded, which is treated like a missing file.
    EXPECT_TRUE(g.parse(std::string("~/.dovarc"), true));
    EXPECT_TRUE(g.opts().empty());

    std::string f = file("-v\n");
    // HOME becomes the file's own directory, so the part after the tilde is the slash and the file
    // name.
    std::string dir = f.substr(0, f.rfind('/'));
    setenv("HOME", dir.c_str(), 1);
    EXPECT_TRUE(g.parse("~" + f.substr(dir.size()), true));
    EXPECT_EQ(g.opts(), pairs({{"-v", ""}}));

    // The environment belongs to the whole process, so later tests must find it as it was.
    if (old)
        setenv("HOME", saved.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST_F(GetOpt, OverlongLinesAreSkippedWhole)
{
    // A line of exactly the limit is read; a longer one, however long, is
    // dropped and reading goes on with the next line.
    std::string at_limit = "-ORBDebug " + std::string(DOVAGetOpt::MaxLine - 10, 'a');
    // The option at the end would turn up in the result if the rest of a long line were read as a
    // line of its own.
    std::string too_long = "-X " + std::string(100000, 'b') + " -ORBNoIIOPProxy";
    // The last copy has no newline, so skipping must also stop at the end of the file.
    std::string f = file(at_limit + "\n" + too_long + "\n-v\n" + too_long);
    DOVAGetOpt g(table);
    EXPECT_TRUE(g.parse(f, true));
    ASSERT_EQ(g.opts().size(), 2u);
    EXPECT_EQ(g.opts()[0].second.size(), DOVAGetOpt::MaxLine - 10);
    EXPECT_EQ(g.opts()[1], std::make_pair(std::string("-v"), std::string()));
}

TEST_F(GetOpt, BinaryGarbageIsHarmless)
{
    std::string junk;
    // Since 131 is odd, 256 steps in a row give each byte value once, including zero, newline and
    // #.
    for (int i = 0; i < 5000; ++i)
        junk += char((i * 131 + 7) & 0xFF);
    // Built by count, because a literal would end at its first zero byte.
    std::string nul(1, '\0');
    std::string f = file(junk + "\n-v" + nul + "-ORBDebug" + nul + "x\n");
    DOVAGetOpt g(table);
    testing::internal::CaptureStderr();
    // The result is not checked, as the junk may or may not parse. What counts is that it ends
    // normally and that no option name contains a zero byte.
    g.parse(f, true);
    testing::internal::GetCapturedStderr();
    for (auto &p : g.opts())
        EXPECT_EQ(p.first.find('\0'), std::string::npos);
}
