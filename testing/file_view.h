// A file seen through another object that does not own it: every read and
// write goes to the file. Test doubles derive from it to watch or change a
// few of the calls and pass the rest on.
#pragma once

#include "platform/file.h"

namespace Norvik::Testing {

class FileView : public ::Norvik::Platform::File {
public:
    explicit FileView(::Norvik::Platform::File& file) : file_(file) {}
    size_t read(void* buffer, size_t size) override { return file_.read(buffer, size); }
    size_t write(const void* buffer, size_t size) override { return file_.write(buffer, size); }
    bool seek(int64_t offset) override { return file_.seek(offset); }
    int64_t position() override { return file_.position(); }
    int64_t size() override { return file_.size(); }
    size_t readAt(int64_t offset, void* buffer, size_t size) override { return file_.readAt(offset, buffer, size); }
    size_t writeAt(int64_t offset, const void* buffer, size_t size) override {
        return file_.writeAt(offset, buffer, size);
    }

protected:
    ::Norvik::Platform::File& file_;
};

}  // namespace Norvik::Testing
