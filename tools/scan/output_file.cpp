// Buffered writing, in-place rewriting and the commit of OutputFile.
#include "tools/scan/output_file.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "platform/text.h"

namespace Tamber {

namespace {
// Holds the file as two parts: written_ bytes already handed to the platform file, then the bytes
// still in the buffer. Appends fill the buffer, flush moves it across, and overwrite picks its
// route by that split. flush writes at the current file position, so overwrite has to leave it at
// written_. Once good_ is false, appended bytes are dropped.
constexpr size_t kBufferBytes = size_t{1} << 20;
}

bool OutputFile::create(const std::filesystem::path& path) {
    file_.reset();
    buffer_.clear();
    buffer_.reserve(kBufferBytes);
    written_ = 0;
    const auto name = Norvik::Platform::utf8ToUtf16(path.string());
    if (name) file_ = Norvik::Platform::Platform::current().createOutput(*name);
    good_ = file_ != nullptr;
    return good_;
}

void OutputFile::flush() {
    if (!buffer_.empty() && good()) {
        good_ = file_->write(buffer_.data(), buffer_.size()) == buffer_.size();
        written_ += buffer_.size();
    }
    buffer_.clear();
}

void OutputFile::append(const void* bytes, size_t size) {
    const auto* in = static_cast<const uint8_t*>(bytes);
    while (size > 0 && good()) {
        // A full buffer waits until more bytes come; flushing first keeps take at 1 or more, so
        // the loop advances.
        if (buffer_.size() == kBufferBytes) flush();
        const size_t take = std::min(size, kBufferBytes - buffer_.size());
        buffer_.insert(buffer_.end(), in, in + take);
        in += take;
        size -= take;
    }
}

void OutputFile::overwrite(uint64_t offset, const void* bytes, size_t size) {
    if (!good()) return;
    if (offset + size > this->size()) {
        good_ = false;
        return;
    }
    // The whole range is still in memory: with written_ at 1048576, offset 1048580 is buffer byte
    // 4.
    if (offset >= written_) {
        std::memcpy(buffer_.data() + (offset - written_), bytes, size);
        return;
    }
    // The range may start on disk and run on into the buffer, so the buffer goes out first.
    flush();
    good_ = good_ && file_->seek(static_cast<int64_t>(offset)) && file_->write(bytes, size) == size &&
            file_->seek(static_cast<int64_t>(written_));
}

bool OutputFile::read(uint64_t offset, void* bytes, size_t size) {
    if (!good() || offset + size > this->size()) return false;
    flush();
    return good() && file_->readAt(static_cast<int64_t>(offset), bytes, size) == size;
}

bool OutputFile::commit() {
    if (!file_) return false;
    flush();
    const bool ok = good_ && file_->commit();
    file_.reset();
    good_ = false;
    return ok;
}

}  // namespace Tamber
