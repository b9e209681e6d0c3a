// The Windows Sockets numbers of the errors the platform's socket calls report in errno. Both
// sides report errno values (platform/win32/net.cpp turns Winsock's numbers into them), so one
// table serves both.
#include <cerrno>

#include "platform/net.h"

namespace rp::platform {

int SocketErrorNumber(int err) {
  switch (err) {
    case EAGAIN: return 10060;  // a receive time-out
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK: return 10060;
#endif
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10054;
    case ECONNRESET: return 10054;
    case ENETUNREACH: return 10051;
    case EHOSTUNREACH: return 10065;
    case EMSGSIZE: return 10040;
    case EINVAL: return 10022;
    case EACCES: return 10013;
    case EADDRNOTAVAIL: return 10049;
    case ENOBUFS: return 10055;
    default: return err;
  }
}

int SendErrorNumber(int err) {
  switch (err) {
    case EMSGSIZE: return 10040;
    case EAGAIN: return 10035;
    case EACCES: return 10013;
    case EFAULT: return 10014;
    case ENETUNREACH: return 10051;
    case EHOSTUNREACH: return 10065;
    case ECONNREFUSED: return 10061;
    case EADDRINUSE: return 10048;
    case ENOTSOCK:
    case EBADF: return 10038;
    default: return err >= 10000 ? err : 10022;  // already a Windows Sockets number
  }
}

bool IsAddressInUse(int err) { return err == EADDRINUSE; }

}  // namespace rp::platform
