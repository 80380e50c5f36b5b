// One PCG file named on the command line of `tamber serve`: opened through
// the engine and read by one request at a time (a data file is used by one
// thread at a time), each read a frustum under a point budget.
//
// A read that fails is an error answer, never an empty view: when the
// engine delivers fewer points than it selected for the view (it asks the
// record buffer for room for what it selected before it reads), the answer
// is 500 naming both counts, and the failure goes to the server's log. Under
// a clip box the engine tests points one by one, so only nothing at all
// from a selection is looked into, by a read of the same cells without that
// test (EngineSelection, as `tamber view` does).
//
// Under a class filter (the server's and the page's together) the answer
// holds the kept points alone: a read whose kept points fall short of the
// budget is made again under a larger one, up to the request's maxRead,
// until they reach it or the view has no more (class_filter.h).
//
// A file changed under the server (another size, another modification time,
// or another file under its name) is not read: a request made while it is
// changed is answered 409 with what changed, and the file is opened again
// on the first request after it has stayed the same for a while (the
// settling time), so that a copy still being written is not opened half
// done. Until it opens again (a removed or damaged file may never) the
// answer stays 409.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tools/serve/point_answer.h"
#include "tools/serve/view_query.h"
#include "tools/tamber/data_file.h"

namespace Tamber {

class EngineSelection;

// Where the server's messages go (one line each, no line end).
using ServeLog = std::function<void(const std::string& line)>;

// A read's answer (status 200), or the status and the words of why there is none.
struct ServedRead {
    std::optional<PointAnswer> answer;
    int status = 200;
    std::string error;
    bool retry = false;  // asking again later may succeed (a changed file is being waited for)
    std::string note{};  // what the page is told beside the answer (one line; empty: nothing)
};

// A read's records before they are encoded (status 200), or why there are none.
struct ServedRecords {
    std::optional<RecordBuffer> records;
    Vec3 translation;  // the records' positions are relative to it
    double seconds = 0;
    int status = 200;
    std::string error;
    bool retry = false;
};

// What the server shows as one entry of the page: a PCG file, or a
// collection of them (served_collection.h).
class ServedSource {
public:
    virtual ~ServedSource() = default;
    virtual const std::string& path() const = 0;
    virtual FileDescription description() const = 0;
    // Reads the query's view under its budget and encodes the answer; the
    // records' buffer comes from `pool`, blocks hold at most `largestBlock`
    // points. A request that `stillWanted` says has been superseded is
    // answered 409.
    virtual ServedRead read(const ViewQuery& query, uint32_t largestBlock, RecordPool& pool,
                            const std::function<bool()>& stillWanted) = 0;
};

class ServedFile final : public ServedSource {
public:
    // Throws CommandError when the file does not open.
    ServedFile(const std::string& path, ServeLog log, std::chrono::milliseconds settle = std::chrono::seconds(2));
    ~ServedFile() override;

    const std::string& path() const override { return path_; }
    // Of the file as last opened.
    FileDescription description() const override;

    // Waits for the file, then (unless `stillWanted` says the request has
    // been superseded meanwhile: 409) reads the query's frustum, with its
    // clip box if it has one, and encodes the answer.
    ServedRead read(const ViewQuery& query, uint32_t largestBlock, RecordPool& pool,
                    const std::function<bool()>& stillWanted) override;
    // The same read, its records not encoded.
    ServedRecords readRecords(const ViewQuery& query, RecordPool& pool, const std::function<bool()>& stillWanted);
    // Whether the file on disk is no longer the one opened; false while a
    // read holds the file (the read tells a change itself), so that the
    // question never waits for a read.
    bool changedOnDisk();

    // What identifies the file's content on disk.
    struct Identity {
        bool exists = false;
        int error = 0;  // when it does not: errno of the look
        uint64_t device = 0, inode = 0, size = 0;
        int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
        bool operator==(const Identity&) const = default;
    };

private:
    using Clock = std::chrono::steady_clock;

    Identity look() const;
    // With mutex_ held: false (and `refusal` set) while the file is changed
    // and not yet opened again.
    bool current(ServedRead& refusal);
    ServedRead changed(const Identity& now);
    void note(const std::string& line);

    std::string path_;
    ServeLog log_;
    std::chrono::milliseconds settle_;

    std::mutex mutex_;  // the data file, its identity and the state of a change
    DataFilePtr file_;
    std::unique_ptr<EngineSelection> selection_;  // made when first needed
    Identity opened_;
    Vec3 translation_;    // of the file as opened
    std::string change_;  // what changed, while the file waits to be opened again
    Identity seen_;       // the changed file as last looked at
    Clock::time_point seenSince_;

    mutable std::mutex descriptionMutex_;
    FileDescription description_;

    std::mutex logMutex_;
    std::string lastLine_;
    Clock::time_point lastLogged_;
    uint64_t repeats_ = 0;
};

}  // namespace Tamber
