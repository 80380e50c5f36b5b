// RequestScanner: line ends counted as they arrive; the head's fields that
// size the body are read once, when the head has ended.
#include "tools/serve/request_scanner.h"

#include <algorithm>
#include <cstdint>

namespace Tamber {

namespace {

// Builds a final answer. The caller has to store it in result_ for the refusal to last, as scan()
// does for its own refusals and for those headEnded() hands back.
RequestScan refused(int status, std::string reason) {
    RequestScan scan;
    scan.state = RequestScan::State::kRefused;
    scan.status = status;
    scan.reason = std::move(reason);
    return scan;
}

// Only `a` is folded to lower case, so `lowerB` must be passed in lower case already. Only ASCII
// letters are folded, whatever the locale.
bool sameName(std::string_view a, std::string_view lowerB) {
    if (a.size() != lowerB.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char c = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (c != lowerB[i]) return false;
    }
    return true;
}

// Returns a view into the same bytes, nothing copied: "  3 " becomes "3", and a value of blanks
// alone becomes empty.
std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

// All positions count from a request's first byte, so the next scan() must be given bytes that
// begin at the next request. The limits stay.
void RequestScanner::reset() {
    scanned_ = 0;
    lineStart_ = 0;
    lines_ = 0;
    headEnd_ = 0;
    requestBytes_ = 0;
    result_ = RequestScan{};
}

RequestScan RequestScanner::scan(std::string_view bytes) {
    if (result_.state == RequestScan::State::kRefused) return result_;
    if (headEnd_ == 0) {
        while (scanned_ < bytes.size() && headEnd_ == 0) {
            const size_t at = scanned_++;
            if (bytes[at] != '\n') continue;
            const size_t length = at - lineStart_;
            // A line end may be "\r\n" or a bare "\n", so a line holding nothing or a lone '\r'
            // ends the head.
            const bool blank = length == 0 || (length == 1 && bytes[lineStart_] == '\r');
            lineStart_ = at + 1;
            if (blank) {
                if (lines_ == 0) return result_ = refused(400, "a request begins with its request line");
                headEnd_ = at + 1;
            } else if (++lines_ > limits_.headerLines + 1) {
                return result_ = refused(431, "more than " + std::to_string(limits_.headerLines) + " header lines");
            }
        }
        // Once the head has ended, only its own length counts, since body bytes may have arrived
        // in the same call. Before that, everything received is head, so an endless line is
        // refused without waiting for its end.
        if (headEnd_ == 0 ? bytes.size() > limits_.headBytes : headEnd_ > limits_.headBytes) {
            return result_ = refused(431, "a request head longer than " + std::to_string(limits_.headBytes) + " bytes");
        }
        if (headEnd_ == 0) return result_;
        // Runs once per request, as headEnd_ is no longer 0 afterwards, and sets the requestBytes_
        // that the check below relies on.
        if (RequestScan body = headEnded(bytes.substr(0, headEnd_)); body.state == RequestScan::State::kRefused) {
            return result_ = body;
        }
    }
    if (bytes.size() < requestBytes_) return RequestScan{};
    RequestScan complete;
    complete.state = RequestScan::State::kComplete;
    complete.requestBytes = requestBytes_;
    return complete;
}

RequestScan RequestScanner::headEnded(std::string_view head) {
    bool lengthGiven = false;
    uint64_t length = 0;
    size_t start = head.find('\n') + 1;  // past the request line
    while (start < head.size()) {
        const size_t end = head.find('\n', start);
        std::string_view line = head.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;  // the blank line, or no field the body depends on
        const std::string_view name = line.substr(0, colon), value = trimmed(line.substr(colon + 1));
        if (sameName(name, "transfer-encoding")) {
            return refused(501, "a request body of unknown length (Transfer-Encoding) is not taken");
        }
        if (!sameName(name, "content-length")) continue;
        // Eighteen digits always fit in 64 bits, so std::stoull cannot throw. A longer number gets
        // 400, not 413.
        const bool digits = !value.empty() && value.size() <= 18 &&
                            std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits) return refused(400, "Content-Length is not a length");
        const uint64_t given = std::stoull(std::string(value));
        // A repeated field with the same value is accepted.
        if (lengthGiven && given != length) return refused(400, "two different Content-Length fields");
        lengthGiven = true;
        length = given;
    }
    // Checked before the sum below, which therefore adds no more than bodyBytes to the head.
    // Without a Content-Length the length is 0 and the request ends with its head.
    if (length > limits_.bodyBytes) {
        return refused(413, "a request body longer than " + std::to_string(limits_.bodyBytes) + " bytes");
    }
    requestBytes_ = head.size() + static_cast<size_t>(length);
    return RequestScan{};
}

}  // namespace Tamber
