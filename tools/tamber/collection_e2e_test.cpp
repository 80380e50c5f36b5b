// Collections end to end: plan, the parts' imports, collect; and a part that
// is missing, changed or built from other sources named by collect.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "testing/test_support.h"
#include "tools/scan/las_writer.h"
#include "tools/tamber/tamber_child.h"

namespace Tamber {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json readJson(const fs::path& path) {
    std::ifstream in(path);
    return json::parse(in);
}

class Collection : public ::testing::Test {
protected:
    void SetUp() override {
        // Four tiles in a row of different sizes: 3,000 + 1,000 + 1,000 + 3,000.
        const uint32_t sizes[] = {3000, 1000, 1000, 3000};
        for (int t = 0; t < 4; ++t) {
            LasWriter writer;
            const fs::path path = dir_.file("tile" + std::to_string(t) + ".las");
            ASSERT_TRUE(writer.open(path, LasWriterOptions{}));
            LasPoint p;
            for (uint32_t i = 0; i < sizes[t]; ++i) {
                p.x = 100.0 * t + (i * 37 % 1000) * 0.1, p.y = (i * 61 % 1000) * 0.1, p.z = i % 11;
                p.intensity = static_cast<uint16_t>(i);
                ASSERT_TRUE(writer.write(p));
            }
            ASSERT_TRUE(writer.finish());
            tiles_.push_back(path.string());
        }
    }

    // A plan of the tiles in `parts` parts in `folder`, every part built.
    fs::path build(const std::string& folder, int parts) {
        const fs::path at = dir_.file(folder);
        fs::create_directories(at);
        std::vector<std::string> args = {"plan"};
        args.insert(args.end(), tiles_.begin(), tiles_.end());
        args.insert(args.end(), {"--parts", std::to_string(parts), "-o", (at / "plan.json").string(), "-q"});
        const Outcome planned = tamber(args);
        EXPECT_EQ(planned.exitCode, 0) << planned.err;
        for (int i = 0; i < parts; ++i) {
            const Outcome run = tamber(
                {"import", "--plan", (at / "plan.json").string(), "--part", std::to_string(i), "-q"});
            EXPECT_EQ(run.exitCode, 0) << run.err;
        }
        return at / "plan.json";
    }

    Norvik::Testing::ScratchDir dir_;
    std::vector<std::string> tiles_;
};

TEST_F(Collection, PartsImportedByThePlanAreCollected) {
    const fs::path plan = build("c", 2);
    const json p = readJson(plan);
    ASSERT_EQ(p["parts"].size(), 2u);
    // The large tiles at both ends of the row go with their small neighbours.
    EXPECT_EQ(p["parts"][0]["points"], 4000);
    EXPECT_EQ(p["parts"][1]["points"], 4000);

    const Outcome run = tamber({"collect", plan.string(), "--overview-points", "400"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("collected 2 parts"), std::string::npos) << run.out;
    const json c = readJson(plan.parent_path() / "collection.json");
    EXPECT_EQ(c["points"], 8000);
    ASSERT_EQ(c["parts"].size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const json& part = c["parts"][i];
        EXPECT_EQ(part["file"], p["parts"][i]["file"]);
        EXPECT_EQ(part["points"], 4000);
        EXPECT_NE(std::find(part["attributes"].begin(), part["attributes"].end(), "Intensity"),
                  part["attributes"].end())
            << part.dump();
        // The part's bounds are its tiles' (to the float the file stores).
        EXPECT_NEAR(part["bounds"]["min"][0].get<double>(), p["parts"][i]["bounds"]["min"][0].get<double>(), 0.01);
        EXPECT_NEAR(part["bounds"]["max"][0].get<double>(), p["parts"][i]["bounds"]["max"][0].get<double>(), 0.01);
        EXPECT_TRUE(part["srs"].is_null());
    }
    // 400 of 8,000 points: 5 % of each part's cells, in the overview file.
    EXPECT_EQ(c["overview"]["percent"], 5);
    const uint64_t overview = c["overview"]["points"];
    EXPECT_GT(overview, 0u);
    EXPECT_LT(overview, 1000u);
    const Outcome info = tamber({"info", (plan.parent_path() / "overview.pcg").string(), "--json"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(json::parse(info.out)["pointCount"], overview);
    // Nothing of the collect's own is left beside the parts.
    for (const auto& e : fs::directory_iterator(plan.parent_path()))
        EXPECT_NE(e.path().filename().string().rfind(".collect", 0), 0u) << e.path();
}

// Each case starts from a copy of a complete build and spoils it one way.
TEST_F(Collection, CollectNamesPartsThatAreMissingOrStale) {
    const fs::path pristine = build("pristine", 2).parent_path();
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> spoil;
        std::string says;
    };
    const Case cases[] = {
        {"a part removed", [](const fs::path& at) { fs::remove(at / "part-001.pcg"); },
         "part 1 (" + std::string() + "%/part-001.pcg) is missing"},
        {"a part replaced by another",
         [](const fs::path& at) {
             fs::copy_file(at / "part-000.pcg", at / "part-001.pcg", fs::copy_options::overwrite_existing);
         },
         "part-001.pcg) is stale: it changed after it was built"},
        {"a part without its record", [](const fs::path& at) { fs::remove(at / "part-000.pcg.build.json"); },
         "part-000.pcg) has no build record"},
        {"the plan moved a source between parts",
         [](const fs::path& at) {
             json p = readJson(at / "plan.json");
             p["parts"][0]["sources"].push_back(p["parts"][1]["sources"][0]);
             p["parts"][1]["sources"].erase(0);
             std::ofstream(at / "plan.json", std::ios::trunc) << p.dump();
         },
         "part-000.pcg) is stale: it was built from 2 source(s) (4000 points), the plan gives 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path at = dir_.file(std::string("case-") + std::to_string(&c - cases));
        fs::copy(pristine, at, fs::copy_options::recursive);
        c.spoil(at);
        const Outcome run = tamber({"collect", (at / "plan.json").string(), "-q"});
        EXPECT_EQ(run.exitCode, 1);
        std::string says = c.says;
        if (says.find('%') != std::string::npos) says.replace(says.find('%'), 1, at.string());
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(at / "collection.json"));
    }
}

TEST_F(Collection, PlannedImportsRefuseWhatTheyCannotBuild) {
    const fs::path plan = build("c", 2);
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string says;
    };
    const Case cases[] = {
        {{"--part", "2"}, 2, "--part 2 is not in"},
        {{}, 2, "--plan takes --part I"},
        {{"--part", "0", tiles_[0]}, 2, "--plan takes --part I and no sources"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"import", "--plan", plan.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome run = tamber(args);
        EXPECT_EQ(run.exitCode, c.exit) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    // A source that changed after the plan was made.
    std::ofstream(tiles_[0], std::ios::app) << "more bytes";
    const Outcome changed = tamber({"import", "--plan", plan.string(), "--part", "0"});
    EXPECT_EQ(changed.exitCode, 1);
    EXPECT_NE(changed.err.find(tiles_[0] + " has changed since"), std::string::npos) << changed.err;
}

// info and stream take collection.json like a file; a part that went
// missing or was rebuilt after the collect is named, never left out quietly.
TEST_F(Collection, InfoAndStreamTakeTheCollectionAndNameBrokenParts) {
    const fs::path plan = build("c", 2);
    ASSERT_EQ(tamber({"collect", plan.string(), "-q"}).exitCode, 0);
    const std::string collection = (plan.parent_path() / "collection.json").string();

    const Outcome info = tamber({"info", collection});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("points       8,000"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("part-001.pcg  4,000 points"), std::string::npos) << info.out;

    // The whole collection, and a box that reaches the first part alone,
    // which gives what the part gives for it.
    const Outcome all = tamber({"stream", collection, dir_.file("all.xyz").string(), "-q"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    auto lines = [](const fs::path& file) {
        std::ifstream in(file);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(lines(dir_.file("all.xyz")).size(), 8000u);
    const std::string box = "-5,-5,-5,150,150,50";
    const Outcome some = tamber({"stream", collection, dir_.file("box.xyz").string(), "--box", box});
    ASSERT_EQ(some.exitCode, 0) << some.err;
    EXPECT_NE(some.out.find("(1 of 2 parts)"), std::string::npos) << some.out;
    ASSERT_EQ(tamber({"stream", (plan.parent_path() / "part-000.pcg").string(), dir_.file("part.xyz").string(), "--box",
                      box, "-q"})
                  .exitCode,
              0);
    EXPECT_EQ(lines(dir_.file("box.xyz")), lines(dir_.file("part.xyz")));
    EXPECT_FALSE(lines(dir_.file("part.xyz")).empty());
    // A camera that sees the first part alone: its view of that part.
    const std::vector<std::string> camera = {"--eye", "50,50,300", "--target", "50,50,0", "--up", "0,1,0", "--fov",
                                             "30",    "--near",    "1",        "--far",   "1000", "-q"};
    std::vector<std::string> args = {"stream", collection, dir_.file("cam.xyz").string()};
    args.insert(args.end(), camera.begin(), camera.end() - 1);
    const Outcome seen = tamber(args);
    ASSERT_EQ(seen.exitCode, 0) << seen.err;
    EXPECT_NE(seen.out.find("(1 of 2 parts)"), std::string::npos) << seen.out;
    args = {"stream", (plan.parent_path() / "part-000.pcg").string(), dir_.file("cam-part.xyz").string()};
    args.insert(args.end(), camera.begin(), camera.end());
    ASSERT_EQ(tamber(args).exitCode, 0);
    EXPECT_EQ(lines(dir_.file("cam.xyz")), lines(dir_.file("cam-part.xyz")));
    EXPECT_FALSE(lines(dir_.file("cam.xyz")).empty());

    // serve shows the collection as one entry; its parts open as views need them.
    {
        Child serve({"serve", collection, "--port", "0"});
        ASSERT_TRUE(serve.waitForOutput("serving at"));
        serve.signal(SIGINT);
        const Outcome served = serve.finish();
        EXPECT_EQ(served.exitCode, 0) << served.err;
        EXPECT_NE(served.out.find("file 0: " + collection + " (8,000 points in 2 parts, at most 32 open at once"),
                  std::string::npos)
            << served.out;
    }

    // view draws the overview and the parts large enough on screen: both, in its overview of the whole.
    const Outcome viewed = tamber({"view", collection, "--png", dir_.file("c.png").string()});
    EXPECT_EQ(viewed.exitCode, 0) << viewed.err;
    EXPECT_NE(viewed.out.find("view: 2 of the 2 parts in view read in detail"), std::string::npos) << viewed.out;

    // Another file in part 1's place after the collect, then part 0 gone.
    fs::copy_file(plan.parent_path() / "part-000.pcg", plan.parent_path() / "part-001.pcg",
                  fs::copy_options::overwrite_existing);
    const std::string changed = "part 1 (" + (plan.parent_path() / "part-001.pcg").string() + ") has changed since";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"info", collection},
                                                 {"info", collection, "--json"},
                                                 {"stream", collection, dir_.file("again.xyz").string()}}) {
        const Outcome run = tamber(args);
        EXPECT_EQ(run.exitCode, 1) << args[0];
        EXPECT_NE(run.err.find(changed), std::string::npos) << run.err;
    }
    {
        // serve goes on (the overview stands in for the part) and names it.
        Child serve({"serve", collection, "--port", "0"});
        EXPECT_TRUE(serve.waitForError("part 1 (part-001.pcg) has changed since the collection was made"));
        serve.signal(SIGINT);
        EXPECT_EQ(serve.finish().exitCode, 0);
    }
    EXPECT_FALSE(fs::exists(dir_.file("again.xyz")));
    fs::remove(plan.parent_path() / "part-000.pcg");
    const Outcome gone = tamber({"info", collection, "--json"});
    EXPECT_EQ(gone.exitCode, 1);
    const json shown = json::parse(gone.out);
    EXPECT_EQ(shown["parts"][0]["status"], "is missing");
    EXPECT_NE(gone.err.find("part 0 ("), std::string::npos) << gone.err;
}

}  // namespace
}  // namespace Tamber
