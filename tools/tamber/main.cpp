// tamber: the reference host of the engine.
#include <cstdio>
#include <string>

#include "tools/tamber/engine_session.h"

namespace {

std::string narrow(const char16_t* text) {
    std::string out;
    for (; text && *text; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    return out;
}

int about() {
    Tamber::EngineSession session;
    auto* engine = session.engine();
    if (!engine) {
        std::fprintf(stderr, "tamber: %s\n", session.error().c_str());
        return 1;
    }
    auto* capability = engine->getCapability();
    std::printf("engine: TamberEngine\n");
    std::printf("native extension: %s\n", narrow(capability->nativeExtension()).c_str());
    if (auto* importer = engine->createImporter()) {
        auto* list = importer->getFileTypeDescriptors();
        std::printf("imports:\n");
        for (uint32_t i = 0; i < list->count(); ++i) {
            std::printf("  %-5s %s\n", narrow(list->extension(i)).c_str(), narrow(list->description(i)).c_str());
        }
        delete importer;
    }
    if (auto* exporter = engine->createExporter()) {
        auto* list = exporter->getFileTypeDescriptors();
        std::printf("exports:\n");
        for (uint32_t i = 0; i < list->count(); ++i) {
            std::printf("  %-5s %s\n", narrow(list->extension(i)).c_str(), narrow(list->description(i)).c_str());
        }
        delete exporter;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "about";
    if (command == "about" || command == "demo") return about();
    std::fprintf(stderr, "tamber: unknown command '%s'\n", command.c_str());
    return 2;
}
