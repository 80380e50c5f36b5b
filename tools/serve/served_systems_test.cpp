// Files served together: one system, a mix refused or allowed with a
// warning, a file without a system named beside the others.
#include "tools/serve/served_systems.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "testing/test_support.h"
#include "tools/tamber/command_error.h"

namespace Tamber {
namespace {

class ServedSystems : public ::testing::Test {
protected:
    // A PCG file name whose sidecar names `epsg` (0: no sidecar).
    std::string file(const std::string& name, uint32_t epsg) {
        const std::string path = dir_.file(name).string();
        // The temporary stream closes at the end of this statement, so the sidecar is complete
        // before anything reads it. No PCG file is written: the check is given a name whose
        // sidecar alone exists.
        if (epsg != 0) std::ofstream(path + ".srs.json") << "{\"epsg\": " << epsg << "}\n";
        return path;
    }
    // What `checkServedSystems` writes as warnings.
    std::string warningsOf(const std::vector<std::string>& files, bool allowMixed,
                           std::vector<ServedSystem>* systems = nullptr) {
        std::FILE* out = std::tmpfile();
        const auto found = checkServedSystems(files, allowMixed, out);
        if (systems) *systems = found;
        // The same stream is written and then read, and C requires a reposition between the two;
        // it also takes the reading back to the first warning.
        std::rewind(out);
        std::string text;
        // An int holds EOF apart from the byte 0xFF, which a char could confuse with it.
        for (int c; (c = std::fgetc(out)) != EOF;) text.push_back(static_cast<char>(c));
        std::fclose(out);
        return text;
    }
    Norvik::Testing::ScratchDir dir_;
};

TEST_F(ServedSystems, OneSystemAMixOrAFileWithout) {
    const std::string a = file("a.pcg", 2992), b = file("b.pcg", 2992), c = file("c.pcg", 4326),
                      none = file("none.pcg", 0);
    std::vector<ServedSystem> systems;
    EXPECT_EQ(warningsOf({a, b}, false, &systems), "");
    ASSERT_EQ(systems.size(), 2u);
    // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the name free.
    EXPECT_EQ(systems[0].name.rfind("EPSG:2992", 0), 0u);
    EXPECT_EQ(systems[0].unit, "ft");

    try {
        warningsOf({a, c}, false);
        // Reached only when nothing was thrown; without it a mix that was let through would pass
        // the test unnoticed.
        ADD_FAILURE() << "a mix of systems was served";
    } catch (const CommandError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(a + " is in EPSG:2992"), std::string::npos) << what;
        EXPECT_NE(what.find(c + " in EPSG:4326"), std::string::npos) << what;
        EXPECT_NE(what.find("--allow-mixed-crs"), std::string::npos) << what;
    }
    EXPECT_NE(warningsOf({a, c}, true).find("different coordinate systems"), std::string::npos);

    // The file without a system comes first here, so the reference is the second file and the
    // warning must still reach back to index 0.
    const std::string without = warningsOf({none, a}, false, &systems);
    EXPECT_NE(without.find(none + " records no coordinate system; it is shown as if in EPSG:2992"), std::string::npos)
        << without;
    EXPECT_EQ(systems[0].name, "");
    EXPECT_EQ(warningsOf({none}, false), "");  // nothing to be beside
}

}  // namespace
}  // namespace Tamber
