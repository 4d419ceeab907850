#pragma once
// Whether the value an input shows is the value a step wrote into it, judged by what the value
// means rather than by its spelling. The ERP's inputs format what they take: a number gets
// thousands separators, padded decimals, a currency sign or a unit; a text is cut to the input's
// maxlength or shown in another letter case. A read-back that compared spellings would report such
// a value as unwritten; one that compared too loosely would take a different value for the one
// written. The rules, both sides trimmed:
//
//   - An empty written value matches only an empty shown one.
//   - Equal texts match, and so do texts that differ only in letter case.
//   - Amounts: a number with, before it, a currency sign or code ("¥", "US$", "CNY") and, after
//     it, a unit, a percent sign or a currency ("kg", "元", "%"). The number may carry thousands
//     commas ("1,234.5") or one decimal comma ("12,5"); a comma before exactly three digits is a
//     thousands comma. Two amounts match when their numbers differ by less than 0.000001 and
//     every sign or unit of the written text stands in the shown one too (letter case aside):
//     the page may add one, not drop or change one. "12" never matches "1.2", nor "100" "1000".
//   - A text cut by the input: given the input's maxlength (counted in UTF-16 units, as the
//     browser counts it), a written text longer than that which is no amount matches the shown
//     text that is its first maxlength units (a cut number would be another number).
#include <string_view>

namespace quorrel::shown_value {

// `maxlength` below 1: the input sets none (or it is unknown), and no cut is accepted.
bool same_value(std::string_view shown, std::string_view written, int maxlength = -1);

}  // namespace quorrel::shown_value
