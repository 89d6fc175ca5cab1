// Host names of the command line, turned into the dotted IPv4 form the host prompt reads.
#pragma once

#include <string>

namespace service {

// One of the two is set: the address found, or why there is none.
struct NameLookup {
    std::string dotted;  // e.g. 127.0.0.1
    std::string error;   // the system's reason, e.g. "Name or service not known"
};

// Whether the C library reads text as an IPv4 address in its numbers-and-dots form (inet_aton:
// one to four pieces, each decimal, octal after a leading 0 or hexadecimal after 0x, so
// 0127.0.0.1 is 87.0.0.1 and 127.1 is 127.0.0.1): what its resolver takes without a lookup.
bool readsAsNumericAddress(const std::string& text);

// Looks a name up: the system's resolver here, a table in the tests.
class NameResolver {
public:
    virtual ~NameResolver() = default;
    virtual NameLookup lookUp(const std::string& name) = 0;
};

// The system's resolver (getaddrinfo): IPv4 only, the first address it gives.
class SystemNameResolver final : public NameResolver {
public:
    NameLookup lookUp(const std::string& name) override;
};

}  // namespace service
