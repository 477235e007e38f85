// What an application gets from <CORBA.h>.  The checks before the test
// framework's header see <CORBA.h> alone: it must not bring the system's
// networking and poll headers, which belong to the library's private OS and
// transport layers.
#include <CORBA.h>

#if defined(POLLIN)
#error "<CORBA.h> includes <poll.h>"
#endif
#if defined(INADDR_ANY)
#error "<CORBA.h> includes <netinet/in.h>"
#endif
#if defined(AF_INET) || defined(SOCK_STREAM)
#error "<CORBA.h> includes <sys/socket.h>"
#endif

#if defined(_PTHREAD_H)
#error "<CORBA.h> includes <pthread.h> (through <memory>, <iostream> or <thread>?)"
#endif

// The library's OS and transport internals must stay out of sight:
// defining these names fails to compile if <CORBA.h> declared any.
struct OSMisc {};
struct SignalBlocker {};
// Nor do the library's own helpers sit in the global namespace.
struct OSMath {};
int xdec, xstrerror, xwcslen, dova_url_encode, dova_string_hash, dova_vec_compare;
int uni_utf8toucs4, uni_toUTF8, cconv;
namespace DOVA {
struct OSNet {};
struct OSSock {};
struct SelectDispatcher {};
struct SocketTransport {};
struct TCPTransport {};
struct UDPTransport {};
struct UnixProcess {};
struct UnixSharedLib {};
}  // namespace DOVA

#include <gtest/gtest.h>

#include <type_traits>

TEST(Types, Widths) {
    EXPECT_EQ(sizeof(CORBA::Long), 4u);
    EXPECT_EQ(sizeof(CORBA::ULongLong), 8u);
    // A wide character is the platform's wchar_t and holds any code point.
    EXPECT_EQ(sizeof(CORBA::WChar), 4u);
    EXPECT_TRUE((std::is_same<CORBA::WChar, wchar_t>::value));
}
