// ServedFile: a frustum read per request, told against what the engine
// selected, of a file that is looked at before and after each read.
#include "tools/serve/served_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tools/tamber/class_filter.h"
#include "tools/tamber/command_error.h"
#include "tools/tamber/host_filter.h"
#include "tools/tamber/pcg_inspection.h"
#include "tools/tamber/progress_bar.h"

namespace Tamber {

namespace {

// A message that comes again within this time is counted, not repeated.
constexpr auto kRepeatWindow = std::chrono::seconds(10);

std::string whatChanged(const ServedFile::Identity& was, const ServedFile::Identity& now) {
    if (!now.exists) {
        return now.error == ENOENT ? "is gone (removed or renamed)"
                                   : std::string("cannot be looked at (") + std::strerror(now.error) + ")";
    }
    if (now.device != was.device || now.inode != was.inode) return "was replaced by another file";
    if (now.size != was.size) {
        return "changed size from " + formatCount(was.size) + " to " + formatCount(now.size) + " bytes";
    }
    return "was modified";
}

// The records of the classes `classes` keeps, thinned evenly to `budget`
// when there are more, moved to the front of the buffer in their order.
void keepClasses(RecordBuffer& buffer, const ClassFilter& classes, uint32_t budget) {
    std::vector<uint32_t> kept;
    for (uint32_t i = 0; i < buffer.count(); ++i) {
        if (classes.keeps(buffer.record(i)[18])) kept.push_back(i);
    }
    if (kept.size() > budget) {
        std::vector<uint32_t> thinned;
        for (uint32_t k : evenSample(static_cast<uint32_t>(kept.size()), budget)) thinned.push_back(kept[k]);
        kept.swap(thinned);
    }
    for (uint32_t to = 0; to < kept.size(); ++to) {
        if (kept[to] != to) std::memcpy(buffer.record(to), buffer.record(kept[to]), RecordBuffer::kRecordSize);
    }
    buffer.resize(static_cast<uint32_t>(kept.size()));
}

ServedRecords refused(const ServedRead& why) {
    ServedRecords out;
    out.status = why.status;
    out.error = why.error;
    out.retry = why.retry;
    return out;
}

}  // namespace

ServedFile::ServedFile(const std::string& path, ServeLog log, std::chrono::milliseconds settle)
    : path_(path), log_(std::move(log)), settle_(settle), file_(openDataFile(path)), opened_(look()) {
    description_ = describe(*file_);
    translation_ = description_.translation;
}

ServedFile::~ServedFile() = default;

FileDescription ServedFile::description() const {
    std::lock_guard<std::mutex> lock(descriptionMutex_);
    return description_;
}

bool ServedFile::changedOnDisk() {
    // A file being read now is looked at by that read, before and after.
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    return !change_.empty() || !(look() == opened_);
}

ServedFile::Identity ServedFile::look() const {
    Identity id;
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) {
        id.error = errno;
        return id;
    }
    id.exists = true;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.inode = static_cast<uint64_t>(st.st_ino);
    id.size = static_cast<uint64_t>(st.st_size);
    id.modifiedSeconds = st.st_mtim.tv_sec;
    id.modifiedNanoseconds = st.st_mtim.tv_nsec;
    return id;
}

void ServedFile::note(const std::string& line) {
    std::string out;
    {
        std::lock_guard<std::mutex> lock(logMutex_);
        const auto now = Clock::now();
        if (line == lastLine_ && now - lastLogged_ < kRepeatWindow) {
            ++repeats_;
            return;
        }
        if (repeats_ > 0) out = "(the message before came " + formatCount(repeats_) + " more times)\n";
        out += line;
        lastLine_ = line;
        lastLogged_ = now;
        repeats_ = 0;
    }
    if (log_) log_(out);
}

ServedRead ServedFile::changed(const Identity& now) {
    change_ = whatChanged(opened_, now) + " since it was opened";
    seen_ = now;
    seenSince_ = Clock::now();
    // Its old content is served no more: let it go (and the lock on it).
    file_.reset();
    selection_.reset();
    note(path_ + " " + change_ + ": its points are refused until it is opened again");
    return {std::nullopt, 409,
            path_ + " " + change_ + "; it is opened again once it has stayed the same for " +
                std::to_string((settle_.count() + 999) / 1000) + " s",
            true};
}

bool ServedFile::current(ServedRead& refusal) {
    const Identity now = look();
    if (change_.empty()) {
        if (now == opened_) return true;
        refusal = changed(now);
        return false;
    }
    const auto t = Clock::now();
    if (!(now == seen_)) {
        seen_ = now;
        seenSince_ = t;
    } else if (now.exists && t - seenSince_ >= settle_) {
        try {
            DataFilePtr reopened = openDataFile(path_);
            const FileDescription d = describe(*reopened);
            if (look() == now) {  // what was opened is what settled
                file_ = std::move(reopened);
                opened_ = now;
                translation_ = d.translation;
                change_.clear();
                {
                    std::lock_guard<std::mutex> lock(descriptionMutex_);
                    description_ = d;
                }
                note(path_ + " opened again: " + formatPoints(d.pointCount));
                return true;
            }
        } catch (const CommandError& e) {
            change_ = "changed since it was opened and does not open now (" + std::string(e.what()) + ")";
            note(path_ + " " + change_);
        }
        seen_ = look();
        seenSince_ = t;  // the next try after another settling time
    }
    refusal = {std::nullopt, 409,
               path_ + " " + change_ + "; it is opened again once it has stayed the same for " +
                   std::to_string((settle_.count() + 999) / 1000) + " s",
               true};
    return false;
}

ServedRead ServedFile::read(const ViewQuery& query, uint32_t largestBlock, RecordPool& pool,
                            const std::function<bool()>& stillWanted) {
    ServedRecords read = readRecords(query, pool, stillWanted);
    if (!read.records) return {std::nullopt, read.status, read.error, read.retry};
    const uint32_t perBlock = PointAnswer::blockPointsFor(read.records->count(), largestBlock);
    return {PointAnswer(std::move(*read.records), read.translation, read.seconds, query.view, perBlock), 200, "",
            false};
}

ServedRecords ServedFile::readRecords(const ViewQuery& query, RecordPool& pool,
                                      const std::function<bool()>& stillWanted) {
    const ViewGeometry view(query.camera, query.aspect);  // checked when the query was parsed
    const FrustumCorners corners = view.frustumCorners();
    const Norvik::PointCloudEngine::FrustumDescription frustum{corners.data(), true, true};
    std::unique_lock<std::mutex> lock(mutex_);
    if (!stillWanted()) return refused({std::nullopt, 409, "superseded by a newer view", false});
    if (ServedRead refusal; !current(refusal)) return refused(refusal);
    RecordBuffer buffer = pool.take(query.budget);
    // The clip filter is the data file's state: set (or cleared) for every read.
    std::optional<HostBoxFilter> clip;
    if (query.clip) clip.emplace(*query.clip, translation_);
    file_->setClipFilter(clip ? &*clip : nullptr);  // the engine keeps a clone
    uint32_t selected = 0, delivered = 0;
    // A read under `budget`; true when it delivered fewer than it selected.
    const auto readUnder = [&](uint32_t budget) {
        buffer.clear();
        buffer.makeRoom(budget);  // room for the whole budget: the engine writes in place
        const int32_t result = file_->readFrustumPoints(budget, frustum, &buffer);
        if (result != 0) buffer.resize(0);
        // The budget is the page's promise to its user: never more points than it.
        if (buffer.count() > budget) buffer.resize(budget);
        selected = buffer.roomAsked(), delivered = buffer.count();
        bool failed = delivered < selected;
        if (failed && clip) {
            // Points tested one by one may all be outside: nothing at all is a
            // failure only when the same cells read without the test give less.
            failed = delivered == 0;
            if (failed) {
                try {
                    if (!selection_) selection_ = std::make_unique<EngineSelection>(path_);
                    failed = selection_->readable(frustum, &*clip, budget) < selected;
                } catch (const CommandError&) {
                    // The file does not open for the check: the read stays failed.
                }
            }
        }
        return failed;
    };
    const auto start = std::chrono::steady_clock::now();
    uint32_t asked = query.budget;
    bool failed = readUnder(asked);
    // Under a class filter, larger reads until the budget's worth is kept
    // or the view has no more (see class_filter.h).
    while (!failed && query.classes.active()) {
        uint64_t kept = 0;
        for (uint32_t i = 0; i < buffer.count(); ++i) kept += query.classes.keeps(buffer.record(i)[18]) ? 1 : 0;
        const uint32_t next = filteredBudget(query.budget, asked, selected, kept,
                                             std::max(query.maxRead, query.budget));
        if (next == 0) break;
        failed = readUnder(asked = next);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Changed while it was read: the records may be of neither content.
    if (const Identity now = look(); !(now == opened_)) {
        pool.give(std::move(buffer));
        return refused(changed(now));
    }
    const Vec3 translation = translation_;
    lock.unlock();

    if (failed) {
        pool.give(std::move(buffer));
        const std::string error = "read only " + formatCount(delivered) + " of the " + formatPoints(selected) +
                                  " the engine selected in " + path_ +
                                  " for this view: the file is damaged or could not be read in full";
        note(error);
        return refused({std::nullopt, 500, error, false});
    }
    if (query.classes.active()) keepClasses(buffer, query.classes, query.budget);
    ServedRecords out;
    out.records = std::move(buffer);
    out.translation = translation;
    out.seconds = seconds;
    return out;
}

}  // namespace Tamber
