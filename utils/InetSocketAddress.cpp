#include "utils/InetSocketAddress.h"

#include "utils/CantResolveException.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdlib>
#include <memory>

namespace zenqa::utils {

namespace {

struct HostAndPort {
    std::string host;
    unsigned port = 0;
};

// Only the host and the port of "scheme://user:password@host:port/path?query#ref" matter.
HostAndPort splitUrl(const std::string& url) {
    std::string rest = url;
    const auto scheme = rest.find("://");
    if (scheme != std::string::npos) {
        rest.erase(0, scheme + 3);
    }
    rest = rest.substr(0, rest.find_first_of("/?#"));
    const auto at = rest.rfind('@');
    if (at != std::string::npos) {
        rest.erase(0, at + 1);
    }
    HostAndPort result;
    const auto colon = rest.rfind(':');
    if (colon == std::string::npos) {
        result.host = rest;
    } else {
        result.host = rest.substr(0, colon);
        result.port = static_cast<unsigned>(std::strtoul(rest.c_str() + colon + 1, nullptr, 10));
    }
    return result;
}

}  // namespace

InetSocketAddress::InetSocketAddress() {
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
}

InetSocketAddress::InetSocketAddress(const std::string& url) : InetSocketAddress() {
    const HostAndPort parts = splitUrl(url);
    resolve(parts.host, parts.port);
}

InetSocketAddress::InetSocketAddress(const std::string& host, unsigned port)
    : InetSocketAddress() {
    resolve(host, port);
}

InetSocketAddress InetSocketAddress::any() { return InetSocketAddress(); }

unsigned InetSocketAddress::getPort() const { return ntohs(address.sin_port); }

void InetSocketAddress::resolve(const std::string& host, unsigned port) {
    hostName = host;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1) {
        return;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (status != 0) {
        throw CantResolveException("Cant resolve host: " + host + " (error " +
                                   gai_strerror(status) + ")");
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
            address.sin_addr = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
            return;
        }
    }
    throw CantResolveException("Resolve ok. No address for host: " + host + " (error " +
                               gai_strerror(status) + ")");
}

}  // namespace zenqa::utils
