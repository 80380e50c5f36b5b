// Failures tamber names for what they are: results that did not reach the
// standard output, a file that another process holds open, a binary XYZ
// scan cut short, coordinates that a scale makes infinite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/platform.h"
#include "testing/test_support.h"
#include "tools/tamber/tamber_child.h"

namespace Tamber {
namespace {

namespace fs = std::filesystem;

class NamedFailures : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return dir_.file(name).string(); }
    void SetUp() override {
        ASSERT_EQ(tamber({"synth", path("scan.las"), "--points", "20000", "-q"}).exitCode, 0);
        ASSERT_EQ(tamber({"import", path("scan.las"), path("scan.pcg"), "-q"}).exitCode, 0);
    }

    Norvik::Testing::ScratchDir dir_;
};

// Every command that prints results fails when they cannot be written.
TEST_F(NamedFailures, ResultsThatDoNotReachTheStandardOutputFail) {
    const std::vector<std::string> toFull = {"/bin/sh", "-c", "exec \"$0\" \"$@\" > /dev/full"};
    const std::vector<std::vector<std::string>> commands = {
        {"info", path("scan.pcg")},
        {"info", path("scan.pcg"), "--json"},
        {"info", path("scan.las")},
        {"import", path("scan.las"), path("again.pcg")},
        {"convert", path("scan.pcg"), path("v3.pcg"), "--version", "3"},
        {"view", path("scan.pcg"), "--png", path("view.png"), "--width", "64", "--height", "48"},
        {"stream", path("scan.pcg"), "-", "--percent", "1"},
        {"synth", path("more.las"), "--points", "10"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0] + (command.size() > 2 ? " " + command[2] : ""));
        const Outcome run = Child(command, toFull).finish();
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find("the standard output"), std::string::npos) << run.err;
    }
    // The same commands with somewhere to write succeed.
    EXPECT_EQ(tamber({"info", path("scan.pcg")}).exitCode, 0);
}

// A file another process holds: opened for reading, it cannot be replaced;
// being replaced, it cannot be read. Each refusal says so.
TEST_F(NamedFailures, AFileHeldByAnotherProcessIsNamedAsSuch) {
    const std::u16string pcg = dir_.wide("scan.pcg");
    {
        auto reading = Norvik::Platform::Platform::system().openForReading(pcg);
        ASSERT_TRUE(reading);
        const Outcome import = tamber({"import", path("scan.las"), path("scan.pcg")});
        EXPECT_EQ(import.exitCode, 1);
        EXPECT_NE(import.err.find("another process has " + path("scan.pcg") + " open"), std::string::npos)
            << import.err;
        ASSERT_EQ(tamber({"import", path("scan.las"), path("copy.pcg"), "-q"}).exitCode, 0);
        const Outcome convert = tamber({"convert", path("copy.pcg"), path("scan.pcg"), "--version", "3"});
        EXPECT_EQ(convert.exitCode, 1);
        EXPECT_NE(convert.err.find("another process has it open"), std::string::npos) << convert.err;
        const Outcome stream = tamber({"stream", path("copy.pcg"), path("scan.pcg"), "--format", "xyz"});
        EXPECT_NE(stream.exitCode, 0);
        EXPECT_NE(stream.err.find("another process has it open"), std::string::npos) << stream.err;
    }
    {
        auto replacing = Norvik::Platform::Platform::system().createOutput(pcg);
        ASSERT_TRUE(replacing);
        for (const std::vector<std::string>& command : {std::vector<std::string>{"info", path("scan.pcg")},
                                                        {"view", path("scan.pcg"), "--png", path("v.png")},
                                                        {"stream", path("scan.pcg"), path("out.xyz")}}) {
            SCOPED_TRACE(command[0]);
            const Outcome run = tamber(command);
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_NE(run.err.find("another process has it open for writing"), std::string::npos) << run.err;
        }
    }
    EXPECT_EQ(tamber({"info", path("scan.pcg")}).exitCode, 0);
}

// A binary XYZ scan cut short imports its complete records with a warning,
// as a LAS file cut short does.
TEST_F(NamedFailures, ABinaryXyzScanCutShortWarns) {
    ASSERT_EQ(tamber({"synth", path("scan.xyb"), "--points", "5000", "-q"}).exitCode, 0);
    fs::resize_file(path("scan.xyb"), fs::file_size(path("scan.xyb")) - 11);
    const Outcome run = tamber({"import", path("scan.xyb"), path("xyb.pcg")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("warning: " + path("scan.xyb") +
                           ": the header's Rows 1 and Cols 5,000 make 5,000 records, the file holds 4,999 and 15 "
                           "bytes of a record cut short"),
              std::string::npos)
        << run.err;
}

// A z scale that makes every z infinite: the warning names the scale, the
// failure what it did to the points.
TEST_F(NamedFailures, AScaleThatMakesEveryZInfiniteIsNamed) {
    fs::copy_file(path("scan.las"), path("scaled.las"));
    {
        std::fstream f(path("scaled.las"), std::ios::in | std::ios::out | std::ios::binary);
        const double scale = 1e308;
        f.seekp(147);
        f.write(reinterpret_cast<const char*>(&scale), sizeof scale);
    }
    const Outcome run = tamber({"import", path("scaled.las"), path("scaled.pcg")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("z scale and offset (1e+308"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("is infinite or not a number"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("shows why"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace Tamber
