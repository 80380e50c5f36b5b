// StreamConsumer: batches to the sink, failures to a stop request.
#include "tools/tamber/point_consumer.h"

#include <exception>

namespace Tamber {

// Passes each batch in the buffer to the sink and turns an exception from it into a stored message
// and a stop flag, which the engine reads through isStopRequested.
StreamConsumer::StreamConsumer(BufferLayout layout, Sink sink) : buffer_(layout), sink_(std::move(sink)) {}

void StreamConsumer::onBatchReady() {
    // A batch that arrives after a stop is dropped and not counted.
    if (stop_.load()) return;
    try {
        sink_(buffer_);
        delivered_ += buffer_.count();
        ++batches_;
    } catch (const std::exception& e) {
        // The message is stored before the flag, so whoever sees this stop can already read its
        // reason.
        std::lock_guard<std::mutex> lock(errorLock_);
        error_ = e.what();
        stop_.store(true);
    } catch (...) {
        std::lock_guard<std::mutex> lock(errorLock_);
        error_ = "the batch could not be handled";
        stop_.store(true);
    }
}

std::string StreamConsumer::error() const {
    std::lock_guard<std::mutex> lock(errorLock_);
    return error_;
}

}  // namespace Tamber
