// ServedCollection: the overview and the parts a view needs, read as one answer.
#include "tools/serve/served_collection.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/tamber/command_error.h"
#include "tools/tamber/progress_bar.h"

namespace Tamber {

namespace {

// What a part's file looks like on disk now, to tell whether it changed
// since it was last judged.
std::string lookText(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "absent " + std::to_string(errno);
    return std::to_string(st.st_dev) + ' ' + std::to_string(st.st_ino) + ' ' + std::to_string(st.st_size) + ' ' +
           std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec);
}

// The records of `from` after those of `into`, moved from `from`'s
// translation to `into`'s.
void appendShifted(RecordBuffer& into, const RecordBuffer& from, const Vec3& shift) {
    const uint32_t at = into.count();
    into.makeRoom(at + from.count());
    into.resize(at + from.count());
    const double d[3] = {shift.x, shift.y, shift.z};
    for (uint32_t i = 0; i < from.count(); ++i) {
        unsigned char* r = into.record(at + i);
        std::memcpy(r, from.record(i), RecordBuffer::kRecordSize);
        for (int k = 0; k < 3; ++k) {
            float v;
            std::memcpy(&v, r + 4 * k, 4);
            v = static_cast<float>(static_cast<double>(v) + d[k]);
            std::memcpy(r + 4 * k, &v, 4);
        }
    }
}

}  // namespace

ServedCollection::ServedCollection(const std::string& path, ServeLog log, PartLimits limits)
    : path_(path), log_(std::move(log)), limits_(limits), collection_(readCollection(path)) {
    limits_.mostParts = std::max<size_t>(limits_.mostParts, 1);
    overview_ = std::make_unique<ServedFile>(collection_.overviewPath(), log_);
    const FileDescription overview = overview_->description();
    description_ = overview;
    description_.extents = collection_.bounds;
    description_.pointCount = collection_.points;
    description_.attributes.clear();
    for (const CollectionPart& part : collection_.parts) {
        for (const std::string& a : part.attributes) {
            if (std::find(description_.attributes.begin(), description_.attributes.end(), a) ==
                description_.attributes.end())
                description_.attributes.push_back(a);
        }
    }
    everOpened_.assign(collection_.parts.size(), false);
    // What a look tells without reading: a part that is gone or of another
    // size is named now; the rest are checked in full when first opened.
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < collection_.parts.size(); ++i) {
        const std::string file = collection_.partPath(i);
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) {
            judged(i, "is missing", lookText(file));
        } else if (static_cast<uint64_t>(st.st_size) != collection_.parts[i].bytes) {
            judged(i, "has changed since the collection was made (collect it again)", lookText(file));
        }
    }
    checker_ = std::thread([this] {
        try {
            for (size_t i = 0; i < collection_.parts.size() && !stopping_.load(); ++i) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (problems_.count(i)) continue;
                }
                const std::string seen = lookText(collection_.partPath(i));
                const std::string why = checkCollectionPart(collection_, i);
                if (why.empty()) continue;
                std::lock_guard<std::mutex> lock(mutex_);
                judged(i, why, seen);
            }
        } catch (...) {
            // Out of memory: the parts left are checked when they are opened.
        }
    });
}

ServedCollection::~ServedCollection() {
    stopping_.store(true);
    if (checker_.joinable()) checker_.join();
}

void ServedCollection::waitForChecks() {
    if (checker_.joinable()) checker_.join();
}

FileDescription ServedCollection::description() const { return description_; }

std::string ServedCollection::name(size_t i) const {
    return "part " + std::to_string(i) + " (" + collection_.parts[i].file + ")";
}

void ServedCollection::judged(size_t i, const std::string& why, const std::string& seen) {
    const auto known = problems_.find(i);
    const bool told = known != problems_.end() && known->second.why == why;
    problems_[i] = {why, seen};
    if (!told && log_) log_(path_ + ": " + name(i) + " " + why + "; the overview stands in for it");
}

std::vector<size_t> ServedCollection::partsOpened() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
}

std::vector<std::string> ServedCollection::problems() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [i, problem] : problems_) out.push_back(name(i) + " " + problem.why);
    return out;
}

std::shared_ptr<ServedFile> ServedCollection::acquire(size_t i, std::string& why) {
    const std::string file = collection_.partPath(i);
    const auto find = [&] {
        return std::find_if(open_.begin(), open_.end(), [i](const auto& entry) { return entry.first == i; });
    };
    std::shared_ptr<ServedFile> cached;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (const auto at = find(); at != open_.end()) cached = at->second;
    }
    // Looked at without the lock: other requests need not wait for it.
    if (cached) {
        const bool changed = cached->changedOnDisk();
        std::lock_guard<std::mutex> lock(mutex_);
        const auto at = find();
        if (!changed) {
            if (at != open_.end() && at->second == cached) open_.splice(open_.begin(), open_, at);
            return cached;
        }
        // Not the file collected any more: closed, and judged again below.
        if (at != open_.end() && at->second == cached) open_.erase(at);
    }
    const std::string seen = lookText(file);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (const auto known = problems_.find(i); known != problems_.end() && known->second.seen == seen) {
            why = known->second.why;
            return nullptr;
        }
        // Room first, so that no more than the bound are open at once (but
        // for parts another request is still reading, or opening now).
        while (open_.size() >= limits_.mostParts) open_.pop_back();
    }
    // The fingerprint and the open, without the lock.
    why = checkCollectionPart(collection_, i);
    std::shared_ptr<ServedFile> part;
    if (why.empty()) {
        try {
            auto live = live_;
            part = std::shared_ptr<ServedFile>(new ServedFile(file, log_), [live](ServedFile* f) {
                delete f;
                live->fetch_sub(1);
            });
            live_->fetch_add(1);
        } catch (const CommandError& e) {
            why = std::string("does not open (") + e.what() + ")";
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!part) {
        judged(i, why, seen);
        return nullptr;
    }
    if (const auto at = find(); at != open_.end()) {
        // Another request opened it meanwhile: that one is kept, this one goes.
        open_.splice(open_.begin(), open_, at);
        return open_.front().second;
    }
    mostLive_->store(std::max(mostLive_->load(), live_->load()));
    if (problems_.erase(i) && log_) log_(path_ + ": " + name(i) + " is as collected again");
    if (!everOpened_[i]) {
        everOpened_[i] = true;
        opened_.push_back(i);
    }
    open_.emplace_front(i, part);
    while (open_.size() > limits_.mostParts) open_.pop_back();
    return part;
}

ServedRead ServedCollection::read(const ViewQuery& query, uint32_t largestBlock, RecordPool& pool,
                                  const std::function<bool()>& stillWanted) {
    const std::vector<PartInView> inView = partsInView(collection_, query.camera, query.aspect, query.clip);
    // The parts to read in detail, of those that are as collected.
    std::vector<size_t> read;
    std::vector<std::shared_ptr<ServedFile>> files;
    std::vector<std::string> standIns;
    for (const size_t i : partsToRead(inView, limits_)) {
        std::string why;
        std::shared_ptr<ServedFile> part = acquire(i, why);
        if (!part) {
            standIns.push_back(name(i) + " " + why);
            continue;
        }
        read.push_back(i);
        files.push_back(std::move(part));
    }
    const BudgetShares shares = shareBudget(collection_, inView, read, query.budget);

    ViewQuery one = query;
    double seconds = 0;
    std::vector<std::pair<RecordBuffer, Vec3>> pieces;
    const auto giveBack = [&] {
        for (auto& piece : pieces) pool.give(std::move(piece.first));
    };
    // The overview answers even a view that reaches no part's box: its own
    // cells say what it holds there.
    // What a read leaves of its share (its view holds fewer points) goes
    // to the next: the parts smallest on screen, likely at the edge of the
    // view, are read first, the largest last.
    uint32_t unused = 0;
    const auto readOne = [&](ServedFile& file, uint32_t share) -> std::optional<ServedRead> {
        one.budget = share + unused;
        unused = one.budget;
        if (one.budget == 0) return std::nullopt;
        ServedRecords r = file.readRecords(one, pool, stillWanted);
        if (!r.records) return ServedRead{std::nullopt, r.status, r.error, r.retry, ""};
        seconds += r.seconds;
        unused -= std::min(unused, r.records->count());
        pieces.emplace_back(std::move(*r.records), r.translation);
        return std::nullopt;
    };
    if (std::optional<ServedRead> failed = readOne(*overview_, inView.empty() ? query.budget : shares.overview)) {
        giveBack();
        return std::move(*failed);
    }
    size_t readInDetail = 0;
    for (size_t k = read.size(); k-- > 0;) {
        const size_t before = pieces.size();
        if (std::optional<ServedRead> failed = readOne(*files[k], shares.parts[k])) {
            if (failed->status == 409 && failed->retry) {
                // Changed under the server since it was opened: named, and
                // judged again by the next view that needs it.
                standIns.push_back(name(read[k]) + " has changed since it was opened");
                std::lock_guard<std::mutex> lock(mutex_);
                judged(read[k], "has changed since the collection was made (collect it again)",
                       lookText(collection_.partPath(read[k])));
                continue;
            }
            giveBack();
            return std::move(*failed);
        }
        readInDetail += pieces.size() - before;
    }
    files.clear();

    // Positions relative to the overview's translation, the entry's own.
    const Vec3 origin = pieces.size() == 1 ? pieces.front().second : overview_->description().translation;
    RecordBuffer merged;
    if (pieces.size() == 1) {
        merged = std::move(pieces.front().first);
        pieces.clear();
    } else {
        uint64_t total = 0;
        for (const auto& piece : pieces) total += piece.first.count();
        merged = pool.take(static_cast<uint32_t>(total));  // at most the budget, a 32-bit count
        for (const auto& [records, translation] : pieces) appendShifted(merged, records, translation - origin);
        giveBack();
    }

    std::string note = std::to_string(readInDetail) + " of " + std::to_string(collection_.parts.size()) +
                       " parts in detail (" + std::to_string(inView.size()) + " in view, " +
                       std::to_string(openParts()) + " open, at most " + std::to_string(limits_.mostParts) + ")";
    if (!standIns.empty()) {
        note += "; the overview stands in for ";
        for (size_t k = 0; k < standIns.size(); ++k) note += (k ? "; " : "") + standIns[k];
    }
    const uint32_t perBlock = PointAnswer::blockPointsFor(merged.count(), largestBlock);
    return {PointAnswer(std::move(merged), origin, seconds, query.view, perBlock), 200, "", false, note};
}

}  // namespace Tamber
