// findWebAsset: the table generated at build time (web_assets_table.inc
// names the symbols that web_assets_data.S fills with .incbin).
#include "tools/serve/web_assets.h"

#define TAMBER_WEB_ASSET(symbol, path, kind)         \
    extern "C" const unsigned char symbol##_begin[]; \
    extern "C" const unsigned char symbol##_end[];
#include "web_assets_table.inc"
#undef TAMBER_WEB_ASSET

namespace Tamber {

namespace {

const WebAsset kAssets[] = {
#define TAMBER_WEB_ASSET(symbol, path, kind) \
    {path, "text/" kind "; charset=utf-8", symbol##_begin, static_cast<size_t>(symbol##_end - symbol##_begin)},
#include "web_assets_table.inc"
#undef TAMBER_WEB_ASSET
};

}  // namespace

const WebAsset* findWebAsset(const std::string& path) {
    const std::string wanted = path == "/" ? "/index.html" : path;
    for (const WebAsset& asset : kAssets) {
        if (wanted == asset.path) return &asset;
    }
    return nullptr;
}

}  // namespace Tamber
