// Logger categories, the assertion routine, and the validity word and
// reference count of counted objects.
#include <dova/except.h>
#include <dova/logger.h>
#include <dova/magic.h>
#include <dova/minor.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <new>
#include <sstream>
#include <string>

using DOVA::Logger;

namespace {

// A file that cannot be opened gives an empty string, so a missing log shows up as a mismatch in
// the comparison.
std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

// The process id in the name keeps test programs running at the same time from sharing a log.
std::string temp_path(const char *name)
{
    return testing::TempDir() + "dova_logger_" + std::to_string(getpid()) + "_" + name;
}

}  // namespace

// These run in a re-executed child so the process-wide logger starts out
// absent, whatever earlier tests of this program did.
class LoggerFresh : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LoggerFresh, NothingIsLoggedBeforeFirstLog)
{
    // The checks run in the child process, so their result has to come back as its exit code.
    EXPECT_EXIT(
        {
            bool ok = !Logger::IsLogged(Logger::Error) && !Logger::IsLogged(Logger::Warning);
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(LoggerFresh, FirstLogCreatesLoggerWithErrorsOn)
{
    // Switching on GIOP also brings up Error, while Info stays off. A null file name selects
    // std::cerr, which is checked by address.
    EXPECT_EXIT(
        {
            Logger::Log("GIOP", true, nullptr);
            bool ok = Logger::IsLogged(Logger::Error) && Logger::IsLogged(Logger::GIOP) &&
                      !Logger::IsLogged(Logger::Info) &&
                      &Logger::Stream(Logger::GIOP) == &std::cerr &&
                      &Logger::Stream(Logger::Error) == &std::cerr;
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Logger, AllSwitchesEveryCategory)
{
    Logger::Log(Logger::All, true, nullptr);
    // All is the value after the last category and so serves as the loop's end. It is not a
    // category itself and is not reported as logged.
    for (int i = 0; i < Logger::All; ++i)
        EXPECT_TRUE(Logger::IsLogged(Logger::MessageType(i))) << i;
    Logger::Log("All", false, nullptr);
    for (int i = 0; i < Logger::All; ++i)
        EXPECT_FALSE(Logger::IsLogged(Logger::MessageType(i))) << i;
    EXPECT_FALSE(Logger::IsLogged(Logger::All));
}

TEST(Logger, FileStreamsAppendAndAreClosedWhenReplaced)
{
    std::string a = temp_path("a"), b = temp_path("b");
    {
        // The block closes the file before the logger opens it. The old line has to survive, as
        // the logger appends.
        std::ofstream(a) << "old\n";
    }
    // A leftover file would be appended to and spoil the comparison below.
    std::remove(b.c_str());

    Logger::Log("Transport", true, a.c_str());
    ASSERT_TRUE(Logger::IsLogged(Logger::Transport));
    Logger::Stream(Logger::Transport) << "first";  // no endl: only closing flushes it
    // Naming a new file for the category closes the old stream, which writes out "first".
    Logger::Log("Transport", true, b.c_str());
    EXPECT_EQ(slurp(a), "old\nfirst");
    // This stream is still open when b is read, so the text must be flushed here.
    Logger::Stream(Logger::Transport) << "second" << std::endl;
    EXPECT_EQ(slurp(b), "second\n");
    Logger::Log(Logger::Transport, false);
    EXPECT_FALSE(Logger::IsLogged(Logger::Transport));

    std::remove(a.c_str());
    std::remove(b.c_str());
}

TEST(Logger, UnknownNameWarnsAndChangesNothing)
{
    std::string w = temp_path("warn");
    std::remove(w.c_str());
    // Everything is turned off first, so that Warning is the one category the loop may find on.
    Logger::Log(Logger::All, false);
    Logger::Log(Logger::Warning, true, w.c_str());

    Logger::Log("Debug", true, nullptr);
    Logger::Log("giop", true, nullptr);  // names are matched exactly
    for (int i = 0; i < Logger::All; ++i)
        EXPECT_EQ(Logger::IsLogged(Logger::MessageType(i)), i == Logger::Warning) << i;

    Logger::Log(Logger::Warning, false);
    EXPECT_EQ(slurp(w),
              "Warning: No such debug levelDebug is available.\n"
              "Warning: No such debug levelgiop is available.\n");
    std::remove(w.c_str());
}

TEST(LoggerDeath, AssertPrintsFileAndLineThenAborts)
{
    // On standard error, where the death test looks: a program's own output
    // on standard output stays its own.
    EXPECT_DEATH(dova_assert("buffer", 93), "buffer:93: assertion failed");
}

// Code that logs has to ask IsLogged before it asks for the stream, since an off category has none
// to return and the call aborts.
TEST(LoggerDeath, StreamOfAnOffCategoryIsFatal)
{
    Logger::Log(Logger::Security, false);
    EXPECT_DEATH(Logger::Stream(Logger::Security), "assertion failed");
}

// ------------------------------------------------------------- validity word

namespace {

struct Counted : CORBA::ServerlessObject {
};

// Raw storage so the word can be inspected after the destructor ran.
alignas(CORBA::MagicChecker) unsigned char storage[sizeof(CORBA::MagicChecker)];

// Copies the bytes out instead of going through an object that is already destroyed. It relies on
// the word being at the start of the object.
CORBA::ULong word_in_storage()
{
    CORBA::ULong w;
    std::memcpy(&w, storage, sizeof w);
    return w;
}

}  // namespace

TEST(Magic, LiveObjectPassesDestroyedObjectIsRefused)
{
    // The object lives in static storage, so the destructor is called by hand and nothing is
    // deleted.
    CORBA::MagicChecker *m = new (storage) CORBA::MagicChecker;
    EXPECT_EQ(word_in_storage(), 0x31415927u);
    EXPECT_NO_THROW(m->_check());
    EXPECT_TRUE(m->_check_nothrow());

    // The destructor clears the word, and that is how the later checks recognise a dead object as
    // long as its memory is not reused.
    m->~MagicChecker();
    EXPECT_EQ(word_in_storage(), 0u);
    EXPECT_FALSE(CORBA::MagicChecker::_valid(m));
    EXPECT_FALSE(m->_check_nothrow());
    try {
        m->_check();
        FAIL() << "no exception";
    } catch (const CORBA::BAD_PARAM &ex) {
        EXPECT_EQ(ex.minor(), DOVA::Minor::Unspecified);
        EXPECT_EQ(ex.completed(), CORBA::COMPLETED_NO);
    }
    // This overload throws the exception it is given in place of BAD_PARAM.
    EXPECT_THROW(m->_check(CORBA::OBJECT_NOT_EXIST()), CORBA::OBJECT_NOT_EXIST);
}

TEST(Magic, NullIsRefused)
{
    // A static function with the pointer as its argument, so null can be tested without a member
    // call.
    EXPECT_FALSE(CORBA::MagicChecker::_valid(nullptr));
#ifndef __SANITIZE_ADDRESS__
    // A member call through null is what the check exists to catch; the
    // sanitizers stop the program at the call itself, so only here.
    CORBA::MagicChecker *volatile nil = nullptr;
    // The pointer is volatile, so the compiler has to load it for each call and cannot treat it as
    // a known null.
    EXPECT_THROW(nil->_check(), CORBA::BAD_PARAM);
    EXPECT_THROW(nil->_check(CORBA::TRANSIENT()), CORBA::TRANSIENT);
    EXPECT_FALSE(nil->_check_nothrow());
#endif
}

TEST(Magic, RefusalIsLoggedAsWarning)
{
    std::string w = temp_path("magic");
    std::remove(w.c_str());
    Logger::Log(Logger::Warning, true, w.c_str());
    CORBA::MagicChecker *m = new (storage) CORBA::MagicChecker;
    m->~MagicChecker();
    // Even the check that does not throw writes a warning. It runs once here, so the file must
    // hold exactly one line.
    EXPECT_FALSE(m->_check_nothrow());
    Logger::Log(Logger::Warning, false);
    EXPECT_EQ(slurp(w), "invalid object reference\n");
    std::remove(w.c_str());
}

TEST(Magic, CopyHasItsOwnWordAndCount)
{
    Counted a;
    // The count is raised to 2 so that a copied count could be told from a fresh one, which is 1.
    a._ref();
    EXPECT_EQ(a._refcnt(), 2);
    Counted b(a);
    EXPECT_EQ(b._refcnt(), 1);
    EXPECT_TRUE(b._check_nothrow());

    // Copying from a dead source still yields a live object.
    CORBA::MagicChecker *dead = new (storage) CORBA::MagicChecker;
    dead->~MagicChecker();
    // The word is set anew and not taken from the source, whose cleared word would make the copy
    // look dead.
    CORBA::MagicChecker copy(*dead);
    EXPECT_TRUE(copy._check_nothrow());
    CORBA::MagicChecker assigned;
    assigned = *dead;  // assignment never copies the word either
    EXPECT_TRUE(assigned._check_nothrow());
}

TEST(Magic, DerefAnswersWhetherTheCallerDeletes)
{
    Counted *c = new Counted;
    EXPECT_EQ(c->_refcnt(), 1);
    c->_ref();
    EXPECT_FALSE(c->_deref());
    EXPECT_EQ(c->_refcnt(), 1);
    // The count goes 1, 2, 1, 0. _deref does not delete the object itself: true means that the
    // last reference is gone and the caller must do it, as the next line does.
    EXPECT_TRUE(c->_deref());
    delete c;
}
