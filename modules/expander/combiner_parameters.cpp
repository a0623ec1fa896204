/*
 * Answers, for one row of a combiner's table, which option names it shows and how its value turns
 * into text. Row numbers come from the caller's CombinerRows, so both combiners share this code
 * with their own layouts. The hardware, channel and category rows share lists built once on first
 * use.
 */
#include "modules/expander/combiner_parameters.h"

namespace expander {
namespace {

// The lists both combiners show alike; fetched once for both.
struct SharedOptionLists {
  modules::OptionNameList<2> targetHardware{{"Kavlan", "Vintor"}};
  modules::OptionNameList<6> targetChannel{{"1", "2", "3", "4", "5", "6"}};
  modules::OptionNameList<2> interfaceCategory{{"Cat A", "Cat B"}};
};

const SharedOptionLists& Lists() {
  static const SharedOptionLists lists;
  return lists;
}

}  // namespace

std::span<CFString* const> CombinerOptionNames(uint32_t parameter, const CombinerRows& rows,
                                               int channels, const CombinerInputNames& inputs) {
  // Input rows run from input1 to input1 + channels - 1; with input1 = 10 and 4 channels, rows
  // 10..13 all return the combiner's own input list.
  if (parameter >= rows.input1 && parameter < rows.input1 + static_cast<uint32_t>(channels)) {
    return inputs.input;
  }
  if (parameter == rows.targetHardware) return Lists().targetHardware.Names();
  if (parameter == rows.targetChannel) return Lists().targetChannel.Names();
  if (parameter == rows.inputThru) return inputs.inputThru;
  if (parameter == rows.interfaceCategory) return Lists().interfaceCategory.Names();
  // Any other row gets an empty span.
  return {};
}

modules::OffTextRule CombinerValueTextRule(uint32_t parameter, const CombinerRows& rows) {
  return parameter == rows.oscPortOffset || parameter == rows.testSignal
             ? modules::OffTextRule::kExactZero
             : modules::OffTextRule::kNone;
}

}  // namespace expander
