// Point14Decoder: the POINT14 item of layered LAZ chunks (point formats 6-10),
// versions 3 and 4: the 30 bytes of a LAS 1.4 point record.
//
// A point is coded against the last point of its own scanner channel: each of
// the four channels keeps a context (models, integer decompressors, the last
// point, Z and intensity per return kind, medians of the X and Y steps, GPS
// time sequences), made when the channel first occurs in a chunk from the
// point before it. The fields live in nine layers: channel, returns and X/Y;
// Z; classification; flags; intensity; scan angle; user data; point source;
// GPS time.
//
// The decoder also tells the items after it which channel context to use.
// Version 3 writers tell the channel only on a point where it changes and
// channel 0 on every other point (the other items follow that); version 4
// tells the current channel on every point. Both are kept, as the files have
// them.
#pragma once

#include <array>
#include <cstdint>

#include "readers/laz/laz_integer_decompressor.h"
#include "readers/laz/laz_point14_contexts.h"

namespace Norvik::PointCloudEngine {

class Point14Decoder {
public:
    static constexpr uint32_t kRecordBytes = 30;
    static constexpr uint32_t kLayers = 9;

    explicit Point14Decoder(uint32_t version);
    Point14Decoder(const Point14Decoder&) = delete;
    Point14Decoder& operator=(const Point14Decoder&) = delete;
    ~Point14Decoder();

    // Starts a chunk: `first` is the chunk's raw first record, `layers` the
    // chunk's nine layers (byte spans inside the chunk, checked by the caller).
    // Returns the channel context the other items start with.
    uint32_t begin(const uint8_t* first, const uint8_t* const layerBytes[kLayers], const uint32_t layerSizes[kLayers],
                   uint32_t chunk);

    // Decodes the next point of the chunk into `record` (30 bytes); returns
    // the channel context for the other items of this point.
    uint32_t decode(uint8_t* record);

    // True when a layer was read past its end (the chunk is corrupt).
    bool overran() const;

private:
    using Fields = Point14Fields;
    using Channel = Point14ChannelModels<LazIntegerDecompressor>;

    void startChannel(uint32_t channel, const Fields& from);
    void decodeGpsTime(Channel& c);

    uint32_t version_;
    uint32_t chunk_ = 0;
    uint32_t current_ = 0;
    bool gpsCorrupt_ = false;
    std::array<Point14Layer, kLayers> layers_;
    std::array<std::unique_ptr<Channel>, 4> channels_;
};

}  // namespace Norvik::PointCloudEngine
