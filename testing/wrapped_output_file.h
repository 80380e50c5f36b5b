// An output file seen through a test platform's file wrapper.
//
// The test platforms wrap every file they hand out, to count, record or fail
// its reads and writes. An output is wrapped the same way: its reads and
// writes go through the wrapper made for a view of it, while its commit stays
// its own (a platform may veto it first).
#pragma once

#include <functional>
#include <memory>

#include "platform/file.h"
#include "testing/file_view.h"

namespace Norvik::Testing {

class WrappedOutputFile final : public ::Norvik::Platform::OutputFile {
public:
    using Wrap = std::function<::Norvik::Platform::FilePtr(::Norvik::Platform::FilePtr)>;

    // `allowCommit`, when given, is asked first: false discards the output.
    WrappedOutputFile(::Norvik::Platform::OutputFilePtr output, const Wrap& wrap,
                      std::function<bool()> allowCommit = nullptr)
        : output_(std::move(output)),
          io_(wrap(std::make_unique<FileView>(*output_))),
          allowCommit_(std::move(allowCommit)) {}

    size_t read(void* buffer, size_t size) override { return io_->read(buffer, size); }
    size_t write(const void* buffer, size_t size) override { return io_->write(buffer, size); }
    bool seek(int64_t offset) override { return io_->seek(offset); }
    int64_t position() override { return io_->position(); }
    int64_t size() override { return io_->size(); }
    size_t readAt(int64_t offset, void* buffer, size_t size) override { return io_->readAt(offset, buffer, size); }
    size_t writeAt(int64_t offset, const void* buffer, size_t size) override {
        return io_->writeAt(offset, buffer, size);
    }
    bool sync() override { return output_ && output_->sync(); }
    bool commit() override {
        if (allowCommit_ && !allowCommit_()) {
            output_.reset();  // discarded
            return false;
        }
        return output_ && output_->commit();
    }

private:
    ::Norvik::Platform::OutputFilePtr output_;
    ::Norvik::Platform::FilePtr io_;
    std::function<bool()> allowCommit_;
};

}  // namespace Norvik::Testing
