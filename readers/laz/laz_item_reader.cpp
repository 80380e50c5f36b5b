// Which LAZ item lists this reader decodes, and the point10 item dispatch.
#include "readers/laz/laz_item_reader.h"

#include <stdexcept>
#include <string>

#include "readers/laz/laz_point10_items.h"
#include "readers/laz/laz_point14_chunk.h"

namespace Norvik::PointCloudEngine {

// Answers for a list with the code that would decode it. A single type of 10 or above makes the
// whole list layered, point10 items in it included, so it is judged as one by the chunk decoder.
// In any other list each item is checked, and later built, on its own.
bool lazItemsLayered(const std::vector<LazItem>& items) {
    for (const auto& item : items) {
        if (item.type >= kLazPoint14) return true;
    }
    return false;
}

bool lazItemsSupported(const std::vector<LazItem>& items) {
    if (items.empty()) return false;
    if (lazItemsLayered(items)) {
        std::vector<Point14ChunkDecoder::Item> layered;
        for (const auto& item : items) layered.push_back({item.type, item.size, item.version});
        std::string why;
        // Support is tested by building a decoder and dropping it, so the answer follows create
        // itself; the reason left in why is not passed on.
        return Point14ChunkDecoder::create(layered, why) != nullptr;
    }
    for (const auto& item : items) {
        if (!lazPoint10ItemSupported(item)) return false;
    }
    return true;
}

std::vector<std::unique_ptr<LazItemReader>> makeLazPoint10Readers(const std::vector<LazItem>& items,
                                                                  LazArithmeticDecoder& shared) {
    std::vector<std::unique_ptr<LazItemReader>> readers;
    readers.reserve(items.size());
    for (const auto& item : items) {
        auto reader = makeLazPoint10ItemReader(item, shared);
        if (!reader) throw std::invalid_argument("a LAZ item this reader does not decode");
        readers.push_back(std::move(reader));
    }
    return readers;
}

}  // namespace Norvik::PointCloudEngine
