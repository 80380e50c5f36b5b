// HostCheck: Host headers against the address a request arrived on.
#include "tools/serve/host_check.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "tools/tamber/command_error.h"

namespace Tamber {

namespace {

// An address in one form for comparing: IPv4 as its IPv4-mapped IPv6 form,
// so that a v4 request on a dual-stack socket ("::ffff:a.b.c.d") matches.
std::optional<in6_addr> parseAddress(const std::string& text) {
    // inet_pton takes only full dotted-quad text here, so "127.1" is no IPv4 address; it fails the
    // IPv6 parse too and is then treated as a name.
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        in6_addr mapped{};
        mapped.s6_addr[10] = 0xff;
        mapped.s6_addr[11] = 0xff;
        std::memcpy(mapped.s6_addr + 12, &v4, 4);
        return mapped;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return v6;
    return std::nullopt;
}

bool loopback(const in6_addr& a) {
    return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
}

bool same(const in6_addr& a, const in6_addr& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Changes ASCII letters only, whatever the locale; other bytes stay as they are and later fail
// isHostName.
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// A name as DNS writes it: dot-separated labels of letters, digits and inner hyphens.
bool isHostName(const std::string& name) {
    // Expects lower-case text without a final dot: upper case is refused, and "a." fails on its
    // empty last label.
    if (name.empty() || name.size() > 253) return false;
    size_t start = 0;
    for (;;) {
        // Without a further dot, find gives npos, which min cuts to the end of the name; that
        // marks the last label.
        const size_t dot = std::min(name.find('.', start), name.size());
        const std::string label = name.substr(start, dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (const char c : label) {
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
        }
        if (dot == name.size()) return true;
        start = dot + 1;
    }
}

// The host of a Host header ("name", "name:port", "[v6]", "[v6]:port"):
// lower case, without brackets, port or final dot. Nothing when malformed.
std::optional<std::string> hostOf(const std::string& header) {
    std::string name, rest;
    if (!header.empty() && header.front() == '[') {
        const size_t close = header.find(']');
        if (close == std::string::npos) return std::nullopt;
        name = header.substr(1, close - 1);
        if (!parseAddress(name)) return std::nullopt;
        rest = header.substr(close + 1);
    } else {
        // An IPv6 address without brackets is split at its first colon: "::1" leaves an empty name
        // and the rest "::1", which is refused as a port.
        const size_t colon = header.find(':');
        name = header.substr(0, colon);
        if (colon != std::string::npos) rest = header.substr(colon);
    }
    if (!rest.empty()) {
        // A colon and one to five digits; a bare "name:" is refused. The port's value is not
        // looked at.
        const bool port = rest.size() >= 2 && rest.size() <= 6 && rest.front() == ':' &&
                          std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!port) return std::nullopt;
    }
    name = lower(name);
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty()) return std::nullopt;
    return name;
}

}  // namespace

// Nothing is resolved, so a name gives false, even "localhost".
bool isLoopbackAddress(const std::string& address) {
    const std::optional<in6_addr> a = parseAddress(address);
    return a && loopback(*a);
}

// Brings each name to the form hostOf returns, because accepts compares names as plain text.
// Throws CommandError at the first entry that is neither a name nor an address.
HostCheck::HostCheck(const std::vector<std::string>& allowedNames) {
    for (const std::string& given : allowedNames) {
        std::string name = lower(given);
        if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
        if (!name.empty() && name.back() == '.') name.pop_back();
        if (!isHostName(name) && !parseAddress(name)) {
            throw CommandError("--allowed-host '" + given.substr(0, 64) +
                                   "' is not a host name or address (give the name alone, without a port)",
                               kExitUsage);
        }
        allowed_.push_back(name);
    }
}

// An arrival address that does not parse counts as not loopback, which leaves only the allowed
// list to match.
bool HostCheck::accepts(const std::string& host, const std::string& arrival) const {
    const std::optional<std::string> name = hostOf(host);
    if (!name) return false;
    const std::optional<in6_addr> arrived = parseAddress(arrival);
    const bool onLoopback = arrived && loopback(*arrived);
    if (const std::optional<in6_addr> literal = parseAddress(*name)) {
        if ((arrived && same(*literal, *arrived)) || (onLoopback && loopback(*literal))) return true;
        // Compared as parsed addresses, so "0:0:0:0:0:0:0:1" in the list matches Host "[::1]".
        return std::any_of(allowed_.begin(), allowed_.end(), [&](const std::string& a) {
            const std::optional<in6_addr> allowed = parseAddress(a);
            return allowed && same(*allowed, *literal);
        });
    }
    // Decided before the list is searched, so listing "localhost" does not admit it on other
    // addresses.
    if (*name == "localhost") return onLoopback;
    return std::find(allowed_.begin(), allowed_.end(), *name) != allowed_.end();
}

}  // namespace Tamber
