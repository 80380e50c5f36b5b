// Files opened for reading beyond the process's limit of open files: their
// descriptors given back and taken again, their bytes the same, a file
// changed meanwhile read as failed, and an open refused for want of a
// descriptor named as such.
#include "platform/reopening_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "testing/test_support.h"

namespace Norvik::Platform {
namespace {

namespace fs = std::filesystem;

// The bytes of file `i`: its number, then a run that tells it from the others.
std::string contentOf(int i) {
    std::string text = "file " + std::to_string(i) + ":";
    for (int k = 0; k < 300; ++k) text += static_cast<char>('a' + (i + k) % 26);
    return text;
}

TEST(ReopeningFileTest, ManyMoreFilesThanTheLimitAllowsStayReadable) {
    Testing::ScratchDir dir;
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i) ASSERT_TRUE(Testing::writeFileBytes(dir.file(std::to_string(i)), contentOf(i)));

    const Testing::ScopedOpenFileLimit limit(64);
    ASSERT_EQ(ReopeningFile::descriptorBudget(), 32u);
    std::vector<FilePtr> files;
    for (int i = 0; i < kFiles; ++i) {
        files.push_back(Platform::system().openForReading(dir.wide(std::to_string(i))));
        ASSERT_TRUE(files.back()) << i;
    }
    EXPECT_LE(ReopeningFile::descriptorsHeld(), ReopeningFile::descriptorBudget());
    EXPECT_FALSE(dynamic_cast<ReopeningFile&>(*files.front()).holdsDescriptor());
    EXPECT_TRUE(dynamic_cast<ReopeningFile&>(*files.back()).holdsDescriptor());

    // Every file, out of order, through each way of reading: its own bytes.
    for (int round = 0; round < 2; ++round) {
        for (int j = 0; j < kFiles; ++j) {
            const int i = (j * 7 + round) % kFiles;
            File& file = *files[static_cast<size_t>(i)];
            const std::string want = contentOf(i);
            std::string got(want.size(), '\0');
            ASSERT_EQ(file.readAt(0, got.data(), got.size()), want.size()) << i;
            EXPECT_EQ(got, want) << i;
            EXPECT_EQ(file.size(), static_cast<int64_t>(want.size())) << i;
            // The stream position survives its descriptor given back.
            if (round == 0) {
                ASSERT_TRUE(file.seek(5));
            } else {
                std::string tail(want.size() - 5, '\0');
                ASSERT_EQ(file.read(tail.data(), tail.size()), tail.size()) << i;
                EXPECT_EQ(tail, want.substr(5)) << i;
                EXPECT_EQ(file.position(), static_cast<int64_t>(want.size()));
            }
        }
    }
    EXPECT_LE(ReopeningFile::descriptorsHeld(), ReopeningFile::descriptorBudget());
    files.clear();
    EXPECT_EQ(ReopeningFile::descriptorsHeld(), 0u);
}

TEST(ReopeningFileTest, AFileChangedWhileItsDescriptorWasGivenBackReadsAsFailed) {
    Testing::ScratchDir dir;
    const Testing::ScopedOpenFileLimit limit(32);
    const size_t budget = ReopeningFile::descriptorBudget();
    struct Case {
        const char* what;
        void (*change)(const fs::path& file, const fs::path& spare);
        bool readable;
    };
    const Case cases[] = {
        {"untouched", [](const fs::path&, const fs::path&) {}, true},
        {"replaced by another file of the same bytes",
         [](const fs::path& file, const fs::path& spare) {
             Testing::writeFileBytes(spare, Testing::readFileBytes(file));
             fs::rename(spare, file);
         },
         false},
        {"grown", [](const fs::path& file, const fs::path&) { Testing::writeFileBytes(file, contentOf(0) + "more"); },
         false},
        {"removed", [](const fs::path& file, const fs::path&) { fs::remove(file); }, false},
    };
    for (const Case& c : cases) {
        const fs::path path = dir.file("scan"), spare = dir.file("spare");
        ASSERT_TRUE(Testing::writeFileBytes(path, contentOf(0)));
        FilePtr file = Platform::system().openForReading(Testing::widen(path));
        ASSERT_TRUE(file) << c.what;
        // Files opened after it take its descriptor.
        std::vector<FilePtr> others;
        for (size_t i = 0; i <= budget; ++i) {
            const fs::path other = dir.file("other" + std::to_string(i));
            ASSERT_TRUE(Testing::writeFileBytes(other, "x"));
            others.push_back(Platform::system().openForReading(Testing::widen(other)));
            ASSERT_TRUE(others.back()) << c.what;
        }
        ASSERT_FALSE(dynamic_cast<ReopeningFile&>(*file).holdsDescriptor()) << c.what;
        c.change(path, spare);
        std::string got(contentOf(0).size(), '\0');
        const size_t read = file->readAt(0, got.data(), got.size());
        EXPECT_EQ(read == got.size() && got == contentOf(0), c.readable) << c.what;
        // A file found changed stays failed, whatever comes back under its name.
        if (!c.readable) {
            Testing::writeFileBytes(path, contentOf(0));
            EXPECT_EQ(file->readAt(0, got.data(), got.size()), 0u) << c.what;
        }
    }
}

TEST(ReopeningFileTest, AnOpenWithoutADescriptorLeftSaysSo) {
    Testing::ScratchDir dir;
    const fs::path path = dir.file("scan");
    ASSERT_TRUE(Testing::writeFileBytes(path, "bytes"));
    const Testing::ScopedOpenFileLimit limit(Testing::openDescriptorCount() + 16);
    // Descriptors of the process's own, not the platform's, until none is left.
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    const FilePtr file = Platform::system().openForReading(Testing::widen(path));
    const std::string why = Platform::system().whyNotReadable(Testing::widen(path));
    for (const int fd : taken) ::close(fd);
    EXPECT_FALSE(file);
    EXPECT_EQ(why.rfind("too many open files (this process's limit of open files, ", 0), 0u) << why;
    // With descriptors back, the same file opens.
    EXPECT_TRUE(Platform::system().openForReading(Testing::widen(path)));
}

}  // namespace
}  // namespace Norvik::Platform
