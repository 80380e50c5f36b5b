// Helpers of the text scan tests: text files held in memory, and a reader's
// points read per point and by its ranges.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "readers/batch_reader.h"
#include "readers/reader.h"
#include "readers/reader_point.h"
#include "testing/memory_platform.h"
#include "testing/test_support.h"

namespace Norvik::Testing {

// Files made of text, held by an in-memory platform installed for the
// object's lifetime.
class InMemoryTexts {
public:
    InMemoryTexts() : scoped_(platform_) {}

    // The name, for a reader's open; valid while the object lives.
    const char16_t* put(std::u16string name, std::string_view text) {
        platform_.putFile(name, std::vector<uint8_t>(text.begin(), text.end()));
        names_.push_back(std::move(name));
        return names_.back().c_str();
    }

private:
    MemoryPlatform platform_;
    ::Norvik::Platform::ScopedPlatform scoped_;
    std::vector<std::u16string> names_;
};

// Every point of the open reader through the extended per-point reads.
inline std::vector<PointCloudEngine::ReaderPoint> readStream(PointCloudEngine::IReader2& reader) {
    std::vector<PointCloudEngine::ReaderPoint> out;
    PointCloudEngine::ReaderPoint p;
    for (bool more = reader.readFirstPointEx(p.x, p.y, p.z, p.red, p.green, p.blue, p.intensity, p.normalX, p.normalY,
                                             p.normalZ, p.custom);
         more; more = reader.readNextPointEx(p.x, p.y, p.z, p.red, p.green, p.blue, p.intensity, p.normalX, p.normalY,
                                             p.normalZ, p.custom)) {
        out.push_back(p);
    }
    return out;
}

// Every point of the open reader through its ranges in order, each read in
// calls of `batch` points.
inline std::vector<PointCloudEngine::ReaderPoint> readRanges(PointCloudEngine::IBatchReader& reader, size_t batch = 7) {
    std::vector<PointCloudEngine::ReaderPoint> out;
    std::vector<PointCloudEngine::ReaderPoint> buffer(batch);
    for (uint64_t r = 0; r < reader.rangeCount(); ++r) {
        auto range = reader.openRange(r, 0);
        uint64_t inRange = 0;
        while (const size_t n = range->read(buffer.data(), batch)) {
            out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
            inRange += n;
        }
        EXPECT_LE(inRange, reader.rangeCapacity()) << "range " << r;
        EXPECT_EQ(range->carry(), 0u);
    }
    return out;
}

// A test of one text reader (its range size given): files of the shared
// data, or text held in memory.
template <class Reader>
class TextReaderTest : public ::testing::Test {
protected:
    explicit TextReaderTest(uint64_t rangeBytes) : reader_(rangeBytes) {}

    // The points of a shared file by the reader's ranges; none when the
    // shared data is absent.
    std::vector<PointCloudEngine::ReaderPoint> readShared(const char* name) {
        const auto dir = sharedDataDir("text-scans");
        if (dir.empty()) return {};
        EXPECT_TRUE(reader_.open(widen(dir / name).c_str())) << reader_.refusalText();
        return readRanges(reader_);
    }
    // The points of `text` by the per-point reads.
    std::vector<PointCloudEngine::ReaderPoint> readText(const std::string& text) {
        EXPECT_TRUE(reader_.open(texts().put(u"scan.txt", text))) << reader_.refusalText();
        return readStream(reader_);
    }
    // Made on first use: while it lives, files are only those it holds.
    InMemoryTexts& texts() {
        if (!texts_) texts_ = std::make_unique<InMemoryTexts>();
        return *texts_;
    }
    void TearDown() override { reader_.close(); }

    std::unique_ptr<InMemoryTexts> texts_;
    Reader reader_;
};

inline bool samePoint(const PointCloudEngine::ReaderPoint& a, const PointCloudEngine::ReaderPoint& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.red == b.red && a.green == b.green && a.blue == b.blue &&
           a.intensity == b.intensity && a.custom == b.custom && a.normalX == b.normalX && a.normalY == b.normalY &&
           a.normalZ == b.normalZ;
}

}  // namespace Norvik::Testing
