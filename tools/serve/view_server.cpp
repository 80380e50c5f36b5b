// ViewServer: routes, limits and the streamed points answer.
#include "tools/serve/view_server.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <new>
#include <nlohmann/json.hpp>
#include <string_view>

#include "tools/serve/block_pipeline.h"
#include "tools/serve/byte_ranges.h"
#include "tools/serve/web_assets.h"
#include "tools/tamber/command_error.h"

namespace Tamber {

// The library's routing and answering, handed one request at a time by the
// ConnectionHub, which owns the sockets.
class RoutedServer final : public httplib::Server {
public:
    bool serve(httplib::Stream& stream, bool last, bool& close) {
        return process_request(stream, last, close, nullptr);
    }
    // The library takes its own listening socket being gone for the server
    // stopping, and then ends every answer it streams: it is given the
    // hub's for as long as the hub serves. (It never closes it: the library
    // closes only the sockets of its own listen.)
    void serving(int listener) { svr_sock_ = listener < 0 ? INVALID_SOCKET : listener; }
};

namespace {

// One part of an answer (the whole answer is part 0 of 1) on its way out.
// A part that ends before its last byte (the page closed its connection, or
// it went stale) lets the read of its answer go: the page gives up on all the
// parts of an answer together, so the ones that have not come never will.
struct Sending {
    Sending(std::shared_ptr<SharedAnswer> a, EncoderPool& encoders, uint32_t part, uint32_t parts, SharedReads* reads)
        : shared(std::move(a)),
          header(shared->answer.partHeader(part, parts)),
          // As many blocks ahead as there are encoders, and one more to cover the handoffs.
          blocks(std::make_unique<BlockPipeline>(shared->answer, encoders, encoders.threads() + 1, part, parts)),
          length(shared->answer.partSize(part, parts)),
          reads(parts > 1 ? reads : nullptr) {}
    ~Sending() {
        blocks.reset();  // the encoders read the records: they stop before the records can go back
        if (reads && sent < length) reads->abandon(shared);
    }
    Sending(const Sending&) = delete;
    Sending& operator=(const Sending&) = delete;
    std::shared_ptr<SharedAnswer> shared;
    std::array<unsigned char, kAnswerHeaderSize> header;
    std::unique_ptr<BlockPipeline> blocks;
    std::string client;
    uint64_t view = 0;
    uint32_t next = 0;  // 0: the header is next; k > 0: block k - 1 of the pipeline
    uint64_t sent = 0;
    uint64_t length;
    SharedReads* reads;  // the reads shared by parts; null for a whole answer
};

// What names one read among the parts of answers: every parameter but the part.
std::string readKey(const httplib::Params& params) {
    std::string key;
    for (const auto& [name, value] : params) {
        if (name != "part") key += name + '=' + value + '&';
    }
    return key;
}

// Text as a header value: every byte but letters, digits and a few marks
// percent-encoded (the page decodes it), so no name in it can end the line.
std::string percentEncoded(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::string_view(" -_.,;:()").find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// A log line as a terminal may show it: names from a collection or a request
// can hold control characters (an escape sequence, a line end), written \xNN.
std::string terminalSafe(const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void fail(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// Record buffers kept between requests (a 5M-point budget takes 100 MB).
constexpr size_t kKeptBufferBytes = size_t{256} << 20;

// What escaped a handler, as an answer.
void answerFailure(const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        fail(res, 503, "out of memory for this request");
    } catch (const std::exception& e) {
        fail(res, 500, std::string("internal error: ") + e.what());
    } catch (...) {
        fail(res, 500, "internal error");
    }
}

// A file of the page.
void answerAsset(const httplib::Request& req, httplib::Response& res) {
    const WebAsset* asset = findWebAsset(req.path);
    if (!asset) return fail(res, 404, "not found");
    res.set_header("Cache-Control", "no-cache");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; img-src 'self' data: blob:; style-src 'self'; object-src 'none'");
    // Through a provider of known length: the library compresses a plain
    // body for a browser that accepts it, and Brotli at its default
    // level took over 2 s for three.js on every load of the page.
    res.set_content_provider(asset->size, asset->type, [asset](size_t offset, size_t length, httplib::DataSink& sink) {
        if (offset >= asset->size) return false;
        length = std::min(length, asset->size - offset);
        return sink.write(reinterpret_cast<const char*>(asset->data) + offset, length);
    });
}

}  // namespace

ViewServer::ViewServer(const ServeOptions& options)
    : options_(options),
      encoders_(options.encoders),
      admission_(options.pointsInFlight ? options.pointsInFlight : uint64_t{2} * options.maxBudget),
      pool_(kKeptBufferBytes),
      sharedReads_(options.partWait),
      hostCheck_(options.allowedHosts) {
    if (options_.bind == "localhost") options_.bind = "127.0.0.1";
    if (!isLoopbackAddress(options_.bind) && !options_.allowRemote) {
        throw CommandError("refusing to listen on " + options_.bind +
                               ": not a loopback address; add --allow-remote to serve other machines",
                           kExitUsage);
    }
    if (options_.files.empty()) throw CommandError("no PCG file to serve", kExitUsage);
    if (options_.budget > options_.maxBudget) options_.budget = options_.maxBudget;
    // A collection's system is its overview's (its parts share one).
    std::vector<std::string> systemFiles;
    for (const std::string& path : options_.files)
        systemFiles.push_back(isCollectionPath(path) ? readCollection(path).overviewPath() : path);
    systems_ = checkServedSystems(systemFiles, options_.allowMixedCrs, stderr);
    if (!options_.log)
        options_.log = [](const std::string& line) {
            std::fprintf(stderr, "tamber serve: %s\n", terminalSafe(line).c_str());
        };
    for (const std::string& path : options_.files) {
        if (isCollectionPath(path))
            files_.push_back(std::make_unique<ServedCollection>(path, options_.log, options_.parts));
        else
            files_.push_back(std::make_unique<ServedFile>(path, options_.log, options_.settle));
    }
    http_ = std::make_unique<RoutedServer>();
    const ConnectionLimits& limits = options_.limits;
    // What the library says in its Keep-Alive header; the hub keeps to it.
    http_->set_keep_alive_max_count(limits.requestsPerConnection);
    http_->set_keep_alive_timeout(std::max<time_t>(1, limits.idleTime.count() / 1000));
    http_->set_payload_max_length(limits.request.bodyBytes);
    addRoutes();
    hub_ = std::make_unique<ConnectionHub>(
        limits, [this](httplib::Stream& stream, bool last, bool& close) { return http_->serve(stream, last, close); });
}

ViewServer::~ViewServer() { stop(); }

uint32_t ViewServer::partsFor(uint32_t budget, uint32_t requests) const {
    const uint32_t wanted = budget / std::max(options_.partPoints, 1u) + 1;
    const uint32_t connections = 6 / std::max(requests, 1u);
    return std::max(1u, std::min({wanted, options_.maxParts, connections, kMaxParts}));
}

uint64_t ViewServer::readsMade() const { return reads_.load(); }

int ViewServer::start() {
    port_ = hub_->listen(options_.bind, options_.port);
    if (port_ <= 0) {
        throw CommandError("cannot listen on " + options_.bind + " port " + std::to_string(options_.port) +
                           " (in use, or not an address of this machine)");
    }
    http_->serving(hub_->listener());
    hub_->start();
    return port_;
}

void ViewServer::stop() {
    if (http_) http_->serving(-1);
    if (hub_) hub_->stop();
}

bool ViewServer::refuseBeforeRouting(const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET" && req.method != "HEAD") {
        fail(res, 405, "only GET is served");
        return true;
    }
    if (req.get_header_value_count("Host") != 1) {
        fail(res, 400, "a request names its host in one Host header");
        return true;
    }
    if (!hostCheck_.accepts(req.get_header_value("Host"), req.local_addr)) {
        fail(res, 403,
             "this server answers requests addressed to localhost, to the address they arrived on, or to a "
             "name given with --allowed-host");
        return true;
    }
    // The library's own request, handed here as const: its ranges are
    // the page's files' alone, and only those that can be served.
    httplib::Ranges& ranges = const_cast<httplib::Request&>(req).ranges;
    const WebAsset* asset = findWebAsset(req.path);
    if (!asset) ranges.clear();
    if (asset && !keepSatisfiableRanges(ranges, asset->size)) {
        fail(res, 416, "the range asked for lies outside the file");
        res.set_header("Content-Range", "bytes */" + std::to_string(asset->size));
        return true;
    }
    return false;
}

void ViewServer::answerFileList(httplib::Response& res) const {
    nlohmann::json files = nlohmann::json::array();
    for (size_t i = 0; i < files_.size(); ++i) {
        const FileDescription& d = files_[i]->description();
        files.push_back({{"index", i},
                         {"name", std::filesystem::path(files_[i]->path()).filename().string()},
                         {"points", d.pointCount},
                         {"min", {d.extents.min.x, d.extents.min.y, d.extents.min.z}},
                         {"max", {d.extents.max.x, d.extents.max.y, d.extents.max.z}},
                         {"translation", {d.translation.x, d.translation.y, d.translation.z}},
                         {"attributes", d.attributes},
                         {"crs", systems_[i].name},
                         {"unit", systems_[i].unit}});
        if (const auto* c = dynamic_cast<const ServedCollection*>(files_[i].get())) {
            files.back()["collection"] = {{"parts", c->collection().parts.size()},
                                          {"overview", c->collection().overview},
                                          {"overviewPoints", c->collection().overviewPoints},
                                          {"open", c->openParts()},
                                          {"mostOpen", c->limits().mostParts},
                                          {"problems", c->problems()}};
        }
    }
    const nlohmann::json body = {{"files", files},
                                 {"budget", options_.budget},
                                 {"maxBudget", options_.maxBudget},
                                 {"partPoints", options_.partPoints},
                                 {"maxParts", std::min(options_.maxParts, kMaxParts)},
                                 {"classFilter", options_.classes.active() ? options_.classes.describe() : ""},
                                 {"format", kAnswerFormat}};
    res.set_header("Cache-Control", "no-store");
    res.set_content(body.dump(), "application/json");
}

void ViewServer::answerPoints(const httplib::Request& req, httplib::Response& res) {
    ViewQuery query;
    try {
        query = parseViewQuery(QueryParameters(req.params.begin(), req.params.end()), files_.size(),
                               options_.maxBudget);
    } catch (const RequestError& e) {
        return fail(res, e.status(), e.what());
    }
    query.classes.narrow(options_.classes);
    // A HEAD (GET and HEAD share this handler) answers the status and
    // headers its GET would get and changes nothing: its view does not
    // supersede the page's others, and it takes, starts and lets go no
    // read shared by parts.
    const bool head = req.method == "HEAD";
    if (!(head ? sequence_.current(query.client, query.view) : sequence_.arrive(query.client, query.view)))
        return fail(res, 409, "superseded by a newer view");
    if (!head) sharedReads_.arrived(query.client, query.view);
    const auto readOnce = [&]() -> ReadOutcome {
        auto ticket = std::make_shared<AdmissionTicket>(admission_, query.budget);
        if (!ticket->held()) return {nullptr, 503, "busy: too many points in flight, try again", 1};
        const std::string client = query.client;
        const uint64_t view = query.view;
        ServedRead read = files_[query.file]->read(query, options_.blockPoints, pool_,
                                                   [&] { return sequence_.current(client, view); });
        if (!read.answer) {
            const int settle = std::max(1, static_cast<int>((options_.settle.count() + 999) / 1000));
            return {nullptr, read.status, read.error, read.retry ? settle : 0};
        }
        reads_.fetch_add(1);
        return {std::make_shared<SharedAnswer>(std::move(*read.answer), pool_, std::move(ticket)), 200, "", 0,
                read.note};
    };
    // The parts of one answer share its read.
    ReadOutcome outcome;
    if (query.parts == 1)
        outcome = readOnce();
    else if (head)
        outcome = sharedReads_.peek(readKey(req.params), readOnce);
    else
        outcome = sharedReads_.take(readKey(req.params), query.parts, query.client, query.view, readOnce);
    if (!outcome.answer) {
        // Busy, or a file that changed and is waited for: worth asking again.
        if (outcome.retryAfter > 0) res.set_header("Retry-After", std::to_string(outcome.retryAfter));
        return fail(res, outcome.status, outcome.error);
    }
    res.set_header("Cache-Control", "no-store");
    if (!outcome.note.empty()) res.set_header("X-Tamber-Note", percentEncoded(outcome.note));
    if (head) {
        // The length only: the library sends no body for a HEAD, so nothing is encoded.
        res.set_content_provider(outcome.answer->answer.partSize(query.part, query.parts), "application/octet-stream",
                                 [](size_t, size_t, httplib::DataSink&) { return false; });
        return;
    }

    auto sending = std::make_shared<Sending>(outcome.answer, encoders_, query.part, query.parts, &sharedReads_);
    sending->client = query.client;
    sending->view = query.view;
    // The length is known before the first block is made: no chunk framing to copy through.
    res.set_content_provider(
        sending->length, "application/octet-stream", [this, sending](size_t offset, size_t, httplib::DataSink& sink) {
            Sending& s = *sending;
            if (offset != s.sent) return false;  // pieces go out in order, once (no ranges)
            if (s.next == 0) {
                s.next = 1;
                s.sent += kAnswerHeaderSize;
                return sink.write(reinterpret_cast<const char*>(s.header.data()), kAnswerHeaderSize);
            }
            // A view the page no longer wants stops between blocks.
            if (s.next > s.blocks->blocks() || !sequence_.current(s.client, s.view)) return false;
            const std::vector<unsigned char>& block = s.blocks->next();
            ++s.next;
            s.sent += block.size();
            return sink.write(reinterpret_cast<const char*>(block.data()), block.size());
        });
}

void ViewServer::addRoutes() {
    http_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        return refuseBeforeRouting(req, res) ? httplib::Server::HandlerResponse::Handled
                                             : httplib::Server::HandlerResponse::Unhandled;
    });
    http_->set_exception_handler(answerFailure);
    http_->Get("/api/files", [this](const httplib::Request&, httplib::Response& res) { answerFileList(res); });
    http_->Get("/api/points", [this](const httplib::Request& req, httplib::Response& res) { answerPoints(req, res); });
    http_->Get(".*", answerAsset);
}

}  // namespace Tamber
