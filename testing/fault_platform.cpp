/*
 * Passes file, output, thread and clock calls on to the real platform while counting them and
 * injecting the faults a test has armed. Files opened or created here come back inside a wrapper
 * that refers to the platform, so each read and write asks the platform first whether it may go
 * ahead in full. The counters and switches are atomics shared by all wrapped files, so the
 * numbering of operations runs across files, not per file. The platform must outlive the files and
 * outputs it hands out.
 */
#include "testing/fault_platform.h"

#include "testing/wrapped_output_file.h"

namespace Norvik::Testing {

namespace {

class FaultFile final : public os::File {
public:
    FaultFile(FaultPlatform& owner, os::FilePtr real, bool opened = false)
        : owner_(owner), real_(std::move(real)), opened_(opened) {}

    size_t read(void* buffer, size_t size) override {
        // A failing read still moves half, rounded down, unless reads are set to move nothing; a
        // one-byte read therefore moves 0 either way.
        if (owner_.shouldFail(FaultPlatform::Operation::kRead))
            return counted(owner_.readsMoveNothing() ? 0 : real_->read(buffer, size / 2));
        return counted(real_->read(buffer, size));
    }
    size_t readAt(int64_t offset, void* buffer, size_t size) override {
        if (owner_.shouldFail(FaultPlatform::Operation::kRead))
            return counted(owner_.readsMoveNothing() ? 0 : real_->readAt(offset, buffer, size / 2));
        return counted(real_->readAt(offset, buffer, size));
    }
    size_t write(const void* buffer, size_t size) override {
        // The disk budget is charged first and with the full size, even if the armed fault then
        // halves the write. The smaller limit wins: with 10 bytes allowed of 30 asked, half would
        // be 15, so 10 are written.
        size_t allowed = owner_.allowWrite(size);
        if (owner_.shouldFail(FaultPlatform::Operation::kWrite)) allowed = size / 2 < allowed ? size / 2 : allowed;
        return real_->write(buffer, allowed);
    }
    size_t writeAt(int64_t offset, const void* buffer, size_t size) override {
        size_t allowed = owner_.allowWrite(size);
        if (owner_.shouldFail(FaultPlatform::Operation::kWrite)) allowed = size / 2 < allowed ? size / 2 : allowed;
        return real_->writeAt(offset, buffer, allowed);
    }
    bool discardRange(int64_t offset, int64_t size) override { return real_->discardRange(offset, size); }
    bool seek(int64_t offset) override { return real_->seek(offset); }
    int64_t position() override { return real_->position(); }
    int64_t size() override { return real_->size(); }

private:
    size_t counted(size_t bytes) {
        if (opened_) owner_.countOpenedRead(bytes);
        return bytes;
    }

    FaultPlatform& owner_;
    os::FilePtr real_;
    const bool opened_;  // opened for reading: its reads are counted
};

size_t index(FaultPlatform::Operation kind) { return static_cast<size_t>(kind); }

}  // namespace

FaultPlatform::FaultPlatform() : real_(os::Platform::system()) {}

void FaultPlatform::failAt(Operation kind, uint64_t n) { failAt_[index(kind)] = n; }

uint64_t FaultPlatform::count(Operation kind) const { return counts_[index(kind)].load(); }

// Armed faults stay armed, so a fault set for operation 3 fires again at the third one after a
// reset. Clearing the written total also makes the whole disk capacity available again.
void FaultPlatform::resetCounts() {
    for (auto& c : counts_) c = 0;
    written_ = 0;
    openedRead_ = 0;
    commits_ = 0;
    injected_ = 0;
}

bool FaultPlatform::shouldFail(Operation kind) {
    // The atomic increment gives concurrent callers distinct numbers, so just one of them matches
    // the armed number.
    const uint64_t n = ++counts_[index(kind)];
    if (failAt_[index(kind)] != 0 && n == failAt_[index(kind)]) {
        ++injected_;
        return true;
    }
    return false;
}

size_t FaultPlatform::allowWrite(size_t size) {
    const uint64_t capacity = diskCapacity_.load();
    const uint64_t before = written_.fetch_add(size);
    if (before >= capacity) {
        ++injected_;
        return 0;
    }
    // With a capacity of 100 and 90 already charged, a write of 20 gets 10. The total then stands
    // at 110, so later writes get 0.
    if (capacity - before < size) {
        ++injected_;
        return static_cast<size_t>(capacity - before);
    }
    return size;
}

os::FilePtr FaultPlatform::wrap(os::FilePtr file) {
    if (!file) return nullptr;
    return std::make_unique<FaultFile>(*this, std::move(file));
}

os::FilePtr FaultPlatform::openForReading(std::u16string_view path) {
    os::FilePtr file = real_.openForReading(path);
    if (!file) return nullptr;
    return std::make_unique<FaultFile>(*this, std::move(file), true);
}

os::FilePtr FaultPlatform::createAlways(std::u16string_view path) {
    // Failing before the real call leaves a file already at that path untouched.
    if (shouldFail(Operation::kCreate)) return nullptr;
    return wrap(real_.createAlways(path));
}

os::OutputFilePtr FaultPlatform::createOutput(std::u16string_view path) {
    if (shouldFail(Operation::kCreate)) return nullptr;
    os::OutputFilePtr output = real_.createOutput(path);
    if (!output) return nullptr;
    return std::make_unique<WrappedOutputFile>(
        std::move(output), [this](os::FilePtr view) { return wrap(std::move(view)); },
        [this] {
            // Numbers start at 1, so a disarmed value of 0 matches no commit.
            const uint64_t n = ++commits_;
            if (!failCommits_ && n != failCommitAt_) return true;
            ++injected_;
            return false;
        });
}

os::FilePtr FaultPlatform::createTemporary() {
    // Checked ahead of the create count, so these failures do not shift the numbering of creates.
    if (failTemporary_) {
        ++injected_;
        return nullptr;
    }
    if (shouldFail(Operation::kCreate)) return nullptr;
    return wrap(real_.createTemporary());
}

bool FaultPlatform::deleteFile(std::u16string_view path) { return real_.deleteFile(path); }

bool FaultPlatform::renameFile(std::u16string_view from, std::u16string_view to) {
    if (failRenames_) {
        ++injected_;
        return false;
    }
    return real_.renameFile(from, to);
}

std::shared_ptr<os::Thread> FaultPlatform::createSuspendedThread(std::function<uint32_t()> body) {
    if (failThreads_) {
        ++injected_;
        return nullptr;
    }
    return real_.createSuspendedThread(std::move(body));
}

int64_t FaultPlatform::currentTimeSeconds() {
    // Loaded once, so a change from another thread between test and return cannot yield 0.
    const int64_t frozen = frozenClock_.load();
    return frozen != 0 ? frozen : real_.currentTimeSeconds();
}

}  // namespace Norvik::Testing
