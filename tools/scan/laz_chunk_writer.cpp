// LazChunkWriter: gathering, the worker pool, in-order appending.
#include "tools/scan/laz_chunk_writer.h"

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace Tamber {

namespace pce = Norvik::PointCloudEngine;

namespace {

// The affinity mask counts the processors this process may run on, which can be fewer than the
// machine has; the fallback may report 0, hence the floor of one.
unsigned usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Chunks out at once per worker: enough that no worker waits for the
// appending, few enough that memory stays small.
constexpr uint64_t kChunksPerWorker = 2;

}  // namespace

LazChunkWriter::LazChunkWriter(OutputFile& file, const std::vector<pce::LazItem>& items, uint16_t recordLength,
                               uint64_t tableOffsetAt, unsigned threads)
    : file_(file),
      items_(items),
      recordLength_(recordLength),
      tableOffsetAt_(tableOffsetAt),
      threads_(threads != 0 ? threads : usableProcessors()) {
    chunk_.resize(size_t{pce::kLazWriterChunkSize} * recordLength);
}

// stop_ is set under the lock so that no worker can miss it between testing and sleeping. Chunks
// not yet appended are dropped; finish() is what completes the file.
LazChunkWriter::~LazChunkWriter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        queue_.clear();
    }
    work_.notify_all();
    for (auto& t : workers_) t.join();
}

// A true result does not yet mean that the record is coded: a worker's error shows up in a later
// call.
bool LazChunkWriter::add(const uint8_t* record) {
    if (failed_) return false;
    std::memcpy(chunk_.data() + gathered_ * recordLength_, record, recordLength_);
    if (++gathered_ == pce::kLazWriterChunkSize) submit();
    return !failed_;
}

void LazChunkWriter::startWorkers() {
    for (unsigned t = 0; t < threads_; ++t) workers_.emplace_back([this] { work(); });
}

// Hands over a copy of just the gathered records, as chunk_ is filled again at once.
void LazChunkWriter::submit() {
    std::vector<uint8_t> records(chunk_.begin(),
                                 chunk_.begin() + static_cast<std::ptrdiff_t>(gathered_ * recordLength_));
    gathered_ = 0;
    queue({0, std::move(records)});
}

void LazChunkWriter::queue(Job job) {
    if (workers_.empty()) startWorkers();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job.index = submitted_++;
        queue_.push_back(std::move(job));
    }
    work_.notify_one();
    // Holds memory down: with 4 workers the caller waits here while more than 8 chunks are out.
    if (!drain(kChunksPerWorker * threads_)) failed_ = true;
}

// Has to come before the first chunk is queued: the workers start then and make their decoder
// once, from the recoding_ they find.
void LazChunkWriter::recodeFrom(Recoding recoding) { recoding_ = std::make_unique<Recoding>(std::move(recoding)); }

// Refused while records are gathered, since the new chunk would then be placed ahead of them.
bool LazChunkWriter::addCoded(std::vector<uint8_t> bytes) {
    if (failed_ || !recoding_ || gathered_ != 0) return false;
    queue({0, std::move(bytes), true});
    return !failed_;
}

// Runs on a worker; a failure is thrown to work(), which passes it on to drain(). Only full chunks
// can be coded again, and the lock is taken for the tallies alone.
std::vector<uint8_t> LazChunkWriter::recoded(pce::LazChunkDecoder& decoder, const std::vector<uint8_t>& bytes,
                                             std::vector<uint8_t>& buffer) {
    constexpr uint32_t kPoints = pce::kLazWriterChunkSize;
    buffer.resize(size_t{kPoints} * recoding_->recordLength);
    size_t got = 0;
    if (decoder.begin(bytes.data(), bytes.size(), kPoints) != pce::LazStatus::kOk ||
        decoder.next(buffer.data(), kPoints, got) != pce::LazStatus::kOk || got != kPoints)
        throw std::runtime_error("a LAZ chunk to be coded again does not decode");
    std::vector<uint8_t> records(size_t{kPoints} * recordLength_);
    std::array<uint64_t, 16> returns{};
    recoding_->convert(buffer.data(), kPoints, records.data(), returns.data());
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t r = 0; r < returns.size(); ++r) recodedReturns_[r] += returns[r];
    return records;
}

void LazChunkWriter::work() {
    try {
        // Each worker has its own encoder and decoder, used again from chunk to chunk.
        pce::LazChunkEncoder encoder(items_, recordLength_);
        std::unique_ptr<pce::LazChunkDecoder> decoder;
        if (recoding_) decoder = std::make_unique<pce::LazChunkDecoder>(recoding_->parameters, recoding_->recordLength);
        std::vector<uint8_t> decoded;
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
                if (stop_) return;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            if (job.coded) job.records = recoded(*decoder, job.records, decoded);
            std::vector<uint8_t> bytes;
            bytes.reserve(job.records.size() / 4);
            encoder.encode(job.records.data(), job.records.size() / recordLength_, bytes);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Chunks finish in any order, so they wait here under their index until drain()
                // reaches them.
                coded_.emplace(job.index, std::move(bytes));
            }
            done_.notify_one();
        }
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Only the first error is kept; drain() finds it and returns false.
            if (!error_) error_ = std::current_exception();
        }
        done_.notify_one();
    }
}

// Appends finished chunks strictly by index, on the calling thread, and waits only while more than
// `inFlight` are out; 0 waits for all of them. With no more than that out, it takes what is ready
// and returns.
bool LazChunkWriter::drain(uint64_t inFlight) {
    for (;;) {
        std::vector<uint8_t> bytes;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            auto next = coded_.find(appended_);
            while (next == coded_.end() && !error_ && submitted_ - appended_ > inFlight) {
                done_.wait(lock);
                next = coded_.find(appended_);
            }
            if (error_) return false;
            if (next == coded_.end()) return true;
            bytes = std::move(next->second);
            coded_.erase(next);
        }
        // Done without the lock, so that the workers go on during the file write.
        appendChunk(bytes);
        ++appended_;
    }
}

void LazChunkWriter::appendChunk(const std::vector<uint8_t>& bytes) {
    // The sizes are kept as 32-bit numbers for the chunk table, so a larger chunk fails the file.
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
        failed_ = true;
        return;
    }
    chunkBytes_.push_back(static_cast<uint32_t>(bytes.size()));
    file_.append(bytes.data(), bytes.size());
}

// Gathered records that do not fill a chunk stay behind for pending(). failed_ is tested again
// because appendChunk() can set it during the drain.
bool LazChunkWriter::settle() { return !failed_ && drain(0) && !failed_; }

bool LazChunkWriter::finish() {
    if (failed_) return false;
    if (gathered_ != 0) {
        if (workers_.empty()) {
            // The whole file is this one chunk: no threads for it.
            pce::LazChunkEncoder encoder(items_, recordLength_);
            std::vector<uint8_t> bytes;
            encoder.encode(chunk_.data(), gathered_, bytes);
            gathered_ = 0;
            ++submitted_;
            appendChunk(bytes);
            ++appended_;
        } else {
            submit();
        }
    }
    if (failed_ || !drain(0)) return false;
    // The table goes right behind the last chunk, and its position then into the 8 bytes kept at
    // tableOffsetAt_.
    const auto tableAt = static_cast<int64_t>(file_.size());
    const auto table = pce::lazChunkTable(chunkBytes_);
    file_.append(table.data(), table.size());
    file_.overwrite(tableOffsetAt_, &tableAt, sizeof tableAt);
    return !failed_;
}

}  // namespace Tamber
