// One PCG file named on the command line of `tamber serve`: opened once
// through the engine and read by one request at a time (a data file is used
// by one thread at a time), each read a frustum under a point budget.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "tools/serve/point_answer.h"
#include "tools/serve/view_query.h"
#include "tools/tamber/data_file.h"

namespace Tamber {

class ServedFile {
public:
    // Throws CommandError when the file does not open.
    explicit ServedFile(const std::string& path);

    const std::string& path() const { return path_; }
    const FileDescription& description() const { return description_; }

    // Waits for the file, then (unless `stillWanted` says the request has
    // been superseded meanwhile: nullopt) reads the query's frustum, with its
    // clip box if it has one, and encodes the answer.
    // The records' buffer comes from `pool`; blocks hold at most
    // `largestBlock` points.
    std::optional<PointAnswer> read(const ViewQuery& query, uint32_t largestBlock, RecordPool& pool,
                                    const std::function<bool()>& stillWanted);

private:
    std::string path_;
    DataFilePtr file_;
    FileDescription description_;
    std::mutex mutex_;
};

}  // namespace Tamber
