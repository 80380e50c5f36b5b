// diagnoseSource / diagnoseDestination: the file's first bytes, its header
// fields and its size, checked the way the engine's readers check them.
#include "tools/tamber/import_diagnosis.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tools/tamber/import_diagnosis_laz.h"

namespace Tamber {

namespace {

constexpr size_t kLasHeaderSize = 227;  // LAS 1.0 to 1.2; later versions only add to it
constexpr uint8_t kLastLasFormat = 10;
// The readers' shortest records: formats 0-5 are read from 20 bytes up
// (missing colour comes black), formats 6-10 need their whole record.
constexpr uint16_t kExtendedFormatLengths[5] = {30, 36, 38, 59, 67};

// Copies byte by byte because header fields are unaligned, such as the 16-bit one at 105. It takes
// the host's byte order and checks no range; diagnoseSource pads the header to 375 bytes so that
// the offsets used here exist.
template <typename T>
T loadAt(const std::vector<unsigned char>& bytes, size_t at) {
    T value{};
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// Includes the dot, and is empty for a name without an extension. The cast to unsigned char
// matters: tolower is undefined for negative values.
std::string lowerExtension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// The first bytes as a user would recognise them: text as text, the rest as \xNN.
std::string quoteStart(const std::vector<unsigned char>& bytes) {
    // Quotes and backslashes are escaped as well, so they can't be confused with the quoting
    // itself. The bytes 50 4B 03 04 come out as "PK\x03\x04".
    std::string out;
    for (size_t i = 0; i < std::min<size_t>(bytes.size(), 12); ++i) {
        const unsigned char c = bytes[i];
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return "\"" + out + "\"";
}

// Checks run from the header outwards, and the first finding is returned. Later steps lean on
// earlier ones: the table index, the division and the unsigned subtractions below are valid only
// because of the returns before them.
std::string diagnoseLas(const std::string& path, const std::vector<unsigned char>& b, uint64_t size,
                        const std::string& ext) {
    const auto number = [](uint64_t v) { return std::to_string(v); };
    // Must test the real file size: `b` is padded with zeros and would hide a short header.
    if (size < kLasHeaderSize) {
        return "truncated LAS header: the file has " + number(size) + " bytes, a LAS header needs " +
               number(kLasHeaderSize);
    }
    const uint16_t headerSize = loadAt<uint16_t>(b, 94);
    const uint32_t pointDataOffset = loadAt<uint32_t>(b, 96);
    const uint8_t formatByte = b[104];
    const uint16_t recordLength = loadAt<uint16_t>(b, 105);
    uint64_t count = loadAt<uint32_t>(b, 107);
    // The 32-bit count at 107 is 0 when a file uses only the 64-bit count at 247, which exists
    // only in headers of 255 bytes or more.
    if (count == 0 && headerSize >= 255 && b.size() >= 255) count = loadAt<uint64_t>(b, 247);
    if (headerSize < kLasHeaderSize) {
        return "damaged LAS header: header size " + number(headerSize) + ", below the " + number(kLasHeaderSize) +
               " bytes of every LAS version";
    }
    // Either of the top two bits marks compressed points. Byte 131 is 0x83, format 3 compressed;
    // this has to come before the range check below, which would call 131 an unsupported format.
    if ((formatByte & 0xC0) != 0) {
        if (ext != ".laz") {
            return "its points are compressed (LAZ, point format byte " + number(formatByte) + "): name the file .laz";
        }
        // Decodes the chunks, so it can take long on a big file. The count is looked at only if
        // that finds nothing.
        const std::string why = diagnoseLaz(path);
        if (!why.empty()) return why;
        return count == 0 ? "the file holds no points (its header counts 0)" : "";
    }
    if (formatByte > kLastLasFormat) {
        return "unsupported LAS point format " + number(formatByte) + " (formats 0 to 10 are read)";
    }
    // Formats 6 to 10 map to entries 0 to 4, so format 7 needs 36 bytes. The check above keeps the
    // index within the table.
    const uint16_t minimum = formatByte <= 5 ? 20 : kExtendedFormatLengths[formatByte - 6];
    // Passing this also means recordLength is at least 20, so the division below can't be by zero.
    if (recordLength < minimum) {
        return "unsupported record length " + number(recordLength) + ": point format " + number(formatByte) +
               " needs at least " + number(minimum) + " bytes a record";
    }
    if (pointDataOffset < headerSize) {
        return "damaged LAS header: the point data offset " + number(pointDataOffset) + " lies inside the header of " +
               number(headerSize) + " bytes";
    }
    // Also keeps size - pointDataOffset from wrapping around.
    if (pointDataOffset > size) {
        return "truncated file: the point data should begin at byte " + number(pointDataOffset) +
               ", but the file ends at byte " + number(size);
    }
    // Whole records only. With 1230 bytes, an offset of 227 and 20-byte records, 1003 / 20 gives
    // 50, and `cut` is 227 + 1000 = 1227, where the first incomplete record starts.
    const uint64_t available = (size - pointDataOffset) / recordLength;
    // A header count of 0 is reported only if no whole record follows it either.
    if (count == 0 && available == 0) return "the file holds no points (its header counts 0)";
    if (available < count) {
        const uint64_t cut = pointDataOffset + available * recordLength;
        return "a read error at byte " + number(cut) + ": the file ends there, after " + number(available) +
               " of the " + number(count) + " points its header counts";
    }
    // Comes last, so that damage in the contents is reported ahead of a wrong name.
    if (ext != ".las") {
        return "it is a LAS file, but named " + (ext.empty() ? std::string("without an extension") : ext) +
               ": the engine picks its reader by the extension (.las, .laz, .xyb)";
    }
    return "";
}

// Expects four text lines, then 4 bytes, then records of 26 bytes. Binary mode makes tellg() a
// true byte offset.
std::string diagnoseXyb(const std::string& path, uint64_t size, const std::string& ext) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    for (int i = 0; i < 4; ++i) {
        if (!std::getline(in, line)) return "truncated XYB header: the file ends within its four text lines";
    }
    const std::streamoff header = in.tellg();
    // tellg() gives -1 if the fourth line ran into the end of the file without a line break. The
    // second test keeps the subtraction below from wrapping.
    if (header < 0 || static_cast<uint64_t>(header) + 4 > size) return "truncated XYB header";
    // With a header of 100 bytes, 129 bytes in all leave 25, less than one record; 130 bytes hold
    // one point.
    if ((size - static_cast<uint64_t>(header) - 4) / 26 == 0) return "the file holds no points";
    if (ext != ".xyb") return "it is an XYB file, but named " + ext + ": the engine picks its reader by the extension";
    return "";
}

}  // namespace

// Returns the first problem found, from the path to the contents. The signature, not the
// extension, chooses the format check; the extension is passed on so that a mismatch can be named.
std::string diagnoseSource(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return errno == ENOENT ? "no such file" : std::string("cannot reach the file (") + std::strerror(errno) + ")";
    }
    // Tested before opening, since a folder can pass for an openable file on some systems.
    if (S_ISDIR(info.st_mode)) return "it is a folder, not a scan file";
    if (access(path.c_str(), R_OK) != 0) return std::string("cannot read the file (") + std::strerror(errno) + ")";
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot read the file";
    std::vector<unsigned char> bytes(375, 0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A shorter file ends the read early; gcount() tells how much arrived, so quoteStart shows
    // only bytes that are really there.
    bytes.resize(static_cast<size_t>(in.gcount()));
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size == 0) return "the file is empty";
    const std::string ext = lowerExtension(path);
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "LASF", 4) == 0) {
        bytes.resize(375, 0);  // fields past a short header read as 0
        return diagnoseLas(path, bytes, size, ext);
    }
    const std::string faro = "# faro xyz";
    // Compared without regard to case, over at most 10 bytes; a shorter file simply does not
    // match.
    std::string start(bytes.begin(), bytes.begin() + static_cast<long>(std::min(bytes.size(), faro.size())));
    for (char& c : start) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (start == faro) return diagnoseXyb(path, size, ext);
    return "not a LAS, LAZ or XYB file: it begins with " + quoteStart(bytes) +
           ", where a LAS or LAZ file begins with \"LASF\" and an XYB file with \"# FARO XYZ\"";
}

std::string diagnoseDestination(const std::string& path) {
    namespace fs = std::filesystem;
    // With an error_code these calls don't throw; a path that can't be examined counts as false.
    std::error_code ec;
    if (fs::is_directory(path, ec)) return "it is a folder";
    fs::path folder = fs::path(path).parent_path();
    // A bare name such as out.pcg has no parent path and belongs to the current folder.
    if (folder.empty()) folder = ".";
    if (!fs::is_directory(folder, ec)) return "the folder " + folder.string() + " does not exist";
    if (access(folder.c_str(), W_OK) != 0) {
        return "the folder " + folder.string() + " is not writable (" + std::strerror(errno) + ")";
    }
    // Replacing an existing file asks for write permission on the file too; for a new one the
    // folder's is enough.
    if (fs::exists(path, ec) && access(path.c_str(), W_OK) != 0) {
        return "the file is not writable (" + std::string(std::strerror(errno)) + ")";
    }
    return "";
}

int64_t freeBytesAt(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path at = path;
    // The file may not exist yet, so its folder is asked instead.
    if (!fs::is_directory(at, ec)) at = at.parent_path();
    if (at.empty()) at = ".";
    struct statvfs fsInfo {};
    if (statvfs(at.c_str(), &fsInfo) != 0) return -1;
    // Widened before multiplying: 1,000,000 blocks of 4096 bytes are 4,096,000,000, beyond a
    // signed 32-bit value.
    return static_cast<int64_t>(fsInfo.f_bavail) * static_cast<int64_t>(fsInfo.f_frsize);
}

std::string temporaryFolder() {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    // Falls back to /tmp if the system's choice can't be determined, for example when it names
    // something that is not a folder.
    return ec ? std::string("/tmp") : folder.string();
}

}  // namespace Tamber
