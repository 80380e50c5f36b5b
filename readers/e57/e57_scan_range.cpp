/*
 * Turns bit-packed E57 field data into points in two stages: a plan computed once per scan, then
 * cursors that each decode one range of its records. The plan maps roles to fields and asks the
 * section layout where each range begins in each stream of nonzero width. A cursor's read() has
 * the FieldStream of every role present decode the same number of values into that role's column,
 * and assemble() then walks the columns side by side. The streams of a cursor share its packet
 * cache and must advance in step, since record i is row i of every column. The plan is held by
 * reference and has to outlive its cursors.
 */
#include "readers/e57/e57_scan_range.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "readers/e57/e57_error.h"
#include "readers/little_endian.h"
#include "readers/read_buffer.h"

namespace Norvik::PointCloudEngine {

namespace {

// Zero bytes kept after a stream's bytes, so that a value's bits can be
// loaded eight bytes at a time at any byte of the last value.
constexpr size_t kPadding = 16;

// `n` values of field `f` from its bits starting at bit `bit` of `b`.
void unpack(const E57Field& f, const uint8_t* b, unsigned bit, size_t n, double* out) {
    // Floats are taken as whole bytes and `bit` is ignored: at 32 or 64 bits a value, any record
    // starts on a byte boundary.
    if (f.type == E57Field::Type::kFloat) {
        if (f.bits == 32) {
            for (size_t i = 0; i < n; ++i) out[i] = loadLittleEndian<float>(b + 4 * i);
        } else {
            for (size_t i = 0; i < n; ++i) out[i] = loadLittleEndian<double>(b + 8 * i);
        }
        return;
    }
    // The minimum is added as unsigned, so the sum wraps instead of overflowing a signed integer,
    // and the cast back gives the signed value: minimum -5 and raw 7 give 2.
    const auto minimum = static_cast<uint64_t>(f.minimum);
    const bool scaled = f.type == E57Field::Type::kScaledInteger;
    const auto value = [&](uint64_t raw) {
        const auto v = static_cast<double>(static_cast<int64_t>(minimum + raw));
        return scaled ? v * f.scale + f.offset : v;
    };
    const unsigned w = f.bits;
    // A field of width 0 stores nothing, so each record has the minimum. This comes before any
    // load because decode() passes a null `b` here.
    if (w == 0) {
        std::fill(out, out + n, value(0));
        return;
    }
    if (bit == 0 && (w == 8 || w == 16 || w == 32)) {
        for (size_t i = 0; i < n; ++i) {
            const uint64_t raw = w == 8    ? b[i]
                                 : w == 16 ? loadLittleEndian<uint16_t>(b + 2 * i)
                                           : loadLittleEndian<uint32_t>(b + 4 * i);
            out[i] = value(raw);
        }
        return;
    }
    // A shift by 64 would be undefined, so the full-width mask is written out.
    const uint64_t mask = w == 64 ? ~uint64_t{0} : (uint64_t{1} << w) - 1;
    uint64_t at = bit;
    for (size_t i = 0; i < n; ++i, at += w) {
        const uint8_t* p = b + (at >> 3);
        const unsigned shift = at & 7;
        // After a shift of up to 7 the load still holds at least 57 bits of the value; a wider one
        // may need its top bits from a ninth byte. With w = 60 and shift 6, 58 bits come from the
        // load and p[8] supplies the other two at position 58. A shift of 0 never gets there, as w
        // is at most 64.
        uint64_t raw = loadLittleEndian<uint64_t>(p) >> shift;
        if (shift + w > 64) raw |= static_cast<uint64_t>(p[8]) << (64 - shift);
        out[i] = value(raw & mask);
    }
}

// Rounds to the nearest byte: with limits 0..1023, 512 gives 127.6 and so 128. The negated test
// also sends NaN to 0, and the upper test comes before the cast because converting an out-of-range
// double is undefined.
uint8_t toByte(double v, double low, double factor) {
    const double t = (v - low) * factor;
    if (!(t > 0)) return 0;
    if (t >= 254.5) return 255;
    return static_cast<uint8_t>(t + 0.5);
}

}  // namespace

E57ScanPlan::E57ScanPlan(const E57PagedFile& file, E57Scan s, std::string what, uint64_t records)
    : scan(std::move(s)), subject(std::move(what)), rangeRecords(records) {
    // The order must match enum Role, which indexes this array.
    const int fields[kRoles] = {scan.coordinate[0], scan.coordinate[1],    scan.coordinate[2], scan.invalidState,
                                scan.intensity,     scan.intensityInvalid, scan.colour[0],     scan.colour[1],
                                scan.colour[2],     scan.colourInvalid};
    std::vector<size_t> streams;
    std::vector<unsigned> bits;
    for (int r = 0; r < kRoles; ++r) {
        field[r] = fields[r];
        layoutStream[r] = -1;
        if (field[r] == E57Scan::kNone) continue;
        const E57Field& f = scan.fields[static_cast<size_t>(field[r])];
        // A zero-width field has no bytes to locate, so it keeps layoutStream -1 although its
        // field index is set. Roles after it get stream numbers that differ from their role
        // numbers.
        if (f.bits == 0) continue;
        layoutStream[r] = static_cast<int>(streams.size());
        streams.push_back(static_cast<size_t>(field[r]));
        bits.push_back(f.bits);
    }
    // Rounds up without a sum that could overflow: 2500 records in ranges of 1000 make 3 ranges.
    // rangeRecords must not be 0.
    ranges = scan.recordCount / rangeRecords + (scan.recordCount % rangeRecords != 0);
    if (scan.recordCount != 0) {
        layout = std::make_unique<E57SectionLayout>(file, scan.sectionOffset, scan.recordCount, scan.fields.size(),
                                                    streams, bits, rangeRecords, subject);
        // Records whose fields take no bits are not bounded by the data:
        // they are taken only as far as the section could have held them.
        const uint64_t length = layout->end() - layout->begin();
        // The bound is about eight records per byte: a 100-byte section passes with 807 such
        // records and fails with 808.
        if (streams.empty() && scan.recordCount / 8 > length) {
            throw E57Error(subject + ": its " + groupedCount(scan.recordCount) + " records take no bits in a " +
                           groupedCount(length) + "-byte section");
        }
    }

    // Quaternion (w, x, y, z) to a row-major matrix, which is a rotation only for a quaternion of
    // unit length. (0.7071, 0, 0, 0.7071) gives the rows (0, -1, 0), (1, 0, 0), (0, 0, 1), a
    // quarter turn that takes x to y.
    const double w = scan.rotation[0], x = scan.rotation[1], y = scan.rotation[2], z = scan.rotation[3];
    const double m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                         2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                         2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
    std::copy(m, m + 9, matrix);
    posed = scan.hasPose();

    const auto limits = [&](int role, const E57Interval& range) {
        low[role] = range.minimum;
        const double span = range.maximum - range.minimum;
        // Empty, reversed or non-finite limits get factor 0, which avoids a division by zero and
        // makes toByte() return 0 for every value.
        factor[role] = span > 0 && std::isfinite(span) ? 255.0 / span : 0.0;
    };
    limits(kIntensity, scan.intensityLimits);
    for (int c = 0; c < 3; ++c) limits(kRed + c, scan.colourLimits[c]);
}

// One field's values in a range: its bytes gathered from the packets'
// buffers for it as the values are asked for.
class E57ScanRange::FieldStream {
public:
    FieldStream(const E57Field& f, size_t stream, const E57StreamStart* start, unsigned firstBit)
        : field_(f), stream_(stream), bit_(firstBit) {
        // `start` is null for a zero-width field or a range without records; neither takes bytes
        // from a packet.
        if (start) {
            packet_ = start->packet;
            next_ = start->byte;
        }
    }

    void decode(E57PacketCache& cache, size_t n, double* out) {
        if (field_.bits == 0) return unpack(field_, nullptr, 0, n, out);
        // Counted from the start of the byte at head_, so the bits already used in it are
        // included. With 12-bit values, bit_ = 4 and n = 2 this is 28 bits: 4 bytes are needed,
        // head_ moves on by 3, and the half-used fourth byte stays for the next call with bit_ =
        // 4.
        const uint64_t bits = bit_ + static_cast<uint64_t>(n) * field_.bits;
        fill(cache, static_cast<size_t>((bits + 7) / 8));
        unpack(field_, bytes_.data() + head_, bit_, n, out);
        head_ += static_cast<size_t>(bits / 8);
        bit_ = static_cast<unsigned>(bits % 8);
    }

private:
    // At least `need` bytes from head_ on.
    void fill(E57PacketCache& cache, size_t need) {
        // The zero padding from the last fill still follows valid_ here, as nothing has been
        // appended since.
        if (valid_ - head_ >= need) return;
        // Moving the unread tail to the front keeps the buffer from growing with the length of the
        // range.
        if (head_ != 0) std::memmove(bytes_.data(), bytes_.data() + head_, valid_ - head_);
        valid_ -= head_;
        head_ = 0;
        while (valid_ < need) {
            const E57Packet* p = &cache.packet(packet_);
            const uint32_t length = p->type == E57Packet::kData ? p->streamLength(stream_) : 0;
            // The layout found this position at open, so a mismatch now means that the file is no
            // longer the same.
            if (p->type != E57Packet::kData || next_ > length)
                throw E57Error(cache.subject() + ": its packets changed while they were read");
            // This buffer is used up, or empty from the start; the loop goes round again with the
            // next data packet. `p` is looked up anew each time because a later cache call may
            // reuse its slot.
            if (next_ == length) {
                p = &cache.nextData(packet_, "field " + field_.path);
                packet_ = p->logical;
                next_ = 0;
                continue;
            }
            const size_t take = length - next_;
            if (bytes_.size() < valid_ + take + kPadding) bytes_.resize(valid_ + take + kPadding);
            std::memcpy(bytes_.data() + valid_, p->bytes.data() + p->begin[stream_] + next_, take);
            valid_ += take;
            next_ += static_cast<uint32_t>(take);
        }
        // Bytes left from earlier contents may lie past valid_, so the padding is cleared after
        // each refill.
        std::memset(bytes_.data() + valid_, 0, kPadding);
    }

    const E57Field& field_;
    const size_t stream_;
    uint64_t packet_ = 0;  // the packet whose buffer is being taken
    uint32_t next_ = 0;    // its next byte not yet taken
    std::vector<uint8_t> bytes_;
    size_t head_ = 0;   // byte of the next value's first bit
    size_t valid_ = 0;  // bytes taken
    unsigned bit_;      // of the next value in bytes_[head_]
};

E57ScanRange::E57ScanRange(const E57PagedFile& file, const E57ScanPlan& plan, uint64_t range,
                           std::atomic<uint32_t>* invalid)
    : plan_(plan),
      cache_(file, plan.layout ? plan.layout->end() : 0, plan.scan.fields.size(), plan.subject),
      streams_(E57ScanPlan::kRoles),
      columns_(E57ScanPlan::kRoles * kBlock),
      left_(plan.recordsOf(range)),
      invalid_(invalid) {
    for (int r = 0; r < E57ScanPlan::kRoles; ++r) {
        if (plan.field[r] == E57Scan::kNone) continue;
        const E57Field& f = plan.scan.fields[static_cast<size_t>(plan.field[r])];
        const int k = plan.layoutStream[r];
        // Starts are indexed by layout stream, while the FieldStream gets the field index, which
        // is how packets number their buffers.
        const E57StreamStart* start = k >= 0 && left_ > 0 ? &plan.layout->start(static_cast<size_t>(k), range)
                                                          : nullptr;
        // The layout rounds a range's start down to a whole byte, and this is the remainder in
        // bits. Range 1 of 1001 records at 12 bits begins at bit 12012: byte 1501, bit 4. The
        // 128-bit product cannot overflow.
        const auto firstBit = static_cast<unsigned>(static_cast<unsigned __int128>(range) * plan.rangeRecords * f.bits %
                                                    8);
        streams_[static_cast<size_t>(r)] = std::make_unique<FieldStream>(f, static_cast<size_t>(plan.field[r]), start,
                                                                         firstBit);
    }
}

// Defined here, where FieldStream is complete, as its unique_ptrs need to delete it.
E57ScanRange::~E57ScanRange() = default;

size_t E57ScanRange::read(ReaderPoint* out, size_t max) {
    size_t made = 0;
    try {
        // A block whose records are all invalid yields no points, so the loop goes on: a return of
        // 0 means the end of the range.
        while (made == 0 && left_ > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>({max, kBlock, left_}));
            for (int r = 0; r < E57ScanPlan::kRoles; ++r)
                if (streams_[static_cast<size_t>(r)])
                    streams_[static_cast<size_t>(r)]->decode(cache_, n, columns_.data() + r * kBlock);
            made = assemble(n, out);
            left_ -= n;
            // Stored once, after the last block; a range that fails or has no records stores
            // nothing.
            if (left_ == 0 && invalid_) invalid_->store(invalidCount_, std::memory_order_relaxed);
        }
    } catch (const E57Error& e) {
        // Some streams may have advanced and others not, so the range is ended and later calls
        // return 0.
        left_ = 0;
        throw SourceReadError(e.what());
    }
    return made;
}

size_t E57ScanRange::assemble(size_t n, ReaderPoint* out) {
    const E57ScanPlan& p = plan_;
    const auto column = [&](int role) -> const double* {
        return streams_[static_cast<size_t>(role)] ? columns_.data() + role * kBlock : nullptr;
    };
    const double *x = column(E57ScanPlan::kX), *y = column(E57ScanPlan::kY), *z = column(E57ScanPlan::kZ);
    const double* invalid = column(E57ScanPlan::kInvalid);
    const double* intensity = column(E57ScanPlan::kIntensity);
    const double* intensityInvalid = column(E57ScanPlan::kIntensityInvalid);
    const double* colour[3] = {column(E57ScanPlan::kRed), column(E57ScanPlan::kGreen), column(E57ScanPlan::kBlue)};
    const bool hasColour = colour[0] || colour[1] || colour[2];
    const double* colourInvalid = column(E57ScanPlan::kColourInvalid);
    const bool spherical = p.scan.spherical;
    const double* m = p.matrix;
    const double* t = p.scan.translation;
    size_t made = 0;
    for (size_t i = 0; i < n; ++i) {
        // Skipped records leave no gap in `out`, because `made` grows only for kept ones.
        if (invalid && invalid[i] != 0) {
            ++invalidCount_;
            continue;
        }
        double a = x[i], b = y[i], c = z[i];
        if (spherical) {
            // The coordinate roles hold range, azimuth and elevation here, with angles in radians.
            // They are copied first because a, b and c are overwritten: (2, pi/2, 0) becomes (0,
            // 2, 0).
            const double r = a, azimuth = b, elevation = c;
            const double across = r * std::cos(elevation);
            a = across * std::cos(azimuth);
            b = across * std::sin(azimuth);
            c = r * std::sin(elevation);
        }
        ReaderPoint& q = out[made++];
        // Clears what the caller's buffer held, so that attributes not set below keep their
        // defaults.
        q = ReaderPoint{};
        if (p.posed) {
            q.x = m[0] * a + m[1] * b + m[2] * c + t[0];
            q.y = m[3] * a + m[4] * b + m[5] * c + t[1];
            q.z = m[6] * a + m[7] * b + m[8] * c + t[2];
        } else {
            q.x = a, q.y = b, q.z = c;
        }
        if (intensity && !(intensityInvalid && intensityInvalid[i] != 0))
            q.intensity = toByte(intensity[i], p.low[E57ScanPlan::kIntensity], p.factor[E57ScanPlan::kIntensity]);
        // One flag covers all three channels. A scan with only some channels leaves the others at
        // their defaults, not white.
        if (hasColour && !(colourInvalid && colourInvalid[i] != 0)) {
            uint8_t* bytes[3] = {&q.red, &q.green, &q.blue};
            for (int k = 0; k < 3; ++k)
                if (colour[k])
                    *bytes[k] = toByte(colour[k][i], p.low[E57ScanPlan::kRed + k], p.factor[E57ScanPlan::kRed + k]);
        } else if (p.neutralWhite) {
            q.red = q.green = q.blue = 255;
        }
    }
    return made;
}

}  // namespace Norvik::PointCloudEngine
