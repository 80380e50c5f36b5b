// Which Host header a request to `tamber serve` may carry.
//
// A page of another site can make a name of its own resolve to an address
// of this machine (DNS rebinding) and then read the server's answers as its
// own origin. Such a request names that site in its Host header, so the
// server answers only requests whose Host is
//  - an address literal: the address the request arrived on, or a loopback
//    address when it arrived on loopback (a literal cannot be rebound);
//  - "localhost", when the request arrived on loopback;
//  - a name the user allowed by hand (--allowed-host).
// Whatever else the flags say: listening on loopback keeps the check.
#pragma once

#include <string>
#include <vector>

namespace Tamber {

// True for 127.0.0.0/8, ::1 and ::ffff:127.0.0.0/104 (numeric addresses only).
bool isLoopbackAddress(const std::string& address);

class HostCheck {
public:
    // Throws CommandError (a usage error) for an allowed name that is
    // neither a host name nor an address literal.
    explicit HostCheck(const std::vector<std::string>& allowedNames = {});

    // Whether a request with Host header `host` that arrived on the local
    // address `arrival` (numeric, as the socket reports it) is answered.
    bool accepts(const std::string& host, const std::string& arrival) const;

private:
    std::vector<std::string> allowed_;  // lower case, without a final dot
};

}  // namespace Tamber
