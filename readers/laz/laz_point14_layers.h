// The pieces the layered (LAS 1.4) LAZ items share: a layer, which is one
// arithmetic-coded stream of its own inside a chunk; symbol models made on
// first use; the four scanner channel contexts of the items after POINT14.
//
// A layered chunk stores each field group of its points as a separate stream
// so that a reader could skip what it does not need. A layer of zero bytes
// means its field never changes within the chunk: the value of the chunk's
// first point (or of the channel the point came from) stands for all.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "readers/laz/laz_arithmetic_decoder.h"

namespace Norvik::PointCloudEngine {

// One layer of a chunk: its bytes (inside the chunk buffer, which outlives the
// chunk's decoding) and the decoder reading them. `present` is false for a
// layer of zero bytes, whose decoder is never used.
struct Point14Layer {
    LazArithmeticDecoder decoder;
    bool present = false;

    void start(const uint8_t* bytes, uint32_t size) {
        present = size != 0;
        if (present) decoder.init(bytes, size);
    }
    // True when the decoder asked for bytes past the end of its layer.
    bool overran() const { return present && (decoder.overrun() || decoder.invalid()); }
};

// A symbol model that exists only once first used and is reset once per
// chunk, on its first use in that chunk: most of the 64 classification, flag
// and user data contexts of a channel never occur in a scan, and making them
// all at each chunk's start would cost more than small chunks decode.
class LazyModel {
public:
    LazSymbolModel& get(uint32_t symbols, uint32_t chunk) {
        if (!model_)
            model_ = std::make_unique<LazSymbolModel>(symbols);
        else if (chunk_ != chunk)
            model_->init();
        chunk_ = chunk;
        return *model_;
    }

private:
    std::unique_ptr<LazSymbolModel> model_;
    uint32_t chunk_ = 0;
};

// The four scanner channel contexts of an item that follows POINT14 (colour,
// extra bytes), switched by the context POINT14 names for each point. A
// Channel has `bool used`, the Values it last decoded as `last`, and init()
// that resets its models. A context is started, on its first point in a
// chunk, from the values of the context the item was in before.
//
// Version 3 writers keep a quirk that their files depend on: on a point whose
// context switches to one already used in the chunk, the values are still
// coded against (and stored as) the last values of the context switched from;
// version 4 codes them against the new context's own.
template <class Channel, class Values>
class Point14Contexts {
public:
    Point14Contexts(uint32_t version, std::function<std::unique_ptr<Channel>()> make)
        : version_(version), make_(std::move(make)) {}

    void begin(uint32_t context, const Values& first) {
        for (auto& c : channels_)
            if (c) c->used = false;
        current_ = context & 3u;
        start(current_, first);
    }

    // The channel whose models code the next point in `context`; `last` is
    // set to the values that point is coded against, to be updated in place.
    Channel& select(uint32_t context, Values*& last) {
        Channel* owner = channels_[current_].get();
        if ((context & 3u) != current_) {
            current_ = context & 3u;
            Channel* next = channels_[current_].get();
            if (!next || !next->used)
                owner = &start(current_, owner->last);
            else if (version_ >= 4)
                owner = next;
        }
        last = &owner->last;
        return *channels_[current_];
    }

private:
    Channel& start(uint32_t context, const Values& from) {
        if (!channels_[context]) channels_[context] = make_();
        Channel& c = *channels_[context];
        c.init();
        c.last = from;
        c.used = true;
        return c;
    }

    uint32_t version_;
    std::function<std::unique_ptr<Channel>()> make_;
    uint32_t current_ = 0;
    std::array<std::unique_ptr<Channel>, 4> channels_;
};

}  // namespace Norvik::PointCloudEngine
