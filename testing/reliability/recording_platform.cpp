// RecordingPlatform: files wrapped so that each operation is noted with its
// file's role before it reaches the platform below.
#include "testing/reliability/recording_platform.h"

#include "testing/wrapped_output_file.h"

namespace Norvik::Testing {

namespace {

using Op = FaultPlatform::Operation;

// Wraps one file and notes each read or write with the owner before passing it on, so an operation
// that fails below is still in the record. It holds a reference to the owner, which must outlive
// the file.
class RecordingFile final : public Norvik::Platform::File {
public:
    RecordingFile(RecordingPlatform& owner, FileRole role, int ordinal, Norvik::Platform::FilePtr inner)
        : owner_(owner), role_(role), ordinal_(ordinal), inner_(std::move(inner)) {}

    size_t read(void* buffer, size_t size) override {
        note(Op::kRead, size);
        return inner_->read(buffer, size);
    }
    size_t readAt(int64_t offset, void* buffer, size_t size) override {
        note(Op::kRead, size);
        return inner_->readAt(offset, buffer, size);
    }
    size_t write(const void* buffer, size_t size) override {
        note(Op::kWrite, size);
        return inner_->write(buffer, size);
    }
    size_t writeAt(int64_t offset, const void* buffer, size_t size) override {
        note(Op::kWrite, size);
        return inner_->writeAt(offset, buffer, size);
    }
    // Seeks and the position and size queries go through without a record; an entry made here is
    // always a read or a write.
    bool seek(int64_t offset) override { return inner_->seek(offset); }
    int64_t position() override { return inner_->position(); }
    int64_t size() override { return inner_->size(); }

private:
    // The exchange returns the old flag, so exactly one call per file gets false and is marked as
    // the first, even when threads race. The flag and the list are updated separately, so with
    // threads the marked entry need not come before the file's other entries.
    void note(Op kind, size_t size) { owner_.record({kind, role_, size, !touched_.exchange(true), ordinal_}); }

    RecordingPlatform& owner_;
    FileRole role_;
    int ordinal_;
    Norvik::Platform::FilePtr inner_;
    std::atomic<bool> touched_{false};  // positioned operations come from several threads
};

}  // namespace

const char* fileRoleName(FileRole role) {
    switch (role) {
        case FileRole::kSource: return "source";
        case FileRole::kDestination: return "destination";
        case FileRole::kTemporary: return "temporary";
        case FileRole::kOther: return "other";
    }
    return "?";
}

RecordingPlatform::RecordingPlatform(Platform& inner, std::u16string sourcePath)
    : inner_(inner), sourcePath_(std::move(sourcePath)) {}

// Returns a copy taken under the lock, so a caller can go through it while other threads keep
// recording.
std::vector<RecordedOperation> RecordingPlatform::operations() const {
    std::lock_guard lock(mutex_);
    return operations_;
}

std::vector<RecordedOperation> RecordingPlatform::operations(FaultPlatform::Operation kind) const {
    std::vector<RecordedOperation> out;
    // Filters the copy the other overload returns. That call takes and releases the lock itself,
    // so this method must not hold the non-recursive mutex.
    for (const RecordedOperation& op : operations())
        if (op.kind == kind) out.push_back(op);
    return out;
}

// Temporary ordinals start at 0 again. Files still open keep their old ordinal and touched flag,
// so their later entries can share an ordinal with a new file.
void RecordingPlatform::clear() {
    std::lock_guard lock(mutex_);
    operations_.clear();
    temporaries_ = 0;
}

void RecordingPlatform::record(const RecordedOperation& op) {
    std::lock_guard lock(mutex_);
    operations_.push_back(op);
}

Norvik::Platform::FilePtr RecordingPlatform::wrap(Norvik::Platform::FilePtr file, FileRole role, int ordinal) {
    // A failed open or create stays null instead of becoming a wrapper around nothing.
    if (!file) return nullptr;
    return std::make_unique<RecordingFile>(*this, role, ordinal, std::move(file));
}

Norvik::Platform::FilePtr RecordingPlatform::openForReading(std::u16string_view path) {
    // The path is compared as text, so another spelling of the source's path counts as other.
    return wrap(inner_.openForReading(path), path == sourcePath_ ? FileRole::kSource : FileRole::kOther, 0);
}

Norvik::Platform::FilePtr RecordingPlatform::createAlways(std::u16string_view path) {
    // Noted before the attempt, so a create that fails is listed too.
    record({Op::kCreate, FileRole::kDestination});
    return wrap(inner_.createAlways(path), FileRole::kDestination, 0);
}

Norvik::Platform::OutputFilePtr RecordingPlatform::createOutput(std::u16string_view path) {
    record({Op::kCreate, FileRole::kDestination});
    Norvik::Platform::OutputFilePtr output = inner_.createOutput(path);
    if (!output) return nullptr;
    return std::make_unique<WrappedOutputFile>(std::move(output), [this](Norvik::Platform::FilePtr view) {
        return wrap(std::move(view), FileRole::kDestination, 0);
    });
}

Norvik::Platform::FilePtr RecordingPlatform::createTemporary() {
    int ordinal;
    {
        // One lock covers the ordinal and its entry, so ordinals follow list order: 0 for the
        // first temporary, 1 for the second. The entry is pushed directly because record() would
        // lock the same mutex again.
        std::lock_guard lock(mutex_);
        ordinal = temporaries_++;
        operations_.push_back({Op::kCreate, FileRole::kTemporary, 0, false, ordinal});
    }
    return wrap(inner_.createTemporary(), FileRole::kTemporary, ordinal);
}

}  // namespace Norvik::Testing
