// ClassFilter: which LAS classes (the custom byte of a point) a command keeps,
// from `--classes 2,6` (only these) and `--exclude-classes 7,18` (all but
// these; both together keep the listed classes that are not excluded).
//
// A filter applies to the points the engine delivers, after its read: a view
// under a budget whose points it thins asks the engine again with a larger
// budget (filteredBudget) until the kept points reach the budget or the
// view's points are exhausted, and then keeps an even thinning of them
// (evenSample) when there are more than the budget.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace Tamber {

class ClassFilter {
public:
    ClassFilter() { kept_.set(); }

    // Throws CommandError (a usage error naming the option) for a list that
    // is not classes 0 to 255 separated by commas.
    static ClassFilter fromLists(const std::string& keep, const std::string& exclude);

    bool keeps(uint8_t lasClass) const { return kept_[lasClass]; }
    // Keeps only what both filters keep.
    void narrow(const ClassFilter& other) { kept_ &= other.kept_; }
    // False when every class passes.
    bool active() const { return !kept_.all(); }
    // "classes 2, 6" or "all classes but 7, 18", for messages.
    std::string describe() const;
    // The kept classes in order, or the excluded ones (whichever list is shorter).
    std::vector<int> keptClasses() const;

private:
    std::bitset<256> kept_;
};

// --classes and --exclude-classes on a command, into the two lists.
void addClassOptions(CLI::App& command, std::string& keep, std::string& exclude);

// "2,6" -> {2, 6}; throws CommandError (usage) naming `option` when an item
// is not a whole number 0 to 255. An empty text is an empty list.
std::vector<int> parseClassList(const std::string& text, const std::string& option);

// The next budget for the engine after a read under `asked` that selected
// `selected` points (at most `asked`: fewer means the view has no more) of
// which `kept` passed the filter, to reach `wanted` kept points: scaled by
// the share kept, with a margin, and at most `cap`. 0 when another read can
// give no more: enough are kept, the view is exhausted, or the cap is reached.
uint32_t filteredBudget(uint32_t wanted, uint32_t asked, uint32_t selected, uint64_t kept, uint32_t cap);

// `count` indices spread evenly over 0 .. n-1 (all of them when count >= n),
// ascending. The engine's points come in level-of-detail runs cell by cell,
// so a prefix would drop whole cells where a stride thins each alike.
std::vector<uint32_t> evenSample(uint32_t n, uint32_t count);

}  // namespace Tamber
