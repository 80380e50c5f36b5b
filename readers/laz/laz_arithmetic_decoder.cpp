// The LAZ arithmetic decoder and the update rules of its adaptive models.
#include "readers/laz/laz_arithmetic_decoder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/mutex.h"

namespace Norvik::PointCloudEngine {

namespace {
// A bit model's counts are halved past this many decisions.
constexpr uint32_t kBitMaxCount = 1u << 13;
// A symbol model's counts are halved past this total.
constexpr uint32_t kSymbolMaxCount = 1u << 15;
}  // namespace

void LazBitModel::init() {
    bit0Count_ = 1;
    bitCount_ = 2;
    bit0Prob_ = 1u << 12;  // one half
    updateCycle_ = 4;
    bitsUntilUpdate_ = 4;
}

void LazBitModel::update() {
    bitCount_ += updateCycle_;
    if (bitCount_ > kBitMaxCount) {
        bitCount_ = (bitCount_ + 1) >> 1;
        bit0Count_ = (bit0Count_ + 1) >> 1;
        if (bit0Count_ == bitCount_) ++bitCount_;
    }
    const uint32_t scale = 0x80000000u / bitCount_;
    bit0Prob_ = (bit0Count_ * scale) >> (31 - 13);
    // Updates come rarer as the model settles: every 4, 5, 6, 7, 8, 10, ... 64 decisions.
    updateCycle_ = (5 * updateCycle_) >> 2;
    if (updateCycle_ > 64) updateCycle_ = 64;
    bitsUntilUpdate_ = updateCycle_;
}

LazSymbolModel::LazSymbolModel(uint32_t symbols) : LazSymbolModel(symbols, Deferred{}) { init(); }

LazSymbolModel::LazSymbolModel(uint32_t symbols, Deferred) : symbols_(symbols), lastSymbol_(symbols - 1) {
    if (symbols < 2 || symbols > kMaxSymbols) {
        throw std::invalid_argument("a symbol model has 2 to 2048 symbols");
    }
    while ((1u << searchSteps_) < symbols) ++searchSteps_;
    if (symbols > 16) {
        // About a slot per symbol: a slot then mostly holds one symbol's
        // share alone, and the lookup names the symbol with no search.
        uint32_t tableBits = 4;
        while (symbols > (1u << tableBits)) ++tableBits;
        tableSize_ = 1u << tableBits;
        tableShift_ = 15 - tableBits;
    }
}

size_t LazSymbolModel::storageWords() const { return 2 * size_t{symbols_} + (tableSize_ != 0 ? tableSize_ + 2 : 0); }

void LazSymbolModel::allocate() {
    storage_ = std::make_unique<uint16_t[]>(storageWords());
    distribution_ = storage_.get();
    symbolCount_ = distribution_ + symbols_;
    decoderTable_ = tableSize_ != 0 ? symbolCount_ + symbols_ : nullptr;
}

void LazSymbolModel::reset() {
    std::fill(symbolCount_, symbolCount_ + symbols_, 1u);
    totalCount_ = 0;
    updateCycle_ = symbols_;
    update();
    updateCycle_ = (symbols_ + 6) >> 1;
    symbolsUntilUpdate_ = updateCycle_;
}

// A model's starting state depends on its symbol count alone: it is worked
// out once per count and copied from there at every chunk's start, which
// costs a small part of working it out (a chunk of a few points starts more
// models than it decodes symbols).
const uint16_t* LazSymbolModel::startingState() const {
    static Platform::Mutex mutex;
    static std::vector<std::unique_ptr<LazSymbolModel>> made(kMaxSymbols + 1);
    Platform::LockGuard lock(mutex);
    auto& model = made[symbols_];
    if (!model) {
        model = std::make_unique<LazSymbolModel>(symbols_, Deferred{});
        model->allocate();
        model->reset();
    }
    return model->storage_.get();
}

void LazSymbolModel::init() {
    if (!storage_) {
        allocate();
        start_ = startingState();
    }
    std::memcpy(storage_.get(), start_, storageWords() * sizeof(uint16_t));
    totalCount_ = symbols_;
    updateCycle_ = symbolsUntilUpdate_ = (symbols_ + 6) >> 1;
}

void LazSymbolModel::update() {
    totalCount_ += updateCycle_;
    if (totalCount_ > kSymbolMaxCount) {
        totalCount_ = 0;
        for (uint32_t k = 0; k < symbols_; ++k) {
            symbolCount_[k] = (symbolCount_[k] + 1) >> 1;
            totalCount_ += symbolCount_[k];
        }
    }
    const uint32_t scale = 0x80000000u / totalCount_;
    uint32_t sum = 0;
    if (tableSize_ == 0) {
        for (uint32_t k = 0; k < symbols_; ++k) {
            distribution_[k] = (scale * sum) >> (31 - 15);
            sum += symbolCount_[k];
        }
    } else {
        // decoderTable_[t]: the last symbol whose cumulative share starts at
        // or below slot t, so a lookup narrows the search to a few symbols.
        uint32_t s = 0;
        for (uint32_t k = 0; k < symbols_; ++k) {
            distribution_[k] = (scale * sum) >> (31 - 15);
            sum += symbolCount_[k];
            const uint32_t w = distribution_[k] >> tableShift_;
            while (s < w) decoderTable_[++s] = k - 1;
        }
        decoderTable_[0] = 0;
        while (s <= tableSize_) decoderTable_[++s] = symbols_ - 1;
    }
    updateCycle_ = (5 * updateCycle_) >> 2;
    const uint32_t maxCycle = (symbols_ + 6) << 3;
    if (updateCycle_ > maxCycle) updateCycle_ = maxCycle;
    symbolsUntilUpdate_ = updateCycle_;
}

void LazArithmeticDecoder::init(const uint8_t* bytes, size_t size) {
    source_ = nullptr;
    earlier_ = 0;
    begin_ = bytes;
    next_ = bytes;
    end_ = bytes + size;
    start();
}

void LazArithmeticDecoder::init(LazByteSource& source) {
    source_ = &source;
    earlier_ = 0;
    begin_ = next_ = end_ = nullptr;
    start();
}

uint32_t LazArithmeticDecoder::nextPiece() {
    if (source_ && !overrun_) {
        const uint8_t* piece = nullptr;
        const size_t size = source_->next(piece);
        if (size != 0) {
            earlier_ += static_cast<size_t>(end_ - begin_);
            begin_ = piece;
            next_ = piece + 1;
            end_ = piece + size;
            return *piece;
        }
    }
    overrun_ = true;
    return 0;
}

void LazArithmeticDecoder::start() {
    overrun_ = false;
    invalid_ = false;
    length_ = kMaxLength;
    value_ = 0;
    for (int i = 0; i < 4; ++i) value_ = (value_ << 8) | nextByte();
}

uint32_t LazArithmeticDecoder::readBits(uint32_t bits) {
    if (bits == 0) bits = 1;
    if (bits > 32) bits = 32;
    if (bits > 19) {
        const uint32_t low = readShort();
        return (readBits(bits - 16) << 16) | low;
    }
    return readRaw(bits);
}

}  // namespace Norvik::PointCloudEngine
