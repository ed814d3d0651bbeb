#include "utils/InetSocketAddress.h"

#include "utils/CantResolveException.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace zenqa::utils {

namespace {

struct HostAndPort {
    std::string host;
    unsigned port = 0;
};

unsigned portNumber(const std::string& text) {
    return static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
}

// "[::1]" is how URLs and users write the IPv6 address ::1.
std::string withoutBrackets(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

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
    const auto close = !rest.empty() && rest.front() == '[' ? rest.find(']') : std::string::npos;
    if (close != std::string::npos) {
        result.host = rest.substr(0, close + 1);
        if (rest.size() > close + 1 && rest[close + 1] == ':') {
            result.port = portNumber(rest.substr(close + 2));
        }
        return result;
    }
    const auto colon = rest.rfind(':');
    // Several colons without brackets: an IPv6 address and no port.
    if (colon == std::string::npos || rest.find(':') != colon) {
        result.host = rest;
    } else {
        result.host = rest.substr(0, colon);
        result.port = portNumber(rest.substr(colon + 1));
    }
    return result;
}

SocketAddress wildcard(int family) {
    SocketAddress address;
    address.storage.ss_family = static_cast<sa_family_t>(family);
    address.length = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (family == AF_INET) {
        reinterpret_cast<sockaddr_in*>(&address.storage)->sin_addr.s_addr = htonl(INADDR_ANY);
    }
    return address;
}

}  // namespace

std::string SocketAddress::addressText() const {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = family() == AF_INET6
                          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr)
                          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr);
    return inet_ntop(family(), raw, text, sizeof text) ? text : "";
}

InetSocketAddress::InetSocketAddress(const std::string& url) {
    const HostAndPort parts = splitUrl(url);
    resolve(parts.host, parts.port);
}

InetSocketAddress::InetSocketAddress(const std::string& host, unsigned port) { resolve(host, port); }

InetSocketAddress::InetSocketAddress(std::string hostName, std::vector<SocketAddress> addresses)
    : hostName(std::move(hostName)), addresses(std::move(addresses)) {}

InetSocketAddress InetSocketAddress::any() {
    InetSocketAddress local;
    local.addresses = {wildcard(AF_INET6), wildcard(AF_INET)};
    return local;
}

unsigned InetSocketAddress::getPort() const {
    if (addresses.empty()) {
        return 0;
    }
    const SocketAddress& first = addresses.front();
    return ntohs(first.family() == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&first.storage)->sin6_port
                                            : reinterpret_cast<const sockaddr_in*>(&first.storage)->sin_port);
}

void InetSocketAddress::resolve(const std::string& host, unsigned port) {
    hostName = withoutBrackets(host);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int status = getaddrinfo(hostName.c_str(), service.c_str(), &hints, &found);
    if (status != 0) {
        throw CantResolveException("Cant resolve host: " + hostName + " (error " + gai_strerror(status) + ")");
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if ((entry->ai_family != AF_INET && entry->ai_family != AF_INET6) || entry->ai_addr == nullptr ||
            entry->ai_addrlen > sizeof(sockaddr_storage)) {
            continue;
        }
        SocketAddress address;
        std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        const bool seen = std::any_of(addresses.begin(), addresses.end(), [&](const SocketAddress& known) {
            return known.length == address.length && std::memcmp(&known.storage, &address.storage, address.length) == 0;
        });
        if (!seen) {
            addresses.push_back(address);
        }
    }
    if (addresses.empty()) {
        throw CantResolveException("Resolve ok. No address for host: " + hostName);
    }
}

}  // namespace zenqa::utils
