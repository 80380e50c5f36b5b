// RequestScanner: whether the bytes a connection has received so far hold a
// whole HTTP request, looked at as they arrive and before any of them is
// handed to the HTTP library, so that a request is bounded before it costs
// more than a few kilobytes: its head (request line and header lines) in
// bytes and in lines, its body in bytes, and no body of unknown length.
//
// Each call takes the same bytes as the one before and whatever has arrived
// since; only the new bytes are looked at, so a request that arrives a byte
// at a time costs no more than one that arrives at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Tamber {

struct RequestLimits {
    size_t headBytes = 16 * 1024;  // the request line and header lines, their line ends included
    size_t headerLines = 100;      // header lines, the request line not counted
    size_t bodyBytes = 16 * 1024;
};

struct RequestScan {
    enum class State { kIncomplete, kComplete, kRefused };
    State state = State::kIncomplete;
    size_t requestBytes = 0;  // kComplete: the head and body, from the first byte
    int status = 0;           // kRefused: the HTTP status to answer with
    std::string reason;       // kRefused: why, in words
};

class RequestScanner {
public:
    explicit RequestScanner(const RequestLimits& limits) : limits_(limits) {}

    // `bytes` starts at the request's first byte. Once complete or refused,
    // the answer stays the same.
    RequestScan scan(std::string_view bytes);
    // For the next request.
    void reset();

private:
    RequestScan headEnded(std::string_view head);

    RequestLimits limits_;
    size_t scanned_ = 0;    // bytes looked at
    size_t lineStart_ = 0;  // where the line being looked at began
    size_t lines_ = 0;      // lines ended so far, the request line included
    size_t headEnd_ = 0;    // once the head has ended: its length
    size_t requestBytes_ = 0;
    RequestScan result_;
};

}  // namespace Tamber
