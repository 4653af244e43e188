// The monitor's sockets over Windows sockets 2.2.
#include "core/win32.h"
#include "data/access/monitor/socketpacker.h"

namespace data {

namespace {

// Carries the packer's socket calls to Winsock, turning its results into the port's own: false, -1
// or NoSocket for a failure, with the reason left in the thread's Winsock error for LastError.
// Startup has to succeed before the other calls work, and the caller owns the handles that Create
// returns.
class TWinSocketPort final : public TSocketPort {
public:
    int Startup(uint16_t& Version) override
    {
        WSADATA data{};
        int result = ::WSAStartup(MAKEWORD(2, 2), &data);
        // A failed start reports 0, which the packer reads as not started.
        Version = result == 0 ? data.wVersion : 0;
        return result;
    }

    Handle Create() override
    {
        SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // SOCKET is unsigned, so the invalid value is mapped explicitly to the signed NoSocket.
        return s == INVALID_SOCKET ? NoSocket : Handle(s);
    }

    bool Resolve(const std::string& Host, uint32_t& Address) override
    {
        in_addr parsed{};
        // A dotted address is taken as it is, without a lookup; s_addr is already in network
        // order.
        if (::inet_pton(AF_INET, Host.c_str(), &parsed) == 1) {
            Address = parsed.s_addr;
            return true;
        }
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        int rc = ::getaddrinfo(Host.c_str(), nullptr, &hints, &found);
        // The resolver's code is stored as the thread's last error, where LastError finds it;
        // success with an empty list counts as host not found.
        if (rc != 0 || found == nullptr) {
            ::WSASetLastError(rc != 0 ? rc : WSAHOST_NOT_FOUND);
            return false;
        }
        Address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
        ::freeaddrinfo(found);
        return true;
    }

    bool Connect(Handle Socket, uint32_t Address, uint16_t Port) override
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = Address;
        to.sin_port = ::htons(Port);
        return ::connect(SOCKET(Socket), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    }

    bool SetSendTimeout(Handle Socket, uint32_t Milliseconds) override
    {
        // Winsock takes this time-out as a DWORD of milliseconds, not a timeval, so 1000 is passed
        // on as 1000.
        DWORD value = Milliseconds;
        return ::setsockopt(SOCKET(Socket), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&value),
                            sizeof value) == 0;
    }

    int Send(Handle Socket, const char* Data, int Size) override
    {
        int sent = ::send(SOCKET(Socket), Data, Size, 0);
        return sent == SOCKET_ERROR ? -1 : sent;
    }

    void Close(Handle Socket) override { ::closesocket(SOCKET(Socket)); }

    int LastError() override { return ::WSAGetLastError(); }
};

} // namespace

TSocketPort& TSocketPort::System()
{
    // Never destroyed: the sender of a monitor that is never freed may still use it while the
    // process's statics end.
    static TSocketPort* const port = new TWinSocketPort;
    return *port;
}

} // namespace data
