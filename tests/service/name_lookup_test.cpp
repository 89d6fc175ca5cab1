// The system's resolver behind the command line's HOST. Only names that never leave the
// machine: localhost from the hosts file, and a name no DNS query can carry.
#include <gtest/gtest.h>

#include <netdb.h>

#include <string>

#include "service/name_lookup.hpp"

namespace {

TEST(NameLookup, LocalhostIsItsLoopbackAddress) {
    service::SystemNameResolver resolver;
    const service::NameLookup found = resolver.lookUp("localhost");
    EXPECT_EQ(found.error, "");
    EXPECT_TRUE(found.dotted.starts_with("127.")) << found.dotted;
}

TEST(NameLookup, NameThatDoesNotResolveGivesTheSystemsReason) {
    service::SystemNameResolver resolver;
    // A label longer than 63 bytes cannot be put into a query, so the lookup fails at once.
    const service::NameLookup found = resolver.lookUp(std::string(70, 'a') + ".invalid");
    EXPECT_EQ(found.dotted, "");
    EXPECT_EQ(found.error, gai_strerror(EAI_NONAME));
}

}  // namespace
