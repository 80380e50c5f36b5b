// Little-endian numbers in byte buffers: the one coder behind every file
// layout the engine reads or writes (PCG headers and tables, scan headers and
// records).
//
// The engine runs only on little-endian machines, so a number's encoding is
// its bytes as they lie in memory; keeping every such copy behind these few
// functions keeps that assumption in one place. ByteWriter appends to a
// buffer it owns; ByteReader walks a buffer it does not own and refuses to
// read past its end.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

namespace Norvik::Platform {

static_assert(std::endian::native == std::endian::little, "file formats are little-endian");

// The number of type T stored at `bytes`.
template <typename T>
inline T loadLittleEndian(const uint8_t* bytes) {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// Stores `value` at `bytes` (sizeof(T) bytes).
template <typename T>
inline void storeLittleEndian(uint8_t* bytes, T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(bytes, &value, sizeof value);
}

class ByteWriter {
public:
    template <typename T>
    void put(T value) {
        putArray(&value, 1);
    }
    // `count` numbers of type T, one after the other.
    template <typename T>
    void putArray(const T* values, size_t count) {
        static_assert(std::is_trivially_copyable_v<T>);
        const auto* p = reinterpret_cast<const uint8_t*>(values);
        bytes_.insert(bytes_.end(), p, p + count * sizeof(T));
    }
    void putZeros(size_t count) { bytes_.insert(bytes_.end(), count, uint8_t{0}); }

    const uint8_t* data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }
    void reserve(size_t size) { bytes_.reserve(size); }
    void clear() { bytes_.clear(); }
    // Hands the bytes over and leaves the writer empty.
    std::vector<uint8_t> release() { return std::exchange(bytes_, {}); }

private:
    std::vector<uint8_t> bytes_;
};

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

    // The next number into `value`; false (and nothing consumed) when fewer
    // than sizeof(T) bytes remain.
    template <typename T>
    bool get(T& value) {
        if (remaining() < sizeof(T)) return false;
        value = loadLittleEndian<T>(p_);
        p_ += sizeof(T);
        return true;
    }
    bool skip(size_t count) {
        if (remaining() < count) return false;
        p_ += count;
        return true;
    }
    size_t remaining() const { return static_cast<size_t>(end_ - p_); }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

}  // namespace Norvik::Platform
