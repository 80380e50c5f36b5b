// The HTTP server of `tamber serve`: the viewer page, a description of the
// files, and the points of one file for one camera under a point budget.
//
// The URL space is fixed: "/" and the page's few assets (compiled into the
// program), /api/files and /api/points. No URL names a file on disk; the
// files are the ones given at start, addressed by their index. Requests are
// bounded: connections and the requests they send (see connection_hub.h),
// a fixed set of worker threads that only ever answer requests that have
// arrived whole, a budget limit per request, a limit on the points of all
// requests in flight, stale views dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/serve/connection_hub.h"
#include "tools/serve/encoder_pool.h"
#include "tools/serve/host_check.h"
#include "tools/serve/request_gate.h"
#include "tools/serve/served_collection.h"
#include "tools/serve/served_file.h"
#include "tools/serve/served_systems.h"
#include "tools/serve/shared_reads.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace Tamber {

class RoutedServer;

struct ServeOptions {
    std::vector<std::string> files;
    std::string bind = "127.0.0.1";
    int port = 8080;           // 0: any free port
    bool allowRemote = false;  // needed to bind an address other than loopback
    // Names a request's Host header may give besides localhost and the
    // address it arrived on (see host_check.h).
    std::vector<std::string> allowedHosts;
    bool allowMixedCrs = false;     // files of different coordinate systems served together
    uint32_t budget = 2000000;      // the page's starting budget
    uint32_t maxBudget = 10000000;  // the most one request may ask for
    uint64_t pointsInFlight = 0;    // 0: twice maxBudget
    uint32_t blockPoints = 65536;   // the most points in a block of an answer
    unsigned encoders = 4;          // threads encoding blocks, shared by all requests
    // The page asks for an answer in one part per partPoints of its budget,
    // at most maxParts (and fewer when it asks for several files at once).
    // One by default: Chromium takes an answer over several connections no
    // faster than over one (its network process, not loopback, is the
    // bound there), while a client reading sockets directly takes it about
    // twice as fast in 3-4 parts.
    uint32_t partPoints = 500000;
    uint32_t maxParts = 1;
    // How long the read of an answer in parts is kept for parts that have
    // not come, when nothing tells that they never will.
    std::chrono::milliseconds partWait{3000};
    // How long a file changed under the server must stay the same before it
    // is opened again (see served_file.h).
    std::chrono::milliseconds settle{2000};
    // Where failed reads and changed files are told (null: the standard error).
    ServeLog log;
    // Classes every answer keeps (--classes, --exclude-classes); a page's
    // request narrows them further.
    ClassFilter classes;
    // Workers, the bounds of a request and a connection, timeouts.
    ConnectionLimits limits;
    // Of a collection: the parts open at once (and read for one view), and
    // how large on screen a part must be to be read in detail.
    PartLimits parts;
};

class ViewServer {
public:
    // Opens every file (throws CommandError naming the one that fails) and
    // checks the address; listens only once start() is called.
    explicit ViewServer(const ServeOptions& options);
    ~ViewServer();
    ViewServer(const ViewServer&) = delete;
    ViewServer& operator=(const ViewServer&) = delete;

    // Binds and serves on a thread of its own; throws CommandError when the
    // address cannot be bound. Returns the port (the chosen one for port 0).
    int start();
    void stop();
    int port() const { return port_; }
    // The files and collections, in the order given.
    const std::vector<std::unique_ptr<ServedSource>>& files() const { return files_; }
    // The parts in which the page asks for `budget` points of one file when
    // it asks for `requests` files at once (a browser keeps about six
    // connections to a server).
    uint32_t partsFor(uint32_t budget, uint32_t requests = 1) const;

    // Connections open now (for tests).
    size_t openConnections() const { return hub_->connections(); }
    // Answers read from the engine so far (stale and refused requests are not counted).
    uint64_t readsMade() const;

private:
    void addRoutes();
    // The checks every request passes before its route (method, Host, the
    // ranges of the page's files); true when they answered it.
    bool refuseBeforeRouting(const httplib::Request& req, httplib::Response& res);
    // /api/files: the files, their extents and systems, and the budgets.
    void answerFileList(httplib::Response& res) const;
    // /api/points: a view's points, whole or in parts, streamed as encoded.
    void answerPoints(const httplib::Request& req, httplib::Response& res);

    ServeOptions options_;
    std::vector<std::unique_ptr<ServedSource>> files_;
    std::vector<ServedSystem> systems_;  // of each file, for the page
    EncoderPool encoders_;               // before http_: the answers being sent use it until the server is gone
    std::unique_ptr<RoutedServer> http_;
    std::unique_ptr<ConnectionHub> hub_;  // after http_: its workers answer through it
    int port_ = 0;
    ViewSequence sequence_;
    PointAdmission admission_;
    RecordPool pool_;
    SharedReads sharedReads_;
    HostCheck hostCheck_;
    std::atomic<uint64_t> reads_{0};
};

}  // namespace Tamber
