// Buffered writing and in-place rewriting of OutputFile.
#include "tools/scan/output_file.h"

#include <algorithm>
#include <cstring>

namespace Tamber {

namespace {
constexpr size_t kBufferBytes = size_t{1} << 20;
}

OutputFile::~OutputFile() { close(); }

bool OutputFile::create(const std::filesystem::path& path) {
    close();
    file_.reset(std::fopen(path.c_str(), "wb"));
    buffer_.clear();
    buffer_.reserve(kBufferBytes);
    written_ = 0;
    good_ = file_ != nullptr;
    return good_;
}

void OutputFile::flush() {
    if (!buffer_.empty() && good()) {
        good_ = std::fwrite(buffer_.data(), 1, buffer_.size(), file_.get()) == buffer_.size();
        written_ += buffer_.size();
    }
    buffer_.clear();
}

void OutputFile::append(const void* bytes, size_t size) {
    const auto* in = static_cast<const uint8_t*>(bytes);
    while (size > 0 && good()) {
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
    if (offset >= written_) {
        std::memcpy(buffer_.data() + (offset - written_), bytes, size);
        return;
    }
    flush();
    good_ = good_ && std::fseek(file_.get(), static_cast<long>(offset), SEEK_SET) == 0 &&
            std::fwrite(bytes, 1, size, file_.get()) == size &&
            std::fseek(file_.get(), 0, SEEK_END) == 0;
}

bool OutputFile::close() {
    if (!file_) return false;
    flush();
    const bool ok = good_ && std::fflush(file_.get()) == 0;
    const bool closed = std::fclose(file_.release()) == 0;
    good_ = false;
    return ok && closed;
}

}  // namespace Tamber
