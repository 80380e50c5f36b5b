// ClassFilter: parsing the class lists, the budget of the next read.
#include "tools/tamber/class_filter.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>

#include "tools/tamber/command_error.h"

namespace Tamber {

// Turns lists of class numbers into a 256-entry set, and plans how many points to ask for when
// that set drops some of them. Text goes through parseClassList, which throws a usage error on an
// empty item, stray text or a number outside 0 to 255, so fromLists can index the set unchecked.
// An empty text gives an empty list. filteredBudget and evenSample work on plain counts, apart
// from the set.
std::vector<int> parseClassList(const std::string& text, const std::string& option) {
    std::vector<int> classes;
    if (text.empty()) return classes;
    size_t at = 0;
    while (true) {
        const size_t end = std::min(text.find(',', at), text.size());
        const char* first = text.data() + at;
        const char* last = text.data() + end;
        while (first < last && *first == ' ') ++first;
        while (last > first && last[-1] == ' ') --last;
        int value = -1;
        const auto [stop, error] = std::from_chars(first, last, value);
        if (first == last || error != std::errc() || stop != last || value < 0 || value > 255) {
            throw CommandError(option + " takes LAS classes 0 to 255 separated by commas, not \"" + text + "\"",
                               kExitUsage);
        }
        classes.push_back(value);
        if (end == text.size()) break;
        at = end + 1;
    }
    return classes;
}

// The options write into keep and exclude by reference, so both strings must outlive the parsing
// of the command. A check passes by returning an empty string; other text is the error message.
void addClassOptions(CLI::App& command, std::string& keep, std::string& exclude) {
    // Checked here as well as later: an empty list given is a mistake, not "every class".
    const auto list = [](const std::string& text) { return text.empty() ? std::string("a list of classes") : ""; };
    command.add_option("--classes", keep, "keep only the points of these LAS classes (a list: 2,6)")->check(list);
    command.add_option("--exclude-classes", exclude, "leave out the points of these LAS classes (a list: 7,18)")
        ->check(list);
}

ClassFilter ClassFilter::fromLists(const std::string& keep, const std::string& exclude) {
    ClassFilter filter;
    const std::vector<int> only = parseClassList(keep, "--classes");
    if (!only.empty()) {
        // A keep list replaces the initial set instead of adding to it.
        filter.kept_.reset();
        for (int c : only) filter.kept_.set(static_cast<size_t>(c));
    }
    // Exclusion comes last and wins: keeping 2,6 and excluding 6 leaves only 2.
    for (int c : parseClassList(exclude, "--exclude-classes")) filter.kept_.reset(static_cast<size_t>(c));
    return filter;
}

std::vector<int> ClassFilter::keptClasses() const {
    std::vector<int> out;
    for (int c = 0; c < 256; ++c) {
        if (kept_[static_cast<size_t>(c)]) out.push_back(c);
    }
    return out;
}

std::string ClassFilter::describe() const {
    // Names whichever side is shorter: keeping 2 and 6 gives "classes 2, 6", while dropping only 7
    // and 18 gives "all classes but 7, 18".
    const bool listKept = kept_.count() <= 128;
    std::string list;
    for (int c = 0; c < 256; ++c) {
        if (kept_[static_cast<size_t>(c)] == listKept) list += (list.empty() ? "" : ", ") + std::to_string(c);
    }
    if (listKept) return list.empty() ? "no class" : (kept_.count() == 1 ? "class " : "classes ") + list;
    return "all classes but " + list;
}

uint32_t filteredBudget(uint32_t wanted, uint32_t asked, uint32_t selected, uint64_t kept, uint32_t cap) {
    // Zero means no further read: enough was kept, the last read returned less than it was asked
    // for, or the cap is reached.
    if (kept >= wanted || selected < asked || asked >= cap) return 0;
    // The share kept so far stands for the rest, with a tenth more to spare;
    // nothing kept yet: eight times as many.
    const double scale = kept == 0 ? 8.0 : 1.1 * static_cast<double>(wanted) / static_cast<double>(kept);
    // With wanted and asked at 1000 and 250 kept, the scale is 4.4 and the next budget 4400. At
    // least one more than asked guarantees progress, and working in double avoids overflow before
    // the cap applies.
    const double next = std::min(static_cast<double>(cap), std::max(static_cast<double>(asked) * scale, asked + 1.0));
    return static_cast<uint32_t>(next);
}

std::vector<uint32_t> evenSample(uint32_t n, uint32_t count) {
    std::vector<uint32_t> out;
    count = std::min(count, n);
    out.reserve(count);
    // Indices rise without repeats because count is at most n: 4 of 10 gives 0, 2, 5, 7. The
    // 64-bit product keeps k * n from wrapping.
    for (uint32_t k = 0; k < count; ++k) out.push_back(static_cast<uint32_t>(uint64_t{k} * n / count));
    return out;
}

}  // namespace Tamber
