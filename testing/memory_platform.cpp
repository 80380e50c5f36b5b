/*
 * Keeps files as byte vectors in shared entries, so code can open, write, rename and delete them
 * with no disk behind it. The platform's map gives names to entries, while handles share the entry
 * itself, so a file deleted or replaced while open lives on until its last handle goes. The
 * opening methods mark an entry as read or written before they build the handle, and the handle's
 * destructor takes the mark back. Where two locks are held at once, the platform's mutex is taken
 * first; code that reverses this can deadlock.
 */
#include "testing/memory_platform.h"

#include <algorithm>
#include <cstring>

namespace Norvik::Testing {

namespace os = ::Norvik::Platform;

// `mutex` guards the other three fields. The marks exclude each other: `writing` is set on a named
// entry only while `readers` is 0, and `readers` grows only while `writing` is false.
struct MemoryPlatform::Entry {
    std::mutex mutex;
    std::vector<uint8_t> bytes;
    int readers = 0;
    bool writing = false;
};

// Files larger than this are refused: keeps a fuzzed size from exhausting memory.
constexpr int64_t kMaxMemoryFile = int64_t{1} << 31;

// A handle on one entry. Whoever builds it must already have set the mark that matches `writer`:
// the constructor only counts the handle, while the destructor clears `writing` or lowers
// `readers`.
class MemoryFile final : public os::File {
public:
    MemoryFile(std::shared_ptr<MemoryPlatform::Entry> entry, bool writer,
               std::shared_ptr<MemoryPlatform::OpenCount> openCount)
        : entry_(std::move(entry)), writer_(writer), openCount_(std::move(openCount)) {
        std::lock_guard<std::mutex> lock(openCount_->mutex);
        ++openCount_->open;
    }
    ~MemoryFile() override {
        {
            std::lock_guard<std::mutex> lock(entry_->mutex);
            if (writer_) {
                entry_->writing = false;
            } else {
                --entry_->readers;
            }
        }
        std::lock_guard<std::mutex> lock(openCount_->mutex);
        --openCount_->open;
    }

    size_t read(void* buffer, size_t size) override {
        const size_t n = readAt(position_, buffer, size);
        position_ += static_cast<int64_t>(n);
        return n;
    }
    size_t readAt(int64_t offset, void* buffer, size_t size) override {
        std::lock_guard<std::mutex> lock(entry_->mutex);
        const auto length = static_cast<int64_t>(entry_->bytes.size());
        // Reads are cut at the end of the file: with 5 bytes, offset 3 and size 8 give 5 - 3 = 2,
        // and offset 5 gives 0.
        if (offset < 0 || offset >= length) return 0;
        const size_t n = std::min<size_t>(size, static_cast<size_t>(length - offset));
        if (n > 0) std::memcpy(buffer, entry_->bytes.data() + offset, n);
        return n;
    }
    size_t write(const void* buffer, size_t size) override {
        if (!writer_ || position_ < 0 || position_ + static_cast<int64_t>(size) > kMaxMemoryFile) return 0;
        std::lock_guard<std::mutex> lock(entry_->mutex);
        const auto end = static_cast<size_t>(position_) + size;
        // A seek may have gone past the end, and resize fills the gap with zeros: writing 2 bytes
        // at position 10 of a 3-byte file gives 12 bytes, with 3 to 9 zero.
        if (entry_->bytes.size() < end) entry_->bytes.resize(end);
        std::memcpy(entry_->bytes.data() + position_, buffer, size);
        position_ = static_cast<int64_t>(end);
        return size;
    }
    size_t writeAt(int64_t offset, const void* buffer, size_t size) override {
        if (!writer_ || offset < 0 || offset + static_cast<int64_t>(size) > kMaxMemoryFile) return 0;
        std::lock_guard<std::mutex> lock(entry_->mutex);
        const auto end = static_cast<size_t>(offset) + size;
        if (entry_->bytes.size() < end) entry_->bytes.resize(end);
        std::memcpy(entry_->bytes.data() + offset, buffer, size);
        return size;
    }
    bool seek(int64_t offset) override {
        if (offset < 0) return false;
        position_ = offset;
        return true;
    }
    int64_t position() override { return position_; }
    int64_t size() override {
        std::lock_guard<std::mutex> lock(entry_->mutex);
        return static_cast<int64_t>(entry_->bytes.size());
    }

private:
    std::shared_ptr<MemoryPlatform::Entry> entry_;
    bool writer_;
    // Shared rather than reached through the platform, so closing a handle needs no live platform.
    std::shared_ptr<MemoryPlatform::OpenCount> openCount_;
    // Belongs to the handle and lies outside the entry's lock: two handles on one file advance
    // separately, but calls that use the position of one handle must not run in parallel.
    int64_t position_ = 0;
};

// An output: its bytes live in an entry of its own until the commit puts that
// entry under the destination's name.
class MemoryOutput final : public os::OutputFile {
public:
    MemoryOutput(MemoryPlatform& platform, std::u16string name, std::shared_ptr<MemoryPlatform::Entry> existing,
                 std::shared_ptr<MemoryPlatform::Entry> entry)
        : platform_(platform),
          name_(std::move(name)),
          existing_(std::move(existing)),
          entry_(entry),
          file_(std::make_unique<MemoryFile>(std::move(entry), true, platform.openCount_)) {}
    // Without a commit the new bytes are dropped here, and the old file keeps its contents and can
    // be opened again.
    ~MemoryOutput() override { release(); }

    size_t read(void* buffer, size_t size) override { return file_->read(buffer, size); }
    size_t write(const void* buffer, size_t size) override { return file_->write(buffer, size); }
    bool seek(int64_t offset) override { return file_->seek(offset); }
    int64_t position() override { return file_->position(); }
    int64_t size() override { return file_->size(); }
    size_t readAt(int64_t offset, void* buffer, size_t size) override { return file_->readAt(offset, buffer, size); }
    size_t writeAt(int64_t offset, const void* buffer, size_t size) override {
        return file_->writeAt(offset, buffer, size);
    }
    bool commit() override {
        // A second commit finds no file_ and reports false. The forwarding methods above need
        // file_, so they must not be called after a commit.
        if (!file_) return false;
        file_.reset();  // no longer being written
        {
            std::lock_guard<std::mutex> lock(platform_.mutex_);
            // The name changes entries in one step under the lock, so an opener finds either the
            // old file, still marked as written, or the finished one.
            platform_.files_[name_] = entry_;
        }
        release();
        return true;
    }

private:
    // Runs from commit() and again from the destructor; the resets leave the second run nothing to
    // do.
    void release() {
        file_.reset();
        if (existing_) {
            std::lock_guard<std::mutex> lock(existing_->mutex);
            existing_->writing = false;
        }
        existing_.reset();
    }

    // Used by commit(), so the platform must still exist then.
    MemoryPlatform& platform_;
    std::u16string name_;
    std::shared_ptr<MemoryPlatform::Entry> existing_;
    std::shared_ptr<MemoryPlatform::Entry> entry_;
    // Must stay declared after entry_: members are initialised in declaration order, and entry_
    // copies the constructor's parameter before file_ moves from it.
    std::unique_ptr<MemoryFile> file_;
};

// Ignores share modes: handles already open keep the entry they had, and only later opens see the
// new bytes.
void MemoryPlatform::putFile(const std::u16string& name, std::vector<uint8_t> bytes) {
    auto entry = std::make_shared<Entry>();
    entry->bytes = std::move(bytes);
    std::lock_guard<std::mutex> lock(mutex_);
    files_[name] = std::move(entry);
}

std::shared_ptr<const std::vector<uint8_t>> MemoryPlatform::file(const std::u16string& name) const {
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = files_.find(name);
        if (it == files_.end()) return nullptr;
        entry = it->second;
    }
    std::lock_guard<std::mutex> lock(entry->mutex);
    // A copy, so later writes don't change what the caller holds. Share modes are not checked, so
    // a file can be inspected while it is being written.
    return std::make_shared<const std::vector<uint8_t>>(entry->bytes);
}

int MemoryPlatform::openFiles() const {
    std::lock_guard<std::mutex> lock(openCount_->mutex);
    return openCount_->open;
}

os::FilePtr MemoryPlatform::openForReading(std::u16string_view path) {
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = files_.find(std::u16string(path));
        if (it == files_.end()) return nullptr;
        entry = it->second;
    }
    {
        std::lock_guard<std::mutex> lock(entry->mutex);
        if (entry->writing) return nullptr;
        // Raised under the same lock as the check, so no writer can slip in between; the handle's
        // destructor lowers it.
        ++entry->readers;
    }
    return std::make_unique<MemoryFile>(entry, false, openCount_);
}

os::FilePtr MemoryPlatform::createAlways(std::u16string_view path) {
    if (path.empty()) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    // A new name gets a null entry from operator[], which has to be filled before the map's lock
    // is released because the other methods use entries without a null check.
    auto& slot = files_[std::u16string(path)];
    if (!slot) slot = std::make_shared<Entry>();
    {
        std::lock_guard<std::mutex> entryLock(slot->mutex);
        if (slot->writing || slot->readers > 0) return nullptr;
        slot->writing = true;
        // The old contents go at creation, not at close, and only after the share check, so a
        // refused call leaves them intact.
        slot->bytes.clear();
    }
    return std::make_unique<MemoryFile>(slot, true, openCount_);
}

os::OutputFilePtr MemoryPlatform::createOutput(std::u16string_view path) {
    if (path.empty()) return nullptr;
    std::shared_ptr<Entry> existing;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = files_.find(std::u16string(path));
        if (it != files_.end()) existing = it->second;
    }
    if (existing) {
        std::lock_guard<std::mutex> lock(existing->mutex);
        if (existing->writing || existing->readers > 0) return nullptr;
        // Keeps readers and other writers off the old file until the output is committed or
        // dropped. A name with no file yet has nothing to mark.
        existing->writing = true;
    }
    auto entry = std::make_shared<Entry>();
    entry->writing = true;
    return std::make_unique<MemoryOutput>(*this, std::u16string(path), std::move(existing), std::move(entry));
}

os::FilePtr MemoryPlatform::createTemporary() {
    auto entry = std::make_shared<Entry>();
    entry->writing = true;
    return std::make_unique<MemoryFile>(entry, true, openCount_);
}

// Share modes don't stop a delete; open handles keep the bytes through their own reference.
bool MemoryPlatform::deleteFile(std::u16string_view path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return files_.erase(std::u16string(path)) != 0;
}

bool MemoryPlatform::renameFile(std::u16string_view from, std::u16string_view to) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = files_.find(std::u16string(from));
    if (it == files_.end() || from == to) return it != files_.end();
    // Taken before the erase, which drops the map's reference and invalidates the iterator. A file
    // already named `to` is replaced.
    std::shared_ptr<Entry> entry = it->second;
    files_.erase(it);
    files_[std::u16string(to)] = std::move(entry);
    return true;
}

namespace {

class MemoryClaim final : public os::NameClaim {
public:
    MemoryClaim(std::mutex& mutex, std::shared_ptr<std::set<std::u16string>> claims, std::u16string name)
        : mutex_(mutex), claims_(std::move(claims)), name_(std::move(name)) {}
    ~MemoryClaim() override {
        std::lock_guard<std::mutex> lock(mutex_);
        claims_->erase(name_);
    }

private:
    // The platform's own mutex, by reference: a claim must be destroyed before the platform,
    // although it shares ownership of the set.
    std::mutex& mutex_;
    std::shared_ptr<std::set<std::u16string>> claims_;
    std::u16string name_;
};

}  // namespace

os::NameClaimPtr MemoryPlatform::claimName(std::u16string_view path, bool& heldElsewhere) {
    std::lock_guard<std::mutex> lock(mutex_);
    // insert() reports false in `second` when the name is already in the set. Claims are separate
    // from files: a name can be claimed with no file behind it.
    heldElsewhere = !claims_->insert(std::u16string(path)).second;
    if (heldElsewhere) return nullptr;
    return std::make_unique<MemoryClaim>(mutex_, claims_, std::u16string(path));
}

bool MemoryPlatform::fileInUse(std::u16string_view path) {
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = files_.find(std::u16string(path));
        if (it == files_.end()) return false;
        entry = it->second;
    }
    std::lock_guard<std::mutex> lock(entry->mutex);
    // True only of this moment, since the locks are gone when the caller looks at the answer.
    return entry->writing || entry->readers > 0;
}

std::shared_ptr<os::Thread> MemoryPlatform::createSuspendedThread(std::function<uint32_t()> body) {
    return os::Platform::system().createSuspendedThread(std::move(body));
}

}  // namespace Norvik::Testing
