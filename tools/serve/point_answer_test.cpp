// PointAnswer: the byte layout the page decodes, and the interleaving that
// makes every block an even thinning of the whole answer; its blocks handed
// out in order by the encoders, in parts; one read shared by the parts.
#include "tools/serve/point_answer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "tools/serve/block_pipeline.h"
#include "tools/serve/shared_reads.h"

namespace Tamber {
namespace {

RecordBuffer records(uint32_t n) {
    RecordBuffer buffer;
    buffer.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        unsigned char* r = buffer.record(i);
        const float xyz[3] = {static_cast<float>(i), 0.5f, -2.0f};
        std::memcpy(r, xyz, 12);
        r[12] = 0x33, r[13] = 0x22, r[14] = static_cast<unsigned char>(i), r[15] = 0x80;  // blue, green, red, intensity
        r[18] = static_cast<unsigned char>(10 + i);                                       // class
    }
    return buffer;
}

TEST(PointAnswer, InterleavesGroupsAndPacksColourAndClass) {
    // 11 points in groups of 2, blocks of about 4: 3 blocks holding the groups
    // {0, 3}, {1, 4}, {2, 5}; the last group is a single point.
    const PointAnswer a(records(11), {1000, 2000, 3000}, 0.25, 42, 4, 2);
    ASSERT_EQ(a.blocks(), 3u);
    // The page finds every block's start from the one before: 8 + 16 n + n padded to 4.
    std::vector<unsigned char> block;
    a.encodeBlock(0, block);
    EXPECT_EQ(block.size(), 8 + 4 * 16 + 4u);
    a.encodeBlock(2, block);
    EXPECT_EQ(block.size(), 8 + 3 * 16 + 4u);

    const std::vector<unsigned char> bytes = a.bytes();
    DecodedAnswer d;
    ASSERT_TRUE(decodeAnswer(bytes.data(), bytes.size(), d));
    EXPECT_EQ(d.points, 11u);
    // The header's most points in a block bounds every block (the page sizes
    // its reads by it), also where the groups do not share out evenly: 13
    // points in 7 groups of 2, 3 blocks of about 5, the first holding 6.
    const PointAnswer uneven(records(13), {}, 0, 1, 5, 2);
    const std::vector<unsigned char> unevenBytes = uneven.bytes();
    uint32_t most = 0;
    std::memcpy(&most, unevenBytes.data() + 12, 4);
    EXPECT_EQ(most, 6u);
    DecodedAnswer e;
    EXPECT_TRUE(decodeAnswer(unevenBytes.data(), unevenBytes.size(), e));
    EXPECT_EQ(d.translation.y, 2000);
    EXPECT_EQ(d.readSeconds, 0.25);
    EXPECT_EQ(d.view, 42u);
    const uint32_t order[] = {0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10};
    ASSERT_EQ(d.all.size(), 11u);
    for (size_t j = 0; j < 11; ++j) {
        const uint32_t i = order[j];
        const AnswerPoint& p = d.all[j];
        EXPECT_EQ(p.x, static_cast<float>(i));
        EXPECT_EQ(p.z, -2.0f);
        EXPECT_EQ(p.red, i);
        EXPECT_EQ(p.green, 0x22);
        EXPECT_EQ(p.blue, 0x33);
        EXPECT_EQ(p.intensity, 0x80);
        EXPECT_EQ(p.classification, 10 + i);
    }
    // A cut answer is not a whole one.
    EXPECT_FALSE(decodeAnswer(bytes.data(), bytes.size() - 4, d));

    // Fewer points than one block: one block, every group in order.
    const PointAnswer small(records(5), {}, 0, 1, 65536);
    EXPECT_EQ(small.blocks(), 1u);
    const std::vector<unsigned char> smallBytes = small.bytes();
    ASSERT_TRUE(decodeAnswer(smallBytes.data(), smallBytes.size(), d));
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(d.all[i].x, static_cast<float>(i));
}

TEST(PointAnswer, NoPointsIsAHeaderAlone) {
    const PointAnswer a(records(0), {}, 0, 1, 65536);
    const std::vector<unsigned char> bytes = a.bytes();
    EXPECT_EQ(bytes.size(), kAnswerHeaderSize);
    DecodedAnswer d;
    EXPECT_TRUE(decodeAnswer(bytes.data(), bytes.size(), d));
    EXPECT_EQ(d.blocks, 0u);
}

TEST(BlockPipeline, HandsOutTheBlocksInOrderAndStopsWhenLeftEarly) {
    // 40 blocks through a ring of 3, encoded by 3 threads at once and by the
    // sender when it finds a block not begun: every slot is reused many
    // times, and what is sent must still be exactly the answer, block by
    // block. Who encodes which block differs from round to round, and a task
    // left behind in the queue (its block taken by the sender) must never
    // write into a slot that has moved on.
    EncoderPool encoders(3);
    const PointAnswer a(records(157), {}, 0, 1, 4, 1);
    ASSERT_EQ(a.blocks(), 40u);
    const std::vector<unsigned char> whole = a.bytes();
    for (int round = 0; round < 1000; ++round) {
        std::vector<unsigned char> sent(a.header().begin(), a.header().end());
        BlockPipeline pipeline(a, encoders, 2);
        for (uint32_t k = 0; k < a.blocks(); ++k) {
            const std::vector<unsigned char>& block = pipeline.next();
            sent.insert(sent.end(), block.begin(), block.end());
        }
        EXPECT_THROW(pipeline.next(), std::logic_error);
        ASSERT_EQ(sent, whole) << "round " << round;
    }

    // In 3 parts: part p is its header and the blocks p, p + 3, ...; the
    // parts together hold every point once.
    uint32_t points = 0;
    for (uint32_t p = 0; p < 3; ++p) {
        const auto header = a.partHeader(p, 3);
        std::vector<unsigned char> part(header.begin(), header.end());
        BlockPipeline pipeline(a, encoders, 2, p, 3);
        ASSERT_EQ(pipeline.blocks(), p == 0 ? 14u : 13u);
        for (uint32_t j = 0; j < pipeline.blocks(); ++j) {
            const std::vector<unsigned char>& block = pipeline.next();
            part.insert(part.end(), block.begin(), block.end());
        }
        EXPECT_EQ(part.size(), a.partSize(p, 3));
        DecodedAnswer d;
        ASSERT_TRUE(decodeAnswer(part.data(), part.size(), d)) << p;
        EXPECT_EQ(d.part, p);
        EXPECT_EQ(d.parts, 3u);
        points += static_cast<uint32_t>(d.all.size());
    }
    EXPECT_EQ(points, 157u);

    // A view the page no longer wants: the sender stops after one block (or
    // none), and the blocks queued or in work must not hold it up.
    for (int taken = 0; taken < 2; ++taken) {
        BlockPipeline pipeline(a, encoders, 2);
        if (taken) {
            EXPECT_EQ(pipeline.next().size(), 8 + 4 * 16 + 4u);
        }
    }
}

TEST(SharedReads, PartsShareOneReadAndAnAbandonedOneIsLetGo) {
    RecordPool pool(1 << 20);
    PointAdmission admission(1000);
    SharedReads reads(std::chrono::milliseconds(50));
    std::atomic<int> calls{0};
    const auto read = [&] {
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the other parts come meanwhile
        auto ticket = std::make_shared<AdmissionTicket>(admission, 100);
        return ReadOutcome{std::make_shared<SharedAnswer>(PointAnswer(records(10), {}, 0, 1, 4), pool, ticket), 200,
                           ""};
    };
    std::shared_ptr<SharedAnswer> got[3];
    {
        std::vector<std::thread> parts;
        for (int p = 0; p < 3; ++p)
            parts.emplace_back([&, p] { got[p] = reads.take("view 1", 3, "p", 1, read).answer; });
        for (std::thread& t : parts) t.join();
    }
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(got[0] && got[0] == got[1] && got[1] == got[2]);
    EXPECT_EQ(reads.held(), 0u);  // every part took it
    for (auto& g : got) g.reset();

    // Only one of two parts comes: its records and admission stay held for
    // the other until something says it will not come.
    std::weak_ptr<SharedAnswer> lone = reads.take("view 2", 2, "p", 2, read).answer;
    EXPECT_FALSE(lone.expired());
    EXPECT_EQ(reads.held(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    reads.take("view 3", 2, "p", 3, [] { return ReadOutcome{nullptr, 409, "stale"}; });  // a failure is not kept either
    EXPECT_TRUE(lone.expired());                                                         // kept past its time
    EXPECT_EQ(reads.held(), 0u);
    EXPECT_EQ(admission.inFlight(), 0u);

    // Let go at once: when the page asks for a newer view, and when a part
    // that took the read ended unsent. Other pages' newer views change nothing.
    SharedReads patient(std::chrono::hours(1));
    lone = patient.take("view 4", 2, "p", 4, read).answer;
    patient.arrived("q", 9);
    patient.arrived("p", 4);
    EXPECT_EQ(patient.held(), 1u);
    patient.arrived("p", 5);
    EXPECT_TRUE(lone.expired());
    std::shared_ptr<SharedAnswer> taken = patient.take("view 6", 2, "p", 6, read).answer;
    patient.abandon(std::make_shared<SharedAnswer>(PointAnswer(records(10), {}, 0, 1, 4), pool, nullptr));
    EXPECT_EQ(patient.held(), 1u);  // another answer
    patient.abandon(taken);
    EXPECT_EQ(patient.held(), 0u);
    lone = taken;
    taken.reset();
    EXPECT_TRUE(lone.expired());
    EXPECT_EQ(admission.inFlight(), 0u);
}

}  // namespace
}  // namespace Tamber
