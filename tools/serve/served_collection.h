// A collection (collection.json) served as one entry of the page: the
// overview is open from the start and answers every view; the parts a view
// needs in detail (collection_view.h) are opened when a view first needs
// them and kept open for the views after it, at most a bounded number at
// once, the least recently used closed first. One answer holds the
// overview's points and the parts', all relative to the overview's
// translation, the budget shared over them by points.
//
// A part is trusted only as collected: before it is opened its fingerprint
// is checked against collection.json, and an open part whose file changes
// is closed. A part that is missing, changed or does not open is not read;
// the overview stands in for it, and the part is named: in the answer's note
// (which the page shows), in the server's log (once), and in the listing.
// Parts whose file is absent or of another size are named from the start;
// the others are checked in full by a thread of their own meanwhile, so a
// part changed in place is named before any view needs it.
#pragma once

#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/serve/served_file.h"
#include "tools/tamber/collection.h"
#include "tools/tamber/collection_view.h"

namespace Tamber {

class ServedCollection final : public ServedSource {
public:
    // Opens the overview; throws CommandError when collection.json cannot be
    // read or the overview does not open.
    ServedCollection(const std::string& path, ServeLog log, PartLimits limits);
    ~ServedCollection() override;

    const std::string& path() const override { return path_; }
    // The whole collection's points and bounds, the overview's translation,
    // every attribute any part has.
    FileDescription description() const override;
    ServedRead read(const ViewQuery& query, uint32_t largestBlock, RecordPool& pool,
                    const std::function<bool()>& stillWanted) override;

    const Collection& collection() const { return collection_; }
    const std::string& overviewPath() const { return overview_->path(); }
    const PartLimits& limits() const { return limits_; }
    // Parts open now, and the most that were open at once.
    size_t openParts() const { return live_->load(); }
    size_t mostOpenParts() const { return *mostLive_; }
    // Every part opened so far, once each, in the order first opened.
    std::vector<size_t> partsOpened() const;
    // The parts known to be missing or changed, each with why ("part 3
    // (part-003.pcg) is missing").
    std::vector<std::string> problems() const;
    // Waits until every part has been checked once (for tests).
    void waitForChecks();

private:
    struct Problem {
        std::string why;
        std::string seen;  // the file's look when it was judged; judged again when it changes
    };

    // Part `i` open and as collected, or null with `why` set.
    std::shared_ptr<ServedFile> acquire(size_t i, std::string& why);
    // With mutex_ held.
    void judged(size_t i, const std::string& why, const std::string& seen);
    std::string name(size_t i) const;

    std::string path_;
    ServeLog log_;
    PartLimits limits_;
    Collection collection_;
    std::unique_ptr<ServedFile> overview_;
    FileDescription description_;

    // The open parts, the problems, the opened list; not held while a part
    // is opened, checked or read.
    mutable std::mutex mutex_;
    std::list<std::pair<size_t, std::shared_ptr<ServedFile>>> open_;  // the most recently used first
    std::map<size_t, Problem> problems_;
    std::vector<size_t> opened_;
    std::vector<bool> everOpened_;
    // Open part files, whether held by the list or still by a read; shared
    // with each part's deleter.
    std::shared_ptr<std::atomic<size_t>> live_ = std::make_shared<std::atomic<size_t>>(0);
    std::shared_ptr<std::atomic<size_t>> mostLive_ = std::make_shared<std::atomic<size_t>>(0);

    std::atomic<bool> stopping_{false};
    std::thread checker_;  // every part's fingerprint against collection.json, once
};

}  // namespace Tamber
