// A platform that records every file operation with the role of the file it
// touches (source, destination, temporary data), then passes it on.
//
// Installed above a FaultPlatform, it sees the operations in the order the
// fault platform counts them, so the clean run's record tells a sweep what
// the N-th create, read or write of a later run is. Its clock stands still,
// so every run of a conversion draws the same random choices and performs
// the same operations.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "testing/fault_platform.h"

namespace Norvik::Testing {

enum class FileRole { kSource, kDestination, kTemporary, kOther };

const char* fileRoleName(FileRole role);

struct RecordedOperation {
    FaultPlatform::Operation kind;
    FileRole role;
    uint64_t bytes = 0;        // asked to move (0 for a create)
    bool firstOnFile = false;  // the first read or write of its file
    int fileOrdinal = 0;       // creation order among the files of its role
};

class RecordingPlatform final : public Platform::Platform {
public:
    // `sourcePath` names the file whose reads count as source reads.
    RecordingPlatform(Platform& inner, std::u16string sourcePath);

    std::vector<RecordedOperation> operations() const;
    // The operations of one kind, in order (index 0 is the 1st).
    std::vector<RecordedOperation> operations(FaultPlatform::Operation kind) const;
    void clear();

    Norvik::Platform::FilePtr openForReading(std::u16string_view path) override;
    Norvik::Platform::FilePtr createAlways(std::u16string_view path) override;
    Norvik::Platform::OutputFilePtr createOutput(std::u16string_view path) override;
    Norvik::Platform::FilePtr createTemporary() override;
    bool deleteFile(std::u16string_view path) override { return inner_.deleteFile(path); }
    bool renameFile(std::u16string_view from, std::u16string_view to) override { return inner_.renameFile(from, to); }
    Norvik::Platform::NameClaimPtr claimName(std::u16string_view path, bool& heldElsewhere) override {
        return inner_.claimName(path, heldElsewhere);
    }
    bool fileInUse(std::u16string_view path) override { return inner_.fileInUse(path); }
    uint64_t temporaryDataMemory() override { return inner_.temporaryDataMemory(); }
    std::shared_ptr<Norvik::Platform::Thread> createSuspendedThread(std::function<uint32_t()> body) override {
        return inner_.createSuspendedThread(std::move(body));
    }
    int64_t currentTimeSeconds() override { return 1700000000; }

    void record(const RecordedOperation& op);

private:
    Norvik::Platform::FilePtr wrap(Norvik::Platform::FilePtr file, FileRole role, int ordinal);

    Platform& inner_;
    std::u16string sourcePath_;
    mutable std::mutex mutex_;
    std::vector<RecordedOperation> operations_;
    int temporaries_ = 0;
};

}  // namespace Norvik::Testing
