/*
 * Host text goes through the C library here: one function only asks whether inet_aton takes it as
 * a number, the other has getaddrinfo resolve it and renders the first entry as dotted text.
 * Neither keeps state between calls.
 */
#include "service/name_lookup.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace service {

bool readsAsNumericAddress(const std::string& text) {
    in_addr address{};
    return ::inet_aton(text.c_str(), &address) != 0;
}

NameLookup SystemNameResolver::lookUp(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;        // the host prompt takes IPv4 addresses only
    hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (status != 0) return {{}, ::gai_strerror(status)};
    NameLookup result;
    if (found != nullptr && found->ai_family == AF_INET &&
        found->ai_addrlen >= sizeof(sockaddr_in)) {
        sockaddr_in address{};
        std::memcpy(&address, found->ai_addr, sizeof address);
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) != nullptr)
            result.dotted = text;
    }
    ::freeaddrinfo(found);
    // A status of 0 alone is no address: without a usable first entry, or if inet_ntop failed, the
    // answer would carry neither text nor reason.
    if (result.dotted.empty()) result.error = ::gai_strerror(EAI_NONAME);
    return result;
}

}  // namespace service
