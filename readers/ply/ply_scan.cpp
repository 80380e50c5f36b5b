// The scan at open: pieces of the vertex data read on several threads and
// put together in file order.
#include "readers/ply/ply_scan.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <memory>

#include "platform/platform.h"
#include "platform/thread.h"
#include "platform/worker_group.h"
#include "readers/ply/ply_stream.h"
#include "readers/read_buffer.h"
#include "readers/record_range_buffer.h"

namespace Norvik::PointCloudEngine {

namespace {

// Runs work(task, worker) for every task below `tasks` on up to `threads`
// threads, the caller's among them (worker 0).
void runTasks(uint64_t tasks, unsigned threads, const std::function<void(uint64_t, unsigned)>& work) {
    Platform::forEachTask(tasks, std::max(threads, 1u), work);
}

bool finitePosition(const PlyValues& v) {
    return std::isfinite(v.v[kPlyX]) && std::isfinite(v.v[kPlyY]) && std::isfinite(v.v[kPlyZ]);
}

// A line of the file quoted for a message, cut short when long.
std::string quotedLine(std::string_view line) {
    constexpr size_t kShown = 60;
    std::string text = "\"";
    for (const char c : line.substr(0, kShown)) text += (c >= 0x20 && c < 0x7F) ? c : '?';
    return text + (line.size() > kShown ? "...\"" : "\"");
}

std::string tooLong(uint64_t line) {
    return "PLY line " + std::to_string(line) + " is longer than " + std::to_string(PlyByteStream::kMaxLineBytes) +
           " bytes";
}

}  // namespace

size_t plyBlockRecords(uint64_t recordBytes) {
    constexpr uint64_t kBlockBytes = 1 << 18;
    return static_cast<size_t>(std::max<uint64_t>(1, kBlockBytes / recordBytes));
}

void PlyTally::add(const PlyValues& values, uint64_t ordinal, const PlyVertexLayout& layout) {
    if (!finitePosition(values)) {
        ++notFinite;
        return;
    }
    stats.add(values, layout, ordinal);
    const double p[3] = {values.v[kPlyX], values.v[kPlyY], values.v[kPlyZ]};
    for (int a = 0; a < 3; ++a) {
        if (points == 0 || p[a] < minimum[a]) minimum[a] = p[a];
        if (points == 0 || p[a] > maximum[a]) maximum[a] = p[a];
    }
    ++points;
}

void PlyTally::merge(const PlyTally& other, uint64_t ordinalOffset) {
    for (int a = 0; a < 3 && other.points != 0; ++a) {
        if (points == 0 || other.minimum[a] < minimum[a]) minimum[a] = other.minimum[a];
        if (points == 0 || other.maximum[a] > maximum[a]) maximum[a] = other.maximum[a];
    }
    points += other.points;
    notFinite += other.notFinite;
    stats.merge(other.stats, ordinalOffset);
}

PlyRecordRead readPlyListRecord(PlyByteStream& stream, const PlyVertexLayout& layout, PlyValues& values) {
    for (const PlyVertexLayout::Slot& slot : layout.slots) {
        if (slot.countType != PlyType::kNone) {
            const uint8_t* bytes = stream.take(plyTypeSize(slot.countType));
            if (!bytes) return PlyRecordRead::kEnds;
            const double count = loadPlyValue(bytes, slot.countType, layout.bigEndian);
            if (count < 0) return PlyRecordRead::kNegativeCount;
            // At most 2^32 - 1 items of at most 8 bytes: no overflow.
            if (!stream.skip(static_cast<uint64_t>(count) * plyTypeSize(slot.type))) return PlyRecordRead::kEnds;
            continue;
        }
        const uint8_t* bytes = stream.take(plyTypeSize(slot.type));
        if (!bytes) return PlyRecordRead::kEnds;
        if (slot.field >= 0) values.v[slot.field] = loadPlyValue(bytes, slot.type, layout.bigEndian);
    }
    return PlyRecordRead::kOk;
}

bool scanPlyFixedRecords(const PlyScanSettings& s, const PlyVertexLayout& layout, PlyScan& scan, std::string& error) {
    const uint64_t records = s.count, length = layout.recordBytes;
    const uint64_t left = s.fileSize - std::min(s.dataOffset, s.fileSize);
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(records, length, &bytes) || bytes > left) {
        error = "the PLY vertex element (" + std::to_string(records) + " records of " + std::to_string(length) +
                " bytes) needs more than the " + std::to_string(left) + " bytes after byte " +
                std::to_string(s.dataOffset);
        return false;
    }
    scan.end = s.dataOffset + bytes;
    const uint64_t perTask = std::max<uint64_t>(1, s.pieceBytes / length);
    const uint64_t tasks = records / perTask + (records % perTask != 0);
    std::vector<PlyTally> tallies(std::max(1u, s.threads));
    runTasks(tasks, s.threads, [&](uint64_t task, unsigned worker) {
        const uint64_t first = task * perTask, end = std::min(first + perTask, records);
        RecordRangeBuffer buffer(s.file, s.dataOffset, static_cast<uint32_t>(length), first, end,
                                 plyBlockRecords(length));
        PlyTally& tally = tallies[worker];
        uint64_t ordinal = first;
        for (size_t count; const uint8_t* record = buffer.next(SIZE_MAX, count);) {
            for (size_t i = 0; i < count; ++i, record += length) {
                PlyValues values;
                decodePlyRecord(record, layout, values);
                tally.add(values, ordinal++, layout);
            }
        }
        // The buffer ends early only where the file shrank since its length was taken.
        if (ordinal != end) throw SourceReadError("the PLY file ended while its vertices were read");
    });
    for (const PlyTally& tally : tallies) scan.tally.merge(tally);
    return true;
}

bool scanPlyListRecords(const PlyScanSettings& s, const PlyVertexLayout& layout, PlyScan& scan, std::string& error) {
    PlyByteStream stream(*s.file, s.dataOffset, s.fileSize);
    for (uint64_t ordinal = 0; ordinal < s.count; ++ordinal) {
        if (ordinal % s.rangeVertices == 0) scan.starts.push_back({stream.position(), ordinal});
        PlyValues values;
        const PlyRecordRead read = readPlyListRecord(stream, layout, values);
        if (read == PlyRecordRead::kNegativeCount) {
            error = "a negative list count in PLY vertex " + std::to_string(ordinal + 1);
            return false;
        }
        if (read == PlyRecordRead::kEnds) {
            error = "the PLY file ends within vertex " + std::to_string(ordinal + 1) + " of the " +
                    std::to_string(s.count) + " its header declares";
            return false;
        }
        scan.tally.add(values, ordinal, layout);
    }
    scan.end = stream.position();
    return true;
}

namespace {

// A piece of the ASCII data: whole lines from `begin` to `end`.
struct AsciiPiece {
    uint64_t begin = 0, end = 0;
    uint64_t firstLine = 0;  // the number of its first line
    // The first pass: its lines, those that are not blank, and the line
    // (counted from its first) that is too long, if any.
    uint64_t lines = 0;
    uint64_t nonBlank = 0;
    uint64_t tooLong = UINT64_MAX;
    // The vertex lines it holds: the first `vertexLines` that are not blank.
    uint64_t vertexLines = 0;
    // The second pass: its vertices, the lines that are not, where its
    // ranges begin (offsets, and ordinals counted within the piece), and
    // the byte after its last vertex line.
    PlyTally tally;
    uint64_t vertices = 0;
    uint64_t badLines = 0;
    uint64_t firstBadLine = 0;
    std::string firstBad;
    std::vector<PlyRangeStart> starts;
    uint64_t vertexEnd = 0;
};

// The byte after the first line feed from `at` - 1 on, looked for in at most
// a line's length; false when there is none that near (a line too long, or
// no line feed before the file's end at `size`, which is then the answer).
bool lineStartFrom(Platform::File& file, uint64_t at, uint64_t size, uint64_t& start) {
    PlyByteStream stream(file, at - 1, size, 512);
    std::string_view skipped;
    const PlyByteStream::Line got = stream.nextLine(skipped);
    start = got == PlyByteStream::Line::kTooLong ? at : stream.position();
    return got != PlyByteStream::Line::kTooLong;
}

// Counts the lines of the piece, up to one that is too long.
void countLines(Platform::File& file, AsciiPiece& piece) {
    PlyByteStream stream(file, piece.begin, piece.end);
    std::string_view text;
    for (PlyByteStream::Line got; (got = stream.nextLine(text)) != PlyByteStream::Line::kEnd; ++piece.lines) {
        if (got == PlyByteStream::Line::kTooLong) {
            piece.tooLong = piece.lines;
            return;
        }
        if (!isBlankPlyLine(text)) ++piece.nonBlank;
    }
}

std::string endsEarly(uint64_t count, uint64_t read) {
    return "the PLY header declares " + std::to_string(count) + " vertices, but the file ends after " +
           std::to_string(read) + " vertex lines";
}

// The first pass on the threads: the data after the vertex lines' start cut
// at line starts near every `pieceBytes` bytes, every piece's lines counted,
// then the pieces up to the one where the vertex lines end kept. False with
// `error` for a file that holds fewer vertex lines than it declares, or a
// line too long among them; false with `error` empty when a cut found no
// line start near it (the serial pass below then decides).
bool findPiecesInParallel(const PlyScanSettings& s, std::vector<AsciiPiece>& pieces, std::string& error) {
    const uint64_t bytes = s.fileSize - std::min(s.dataOffset, s.fileSize);
    const uint64_t count = bytes / s.pieceBytes + (bytes % s.pieceBytes != 0);
    pieces.assign(static_cast<size_t>(count), AsciiPiece{});
    std::atomic<bool> cut{true};
    runTasks(count, s.threads, [&](uint64_t k, unsigned) {
        AsciiPiece& piece = pieces[k];
        const uint64_t nominal = s.dataOffset + k * s.pieceBytes;
        const uint64_t next = std::min(nominal + s.pieceBytes, s.fileSize);
        // The neighbours find the same cut between them.
        const bool found = (k == 0 || lineStartFrom(*s.file, nominal, s.fileSize, piece.begin)) &&
                           (next == s.fileSize || lineStartFrom(*s.file, next, s.fileSize, piece.end));
        if (k == 0) piece.begin = s.dataOffset;
        if (next == s.fileSize) piece.end = s.fileSize;
        if (!found) cut = false;
        if (found && piece.begin < piece.end) countLines(*s.file, piece);
    });
    if (!cut) return false;
    uint64_t line = s.firstLine, read = 0;
    for (size_t k = 0; k < pieces.size(); ++k) {
        AsciiPiece& piece = pieces[k];
        piece.firstLine = line;
        // A line too long ends the count of its piece: it matters only
        // where the vertex lines go on past it.
        if (piece.tooLong != UINT64_MAX && read + piece.nonBlank < s.count) {
            error = tooLong(line + piece.tooLong);
            return false;
        }
        piece.vertexLines = std::min(piece.nonBlank, s.count - read);
        read += piece.vertexLines;
        line += piece.lines;
        if (read == s.count) {
            pieces.resize(k + 1);
            return true;
        }
    }
    error = endsEarly(s.count, read);
    return false;
}

// The first pass here, line by line: the vertex lines cut into pieces of
// about `pieceBytes` bytes.
bool findPiecesInOrder(const PlyScanSettings& s, std::vector<AsciiPiece>& pieces, std::string& error) {
    pieces.clear();
    PlyByteStream stream(*s.file, s.dataOffset, s.fileSize);
    std::string_view text;
    uint64_t line = s.firstLine;
    for (uint64_t read = 0; read < s.count; ++line) {
        const uint64_t at = stream.position();
        const PlyByteStream::Line got = stream.nextLine(text);
        if (got == PlyByteStream::Line::kEnd) {
            error = endsEarly(s.count, read);
            return false;
        }
        if (got == PlyByteStream::Line::kTooLong) {
            error = tooLong(line);
            return false;
        }
        if (isBlankPlyLine(text)) continue;
        ++read;
        if (pieces.empty() || at - pieces.back().begin >= s.pieceBytes) {
            if (!pieces.empty()) pieces.back().end = at;
            AsciiPiece piece;
            piece.begin = at;
            piece.firstLine = line;
            pieces.push_back(std::move(piece));
        }
        ++pieces.back().vertexLines;
    }
    if (!pieces.empty()) pieces.back().end = stream.position();
    return true;
}

// The second pass over one piece: its vertex lines parsed.
void parsePiece(Platform::File& file, const PlyScanSettings& s, const PlyVertexLayout& layout, AsciiPiece& piece) {
    PlyByteStream stream(file, piece.begin, piece.end);
    std::string_view text;
    bool startDue = true;
    uint64_t read = 0;
    for (uint64_t line = piece.firstLine; read < piece.vertexLines; ++line) {
        const uint64_t at = stream.position();
        const PlyByteStream::Line got = stream.nextLine(text);
        // The first pass read these very lines.
        if (got != PlyByteStream::Line::kLine)
            throw SourceReadError("PLY line " + std::to_string(line) + " is not what it was a moment ago");
        if (isBlankPlyLine(text)) continue;
        ++read;
        if (startDue) {
            piece.starts.push_back({at, piece.vertices});
            startDue = false;
        }
        PlyValues values;
        if (const char* why = parsePlyAsciiVertex(text, layout, values)) {
            if (piece.badLines++ == 0) {
                piece.firstBadLine = line;
                piece.firstBad = quotedLine(text) + " (" + why + ")";
            }
            continue;
        }
        // The ordinals within the piece; made whole when the pieces are put together.
        piece.tally.add(values, piece.vertices++, layout);
        if (piece.vertices % s.rangeVertices == 0) startDue = true;
    }
    piece.vertexEnd = stream.position();
}

}  // namespace

bool scanPlyAsciiLines(const PlyScanSettings& s, const PlyVertexLayout& layout, PlyScan& scan, std::string& error) {
    scan.end = s.dataOffset;
    if (s.count == 0) return true;
    std::vector<AsciiPiece> pieces;
    // Cut where the file has more than one piece to cut, on any number of
    // threads, so that the pieces never depend on them.
    const bool parallel = s.fileSize - std::min(s.dataOffset, s.fileSize) > s.pieceBytes;
    if (!(parallel && findPiecesInParallel(s, pieces, error))) {
        if (!error.empty() || !findPiecesInOrder(s, pieces, error)) return false;
    }
    runTasks(pieces.size(), s.threads, [&](uint64_t task, unsigned) { parsePiece(*s.file, s, layout, pieces[task]); });

    // In file order: the ordinals made whole, the tallies, the bad lines.
    uint64_t ordinal = 0;
    for (const AsciiPiece& piece : pieces) {
        for (const PlyRangeStart& start : piece.starts) scan.starts.push_back({start.offset, ordinal + start.ordinal});
        scan.tally.merge(piece.tally, ordinal);
        ordinal += piece.vertices;
        if (piece.badLines != 0 && scan.badLines == 0) {
            scan.firstBadLine = piece.firstBadLine;
            scan.firstBad = piece.firstBad;
        }
        scan.badLines += piece.badLines;
        if (piece.vertexLines != 0) scan.end = piece.vertexEnd;
    }
    if (scan.badLines > s.badLinesAllowed) {
        error = "PLY line " + std::to_string(scan.firstBadLine) + " is not a vertex: " + scan.firstBad + "; " +
                std::to_string(scan.badLines) + " of the " + std::to_string(s.count) +
                " vertex lines are not, more than 1 in 100";
        return false;
    }
    return true;
}

}  // namespace Norvik::PointCloudEngine
