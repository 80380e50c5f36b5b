// RequestScanner: a request is whole, still arriving, or refused with the
// status that says why, and it is the same whether its bytes arrive at once
// or one at a time.
#include "tools/serve/request_scanner.h"

#include <gtest/gtest.h>

namespace Tamber {
namespace {

using State = RequestScan::State;

// Each line is 8 bytes long while its number has one digit, which the expected size of the
// eight-line case (16 + 8 * 8 + 2) counts on.
std::string lines(size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += "X-" + std::to_string(i) + ": y\r\n";
    return text;
}

TEST(RequestScanner, BoundsTheHeadAndTheBody) {
    // Small limits let short texts cross them: with 8 header lines allowed, the ninth is refused
    // as soon as it ends, blank line or not.
    const RequestLimits limits{.headBytes = 1024, .headerLines = 8, .bodyBytes = 100};
    const std::string get = "GET / HTTP/1.1\r\nHost: h\r\n";
    struct Case {
        std::string bytes;
        State state;
        size_t requestBytes;  // kComplete
        int status;           // kRefused
    };
    // The sizes add up line ends too: "Content-Length: 3" is 19 bytes with its line end, and the
    // blank line makes 21. With 1010 letters the request line alone is 1026 bytes, past the 1024
    // allowed; whole, it is refused by the length of the ended head, and byte by byte at byte
    // 1025, with the same status.
    const Case cases[] = {
        {get + "\r\n", State::kComplete, get.size() + 2, 0},
        {get + "\r\nGET /next HTTP/1.1\r\n", State::kComplete, get.size() + 2, 0},  // the next one is not this one's
        {"GET / HTTP/1.1\nHost: h\n\n", State::kComplete, 24, 0},                   // bare line feeds end it too
        {get, State::kIncomplete, 0, 0},
        {get + "\r", State::kIncomplete, 0, 0},
        {"GET / HTTP/1.1\r\n" + lines(8) + "\r\n", State::kComplete, 16 + 8 * 8 + 2, 0},
        {"GET / HTTP/1.1\r\n" + lines(9), State::kRefused, 0, 431},  // before the head has ended
        {"GET / HTTP/1.1\r\n" + lines(9) + "\r\n", State::kRefused, 0, 431},
        {"GET /" + std::string(1100, 'a'), State::kRefused, 0, 431},  // one endless line
        {"GET /" + std::string(1010, 'a') + " HTTP/1.1\r\nHost: h\r\n\r\n", State::kRefused, 0, 431},
        {"\r\n", State::kRefused, 0, 400},
        // Bodies: of known length, within the limit, and whole.
        {get + "Content-Length: 3\r\n\r\nabc", State::kComplete, get.size() + 21 + 3, 0},
        {get + "content-length:  3 \r\n\r\nab", State::kIncomplete, 0, 0},
        {get + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc", State::kComplete, get.size() + 40 + 3, 0},
        {get + "Content-Length: 0\r\n\r\n", State::kComplete, get.size() + 21, 0},
        {get + "Content-Length: 100\r\n\r\n", State::kIncomplete, 0, 0},
        {get + "Content-Length: 101\r\n\r\n", State::kRefused, 0, 413},
        {get + "Content-Length: 99999999999999999999\r\n\r\n", State::kRefused, 0, 400},
        {get + "Content-Length: -1\r\n\r\n", State::kRefused, 0, 400},
        {get + "Content-Length: 3, 3\r\n\r\n", State::kRefused, 0, 400},
        {get + "Content-Length:\r\n\r\n", State::kRefused, 0, 400},
        {get + "Content-Length: 3\r\nContent-Length: 4\r\n\r\n", State::kRefused, 0, 400},
        {get + "Transfer-Encoding: chunked\r\n\r\n", State::kRefused, 0, 501},
        {get + "TRANSFER-ENCODING: identity\r\n\r\n", State::kRefused, 0, 501},
        {get + "X-Content-Length: 500\r\n\r\n", State::kComplete, get.size() + 25, 0},
    };
    for (const Case& c : cases) {
        for (const bool byteByByte : {false, true}) {
            // A new scanner for each run, since a refusal or a position left by the run before
            // would decide this one.
            RequestScanner scanner(limits);
            RequestScan scan;
            if (byteByByte) {
                // Stops at the first final state, so the case followed by a second request ends at
                // its own blank line. An incomplete case runs through all its bytes and must still
                // be incomplete at the end.
                for (size_t n = 1; n <= c.bytes.size() && scan.state != State::kRefused; ++n) {
                    // Each view starts at the first byte and grows by one, because scan() expects
                    // the earlier bytes again and not just the new one.
                    scan = scanner.scan(std::string_view(c.bytes).substr(0, n));
                    if (scan.state == State::kComplete) break;
                }
            } else {
                scan = scanner.scan(c.bytes);
            }
            // Cut to 80 characters so that the cases of over a thousand bytes stay readable in a
            // failure message.
            const std::string what = c.bytes.substr(0, 80) + (byteByByte ? " (a byte at a time)" : "");
            EXPECT_EQ(scan.state, c.state) << what;
            if (c.state == State::kComplete) {
                EXPECT_EQ(scan.requestBytes, c.requestBytes) << what;
            }
            if (c.state == State::kRefused) {
                EXPECT_EQ(scan.status, c.status) << what;
                EXPECT_FALSE(scan.reason.empty()) << what;
            }
        }
    }
}

TEST(RequestScanner, StartsAfreshForTheNextRequest) {
    // The third header line is the fourth line in all, one past headerLines + 1, so the first scan
    // is refused before any blank line. A bodyBytes of 0 still lets through a request without a
    // body.
    RequestScanner scanner(RequestLimits{.headBytes = 1024, .headerLines = 2, .bodyBytes = 0});
    EXPECT_EQ(scanner.scan("GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\n").state, State::kRefused);
    // This text would be complete on its own, but the stored refusal is returned before it is
    // looked at.
    EXPECT_EQ(scanner.scan("GET / HTTP/1.1\r\n\r\n").state, State::kRefused) << "a refusal is final";
    scanner.reset();
    // One header line of the two allowed: it passes because reset() also set the line count back
    // to 0. The head is 16 + 6 + 2 = 24 bytes, counted from the new request's start.
    const RequestScan next = scanner.scan("GET / HTTP/1.1\r\nA: 1\r\n\r\n");
    EXPECT_EQ(next.state, State::kComplete);
    EXPECT_EQ(next.requestBytes, 24u);
}

}  // namespace
}  // namespace Tamber
