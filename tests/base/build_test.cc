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

// <pthread.h> cannot be checked by its macros: the standard library's
// <memory> includes it on this platform.  The library's own user of it, the
// process mutex, must stay out of sight, as must the other OS and transport
// internals: defining these names fails to compile if <CORBA.h> declared any.
struct OSMisc {};
struct SignalBlocker {};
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
