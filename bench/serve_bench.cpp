// `tamber serve` over loopback: for point budgets of 100k, 1M and 5M on a
// 20M-point file, the time from a points request to the first and to the
// last byte of its answer, beside the engine's own read time (what the
// answer reports) and a plain read of the same bytes from the file. Serving
// (encoding, HTTP, loopback) should add less than half the engine's time.
// An answer is asked for in as many parts as the page would ask for
// (ViewServer::partsFor: one by default), or --parts P, over connections of
// their own, all at once; its first byte is the first of any part, its last
// the last of all. This client reads its sockets directly: a browser's
// network stack adds its own time (headless Chromium took 26 ms for the
// 17 MB of a 1M-point answer that this client takes in about 16). Each
// request opens a connection of its own (the page's first request, or one
// after a pause), or with --connections kept reuses the last one (the page's
// requests while the camera moves). Beside them, the floor: the answer's
// bytes written plainly from memory over one fresh loopback connection to
// the same client; the engine's read and that copy one after the other are
// what serving costs at the least while the answer's length (and so its
// first byte) waits for the read.
//
//   serve_bench [--points N] [--budgets a,b,c] [--repeat R] [--parts P] [--connections new|kept] [--dir D]
// The scan is synthesised and imported once into D (default: the system's
// temporary folder) and kept there for the next run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/plain_io.h"
#include "testing/test_support.h"
#include "tools/serve/view_server.h"
#include "tools/tamber/camera.h"
#include "tools/tamber/commands.h"
#include "tools/tamber/engine_session.h"
#include "tools/tamber/import_job.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string list(const Tamber::Vec3& v) {
    char text[128];
    std::snprintf(text, sizeof text, "%.6f,%.6f,%.6f", v.x, v.y, v.z);
    return text;
}

struct Fetched {
    bool ok = false;
    double firstSeconds = 0, lastSeconds = 0;  // first byte of the body, end of the answer
    std::vector<char> raw;                     // kept from call to call, so its memory is warm
    size_t size = 0;                           // bytes of raw received
    size_t bodyAt = 0;
    int fd = -1;  // a connection kept for the next request
};

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The value of header `name` (lower case) in the response head, or empty.
std::string_view headerValue(std::string_view head, std::string_view name) {
    for (size_t at = head.find("\r\n"); at != std::string_view::npos && at + 2 < head.size();) {
        const size_t end = head.find("\r\n", at + 2);
        std::string_view line = head.substr(at + 2, end == std::string_view::npos ? end : end - at - 2);
        at = end;
        if (line.size() <= name.size() || line[name.size()] != ':') continue;
        bool same = true;
        for (size_t i = 0; i < name.size(); ++i) same = same && std::tolower(line[i]) == name[i];
        if (!same) continue;
        line.remove_prefix(name.size() + 1);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        return line;
    }
    return {};
}

// A GET over a plain socket, received straight into one growing buffer (as a
// browser's network stack fills its own), so that the figures are the
// server's and loopback's, not a client library's copies. A new connection
// for every request, or (kept) the one of the last request while the server
// keeps it open, as a browser does for requests that follow each other.
void fetch(int port, const std::string& path, Clock::time_point start, bool kept, Fetched& f) {
    f.ok = false;
    f.size = 0;
    f.firstSeconds = 0;
    std::vector<char>& raw = f.raw;
    if (f.fd < 0) f.fd = connectTo(port);
    if (f.fd < 0) return;
    const std::string request = "GET " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: " + (kept ? "keep-alive" : "close") +
                                "\r\n\r\n";
    bool keep = kept;
    if (::send(f.fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        size_t bodyAt = 0, length = SIZE_MAX;
        while (bodyAt == 0 || f.size - bodyAt < length) {
            if (raw.size() - f.size < (size_t{1} << 20)) raw.resize(std::max(raw.size() * 2, size_t{4} << 20));
            const ssize_t n = ::recv(f.fd, raw.data() + f.size, raw.size() - f.size, 0);
            if (n <= 0) {
                keep = false;
                break;
            }
            f.size += static_cast<size_t>(n);
            if (bodyAt == 0) {
                const std::string_view seen(raw.data(), f.size);
                const size_t at = seen.find("\r\n\r\n");
                if (at == std::string_view::npos) continue;
                bodyAt = at + 4;
                const std::string_view head = seen.substr(0, at);
                const std::string_view declared = headerValue(head, "content-length");
                if (!declared.empty()) length = std::stoull(std::string(declared));
                if (headerValue(head, "connection") == "close") keep = false;
                if (f.size > bodyAt) f.firstSeconds = std::chrono::duration<double>(Clock::now() - start).count();
            } else if (f.firstSeconds == 0) {
                f.firstSeconds = std::chrono::duration<double>(Clock::now() - start).count();
            }
        }
        f.lastSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (bodyAt != 0 && (length == SIZE_MAX || f.size - bodyAt == length) &&
            std::string_view(raw.data(), f.size).starts_with("HTTP/1.1 200")) {
            f.bodyAt = bodyAt;
            f.ok = true;
        }
    } else {
        keep = false;
    }
    if (!keep) {
        ::close(f.fd);
        f.fd = -1;
    }
}

// The floor of serving: the same number of bytes written from memory as a
// bare HTTP answer over a fresh loopback connection, received by the same
// client. Returns the seconds to its last byte, or -1.
double loopbackCopySeconds(const std::vector<char>& payload, Fetched& f) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0) ::close(listener);
        return -1;
    }
    std::thread sender([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<size_t>(n));
        }
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                 std::to_string(payload.size()) + "\r\nConnection: close\r\n\r\n";
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        for (size_t at = 0; at < payload.size();) {
            const ssize_t n = ::send(fd, payload.data() + at, payload.size() - at, MSG_NOSIGNAL);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        ::close(fd);
    });
    const auto start = Clock::now();
    fetch(ntohs(address.sin_port), "/", start, false, f);
    sender.join();
    ::close(listener);
    return f.ok && f.size - f.bodyAt == payload.size() ? f.lastSeconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace Tamber;
    uint64_t points = 20000000;
    std::vector<uint32_t> budgets = {100000, 1000000, 5000000};
    int repeat = 7;
    uint32_t fixedParts = 0;  // 0: as many as the page would ask for
    bool kept = false;        // new connections for every request, or kept ones
    std::filesystem::path dir = std::filesystem::temp_directory_path();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--points")
            points = std::stoull(value);
        else if (option == "--repeat")
            repeat = std::max(1, std::stoi(value));
        else if (option == "--connections")
            kept = value == "kept";
        else if (option == "--parts")
            fixedParts = static_cast<uint32_t>(std::stoul(value));
        else if (option == "--dir")
            dir = value;
        else if (option == "--budgets") {
            budgets.clear();
            for (size_t from = 0; from <= value.size();) {
                const size_t comma = std::min(value.find(',', from), value.size());
                budgets.push_back(static_cast<uint32_t>(std::stoul(value.substr(from, comma - from))));
                from = comma + 1;
            }
        } else {
            std::fprintf(stderr,
                         "usage: serve_bench [--points N] [--budgets a,b,c] [--repeat R] [--parts P] [--connections "
                         "new|kept] [--dir D]\n");
            return 2;
        }
    }

    setModulePath(Norvik::Testing::modulePath());
    EngineSessionScope session;
    const std::filesystem::path pcg = dir / ("serve-bench-" + std::to_string(points) + ".pcg");
    if (!std::filesystem::exists(pcg)) {
        const std::filesystem::path las = dir / ("serve-bench-" + std::to_string(points) + ".las");
        runSynth(las.string(), points, 11);
        runImport({.sources = {las.string()}, .destination = pcg.string(), .synchronous = true});
        std::filesystem::remove(las);
    }

    ServeOptions options;
    options.files = {pcg.string()};
    options.port = 0;
    options.maxBudget = *std::max_element(budgets.begin(), budgets.end());
    ViewServer server(options);
    const int port = server.start();
    const FileDescription& d = server.files()[0]->description();
    // The whole scan in view, so that every budget binds.
    const double aspect = 1.5;
    const Camera camera = overviewCamera(d.extents, aspect, 50);
    char base[1024];
    std::snprintf(base, sizeof base, "/api/points?file=0&eye=%s&target=%s&up=%s&fov=50&aspect=%g&near=%.6f&far=%.6f",
                  list(camera.eye).c_str(), list(camera.target).c_str(), list(camera.up).c_str(), aspect,
                  camera.nearDistance, camera.farDistance);

    std::printf("serving %s (%llu points) on loopback, median of %d requests per budget, warm page cache, %s\n\n",
                pcg.filename().c_str(), static_cast<unsigned long long>(d.pointCount), repeat,
                kept ? "connections kept from request to request" : "a new connection for every request");
    std::printf(
        "| budget | points | parts | answer MB | engine read ms | first byte ms | last byte ms | serving adds | plain "
        "read of the records ms | loopback copy ms | floor: read + copy adds |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    std::vector<char> payload;
    Fetched copied;
    std::vector<Fetched> fetched(kMaxParts);
    DecodedAnswer answer;
    std::vector<uint8_t> scratch;
    uint64_t view = 0;
    for (const uint32_t budget : budgets) {
        const uint32_t parts = std::clamp(fixedParts ? fixedParts : server.partsFor(budget), 1u, kMaxParts);
        std::vector<double> first, last, engine, plain, copy;
        uint32_t delivered = 0;
        size_t bytes = 0;
        for (int r = 0; r <= repeat; ++r) {  // the first round warms the cache and is not counted
            const std::string path = std::string(base) + "&budget=" + std::to_string(budget) +
                                     "&client=bench&view=" + std::to_string(++view) +
                                     "&parts=" + std::to_string(parts) + "&part=";
            const auto start = Clock::now();
            std::vector<std::thread> others;
            for (uint32_t p = 1; p < parts; ++p) {
                others.emplace_back([&, p] { fetch(port, path + std::to_string(p), start, kept, fetched[p]); });
            }
            fetch(port, path + "0", start, kept, fetched[0]);
            for (std::thread& t : others) t.join();
            double firstSeconds = 1e9, lastSeconds = 0;
            delivered = 0;
            bytes = 0;
            for (uint32_t p = 0; p < parts; ++p) {
                const Fetched& f = fetched[p];
                if (!f.ok || !decodeAnswer(reinterpret_cast<const unsigned char*>(f.raw.data() + f.bodyAt),
                                           f.size - f.bodyAt, answer)) {
                    std::fprintf(stderr, "serve_bench: the request for budget %u (part %u) failed\n", budget, p);
                    return 1;
                }
                firstSeconds = std::min(firstSeconds, f.firstSeconds);
                lastSeconds = std::max(lastSeconds, f.lastSeconds);
                delivered += static_cast<uint32_t>(answer.all.size());
                bytes += f.size - f.bodyAt;
            }
            if (delivered != answer.points) {
                std::fprintf(stderr, "serve_bench: the parts hold %u of %u points\n", delivered, answer.points);
                return 1;
            }
            // The same number of record bytes, read plainly from the file's start.
            const auto plainStart = Clock::now();
            scratch.resize(uint64_t{answer.points} * 20);
            Bench::readPrefix(pcg, scratch.size(), scratch);
            const double plainSeconds = std::chrono::duration<double>(Clock::now() - plainStart).count();
            // The answer's bytes plainly over loopback (one connection, like one part).
            payload.resize(bytes, 1);
            const double copySeconds = loopbackCopySeconds(payload, copied);
            if (copySeconds < 0) {
                std::fprintf(stderr, "serve_bench: the plain loopback copy failed\n");
                return 1;
            }
            if (r == 0) continue;
            copy.push_back(copySeconds);
            first.push_back(firstSeconds);
            last.push_back(lastSeconds);
            engine.push_back(answer.readSeconds);
            plain.push_back(plainSeconds);
        }
        const double e = median(engine), l = median(last), c = median(copy);
        std::printf("| %u | %u | %u | %.1f | %.1f | %.1f | %.1f | %+.0f %% | %.1f | %.1f | %+.0f %% |\n", budget,
                    delivered, parts, bytes / 1e6, e * 1000, median(first) * 1000, l * 1000, (l - e) / e * 100,
                    median(plain) * 1000, c * 1000, c / e * 100);
    }
    server.stop();
    return 0;
}
