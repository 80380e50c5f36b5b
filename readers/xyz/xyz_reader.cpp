// Columns and point lines of delimited text scans.
#include "readers/xyz/xyz_reader.h"

#include <algorithm>
#include <cctype>

#include "readers/text/text_fields.h"

namespace Norvik::PointCloudEngine {

namespace {

// Works out which field of a delimited text line holds which value, then turns lines into raw
// points by that plan. layOut runs first: it looks at the opening line, and at the next one after
// a point count, and fills columns_, named_ and semicolons_. readPoint then walks a line's fields
// in step with columns_, split by the separator mode layOut chose, so it depends on a successful
// layOut. decide needs the value ranges of the points read, and picks the maps that bring
// intensity and colour to bytes.
struct ColumnName {
    std::string_view name;
    XyzColumn column;
};

constexpr ColumnName kColumnNames[] = {
    {"x", XyzColumn::kX},
    {"y", XyzColumn::kY},
    {"z", XyzColumn::kZ},
    {"red", XyzColumn::kRed},
    {"r", XyzColumn::kRed},
    {"green", XyzColumn::kGreen},
    {"g", XyzColumn::kGreen},
    {"blue", XyzColumn::kBlue},
    {"b", XyzColumn::kBlue},
    {"intensity", XyzColumn::kIntensity},
    {"i", XyzColumn::kIntensity},
    {"scalar_intensity", XyzColumn::kIntensity},
    {"classification", XyzColumn::kClass},
    {"class", XyzColumn::kClass},
    {"scalar_classification", XyzColumn::kClass},
    {"nx", XyzColumn::kNormalX},
    {"ny", XyzColumn::kNormalY},
    {"nz", XyzColumn::kNormalZ},
    {"normal_x", XyzColumn::kNormalX},
    {"normal_y", XyzColumn::kNormalY},
    {"normal_z", XyzColumn::kNormalZ},
};

// A header field without its quotes, a leading comment mark and letter case.
std::string normalisedName(std::string_view name) {
    // The marks go before the quotes, so #"X" becomes x, while a mark inside the quotes stays part
    // of the name. substr clamps to the view's length, so an empty or one-character name is fine
    // here.
    if (name.substr(0, 2) == "//") name.remove_prefix(2);
    if (name.substr(0, 1) == "#") name.remove_prefix(1);
    // Nested pairs come off one by one: "'x'" ends as x. The size test has to come first, since
    // front() and back() are undefined on an empty view; it also leaves a lone quote as it is.
    while (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
        name = name.substr(1, name.size() - 2);
    std::string out(name);
    // tolower is undefined for negative values other than EOF, which a plain char of a UTF-8 name
    // can give, hence the cast to unsigned char.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// True when the field parses as one number with nothing after it. The separator mode matters: 1,5
// is one number with semicolons set, but two fields without.
bool isNumberField(std::string_view field, bool semicolons) {
    TextFields fields(field, semicolons);
    double v = 0;
    return fields.next(v) == TextField::kNumber && fields.next(v) == TextField::kEnd;
}

// The layouts of 4 and 7 fields put intensity straight after z, ahead of any colours. A count
// without a layout of its own, such as 5, falls back to x y z.
std::vector<XyzColumn> columnsByCount(size_t fields) {
    using C = XyzColumn;
    switch (fields) {
        case 4: return {C::kX, C::kY, C::kZ, C::kIntensity};
        case 6: return {C::kX, C::kY, C::kZ, C::kRed, C::kGreen, C::kBlue};
        case 7: return {C::kX, C::kY, C::kZ, C::kIntensity, C::kRed, C::kGreen, C::kBlue};
        default: return {C::kX, C::kY, C::kZ};
    }
}

}  // namespace

// Compares whole normalised names, so Scalar_Intensity is found but intensity2 is not. An empty
// name matches no entry and gives kNone.
XyzColumn xyzColumnNamed(std::string_view name) {
    const std::string key = normalisedName(name);
    for (const ColumnName& c : kColumnNames)
        if (c.name == key) return c.column;
    return XyzColumn::kNone;
}

// Apart from the "-" for kNone, the names returned are themselves in kColumnNames, so
// xyzColumnNamed turns them back into the same column. With no default case, a compiler can point
// to an enumerator added without a name.
const char* xyzColumnName(XyzColumn column) {
    switch (column) {
        case XyzColumn::kX: return "x";
        case XyzColumn::kY: return "y";
        case XyzColumn::kZ: return "z";
        case XyzColumn::kIntensity: return "intensity";
        case XyzColumn::kRed: return "red";
        case XyzColumn::kGreen: return "green";
        case XyzColumn::kBlue: return "blue";
        case XyzColumn::kNormalX: return "nx";
        case XyzColumn::kNormalY: return "ny";
        case XyzColumn::kNormalZ: return "nz";
        case XyzColumn::kClass: return "classification";
        case XyzColumn::kNone: break;
    }
    return "-";
}

// Returns false, with why set, when a naming line lacks x, y or z; blocks is then left empty.
// Warnings are appended to those the caller passes in.
bool XyzFormat::layOut(TextContentLines& lines, std::vector<TextBlock>& blocks, std::vector<std::string>& warnings,
                       std::string& why) {
    blocks.clear();
    columns_.clear();
    named_ = semicolons_ = false;
    const uint64_t total = lines.count();
    std::string_view text;
    bool overlong = false;
    uint64_t number = 0;
    // A file with no content lines is no failure: it ends with no blocks and no columns.
    if (total == 0 || !lines.line(0, text, overlong, number)) return true;

    uint64_t headerLines = 0;
    // An overlong first line is not searched for names or a count. It stays among the point lines,
    // and the columns default to x y z below.
    if (!overlong) {
        semicolons_ = text.find(';') != std::string_view::npos;
        std::vector<std::string_view> fields;
        TextFields reader(text, semicolons_);
        std::string_view field;
        bool anyNumber = false;
        while (reader.text(field) != TextField::kEnd) {
            fields.push_back(field);
            // One number among the fields is enough to make this a data line, so "x 2 3" names
            // nothing.
            anyNumber = anyNumber || isNumberField(field, semicolons_);
        }
        uint64_t count = 0;
        if (!fields.empty() && !anyNumber) {
            headerLines = 1;
            named_ = true;
            std::string ignored;
            for (std::string_view name : fields) {
                XyzColumn column = xyzColumnNamed(name);
                // A repeated name becomes a kNone placeholder instead of being dropped, so that
                // positions in columns_ keep matching positions in the line.
                if (column != XyzColumn::kNone && std::find(columns_.begin(), columns_.end(), column) != columns_.end())
                    column = XyzColumn::kNone;  // the first column of a name counts
                if (column == XyzColumn::kNone) ignored += (ignored.empty() ? "" : ", ") + quotedLine(name);
                columns_.push_back(column);
            }
            for (XyzColumn need : {XyzColumn::kX, XyzColumn::kY, XyzColumn::kZ}) {
                if (std::find(columns_.begin(), columns_.end(), need) == columns_.end()) {
                    why = "line " + groupedNumber(number) +
                          " holds no point and does not name x, y and z columns: " + quotedLine(text);
                    return false;
                }
            }
            if (!ignored.empty()) warnings.push_back("columns not imported: " + ignored);
        } else if (readCountLine(text, count)) {
            headerLines = 1;
            warnings.push_back("line " + groupedNumber(number) + ", a single number, is taken for a point count");
        }
    }
    if (!named_) {
        // Three stands when no line follows the point count or the line is overlong, which gives x
        // y z without a warning.
        size_t fields = 3;
        if (headerLines < total && lines.line(headerLines, text, overlong, number) && !overlong) {
            // A point count holds no semicolon, so the mode has to come from the first point line.
            // It must be set before the fields are counted: 1,5;2;3 has three fields in semicolon
            // mode.
            if (headerLines != 0) semicolons_ = text.find(';') != std::string_view::npos;
            fields = TextFields(text, semicolons_).countRest();
        }
        columns_ = columnsByCount(fields);
        if (fields == 5 || fields > 7) {
            warnings.push_back("lines of " + groupedNumber(fields) +
                               " fields without a line naming them: only the first three are imported, as x y z");
        }
    }
    while (!columns_.empty() && columns_.back() == XyzColumn::kNone) columns_.pop_back();

    TextBlock block;
    block.headerLines = headerLines;
    // Counts candidate lines, including those readPoint may reject. For a point count and three
    // lines after it, total is 4 and this is 3; a naming line alone gives 0.
    block.pointLines = total - headerLines;
    blocks.push_back(block);
    return true;
}

// Fields beyond the last imported column are not looked at, since layOut trims trailing kNone
// entries. On kBad the point may already be partly filled.
TextLineKind XyzFormat::readPoint(std::string_view line, const TextBlock&, TextRawPoint& point) const {
    TextFields fields(line, semicolons_);
    for (const XyzColumn column : columns_) {
        double v = 0;
        const TextField field = fields.next(v);
        // Tested before the kNone skip, so a line that ends at an unimported column is bad too.
        if (field == TextField::kEnd) return TextLineKind::kBad;
        // Skipped ahead of the number test, so text in an unimported column does no harm.
        if (column == XyzColumn::kNone) continue;
        if (field != TextField::kNumber) return TextLineKind::kBad;
        switch (column) {
            case XyzColumn::kX: point.x = v; break;
            case XyzColumn::kY: point.y = v; break;
            case XyzColumn::kZ: point.z = v; break;
            case XyzColumn::kIntensity:
                point.intensity = v;
                point.has |= TextRawPoint::kIntensity;
                break;
            case XyzColumn::kRed:
            case XyzColumn::kGreen:
            case XyzColumn::kBlue:
                // Relies on kRed, kGreen and kBlue being consecutive in XyzColumn: kBlue gives
                // index 2. The normals below rely on the same order.
                point.colour[static_cast<int>(column) - static_cast<int>(XyzColumn::kRed)] = v;
                point.has |= TextRawPoint::kColour;
                break;
            case XyzColumn::kNormalX:
            case XyzColumn::kNormalY:
            case XyzColumn::kNormalZ:
                point.normal[static_cast<int>(column) - static_cast<int>(XyzColumn::kNormalX)] = v;
                point.has |= TextRawPoint::kNormal;
                break;
            case XyzColumn::kClass:
                point.classValue = v;
                point.has |= TextRawPoint::kClass;
                break;
            case XyzColumn::kNone: break;
        }
    }
    return TextLineKind::kPoint;
}

// Works on the statistics of the whole file, so one outlying value can change how all intensities
// or colours are mapped.
TextValueMaps XyzFormat::decide(const TextValueStats& stats, std::vector<std::string>& warnings) const {
    TextValueMaps maps;
    bool stretched = false;
    maps.intensity = valueMapForRange(stats.intensity, stretched);
    if (stretched)
        warnings.push_back("intensities run from " + valueRangeText(stats.intensity) + ": stretched over 0 to 255");
    maps.colour = valueMapForRange(stats.colour, stretched);
    if (stretched)
        warnings.push_back("colour values run from " + valueRangeText(stats.colour) + ": stretched over 0 to 255");
    const TextChannelStats& c = stats.classes;
    // Without any class value the minimum and maximum mean nothing, hence the count test first.
    // This adds a warning but leaves maps alone.
    if (c.count != 0 && (c.minimum < 0 || c.maximum > 255 || c.fractions))
        warnings.push_back("classes run from " + valueRangeText(c) +
                           ": those not a whole number from 0 to 255 are rounded and held within it");
    return maps;
}

}  // namespace Norvik::PointCloudEngine
