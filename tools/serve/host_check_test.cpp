// HostCheck: which Host headers a request may carry, by the address it
// arrived on and the names the user allowed.
#include "tools/serve/host_check.h"

#include <gtest/gtest.h>

#include "tools/tamber/command_error.h"

namespace Tamber {
namespace {

TEST(HostCheck, AcceptsOnlyNamesThatCannotBeReboundOrWereAllowed) {
    struct Case {
        const char* host;
        const char* arrival;
        bool allowed;  // with --allowed-host viewer.lan
        bool accepted;
    };
    const Case cases[] = {
        // Arrived on loopback: loopback literals and localhost.
        {"127.0.0.1:8080", "127.0.0.1", false, true},
        {"127.9.9.9", "127.0.0.1", false, true},
        {"[::1]:8080", "127.0.0.1", false, true},
        {"localhost:8080", "127.0.0.1", false, true},
        {"LocalHost.", "::1", false, true},
        {"[::1]", "::1", false, true},
        // Names a page of another site can make resolve to loopback.
        {"attacker.example", "127.0.0.1", false, false},
        {"attacker.example:8080", "127.0.0.1", false, false},
        {"localhost.attacker.example", "127.0.0.1", false, false},
        {"127.0.0.1.nip.io", "127.0.0.1", false, false},
        {"2130706433", "127.0.0.1", false, false},  // 127.0.0.1 as one number: no literal this check knows
        {"viewer.lan", "127.0.0.1", false, false},
        {"viewer.lan:8080", "127.0.0.1", true, true},
        {"VIEWER.LAN.", "127.0.0.1", true, true},
        {"other.lan", "127.0.0.1", true, false},
        // Malformed.
        {"", "127.0.0.1", false, false},
        {"localhost:", "127.0.0.1", false, false},
        {"localhost:80x", "127.0.0.1", false, false},
        {"localhost:8080:80", "127.0.0.1", false, false},
        {"[::1", "127.0.0.1", false, false},
        {"[localhost]:8080", "127.0.0.1", false, false},
        {"::1", "::1", false, false},  // an IPv6 literal needs its brackets
        {"user@localhost", "127.0.0.1", false, false},
        // Arrived on another address: that address, and allowed names only.
        {"192.168.1.10:8080", "192.168.1.10", false, true},
        {"192.168.1.10", "::ffff:192.168.1.10", false, true},  // IPv4 on a dual-stack socket
        {"192.168.1.11", "192.168.1.10", false, false},
        {"localhost:8080", "192.168.1.10", false, false},
        {"127.0.0.1", "192.168.1.10", false, false},
        {"attacker.example", "192.168.1.10", false, false},
        {"viewer.lan", "192.168.1.10", true, true},
        {"[2001:db8::5]:8080", "2001:db8::5", false, true},
        {"[2001:db8::6]", "2001:db8::5", false, false},
        // An arrival the socket could not tell: nothing but allowed names.
        {"localhost", "", false, false},
        {"viewer.lan", "", true, true},
    };
    const HostCheck plain, allowing({"viewer.lan"});
    for (const Case& c : cases) {
        EXPECT_EQ((c.allowed ? allowing : plain).accepts(c.host, c.arrival), c.accepted)
            << "Host '" << c.host << "' arriving on '" << c.arrival << "'";
    }
}

TEST(HostCheck, AllowedNamesAreHostNamesOrAddresses) {
    for (const char* name : {"viewer.lan", "Scans.Example.", "10.0.0.5", "[2001:db8::5]", "host-1"}) {
        EXPECT_NO_THROW(HostCheck({name})) << name;
    }
    for (const char* name : {"", "bad host", "viewer.lan:8080", "*.example", "-x.example", "a..b", "http://x"}) {
        EXPECT_THROW(HostCheck({name}), CommandError) << name;
    }
    EXPECT_TRUE(HostCheck({"[2001:db8::5]"}).accepts("[2001:db8:0::5]", "192.168.1.10"));
    EXPECT_TRUE(HostCheck({"10.0.0.5"}).accepts("10.0.0.5:80", "192.168.1.10"));
}

}  // namespace
}  // namespace Tamber
