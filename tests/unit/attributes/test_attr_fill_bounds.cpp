// The bounds of the attribute fills: the empty-select loop's iteration cap, the number of
// mapped passes, which sweep a step takes, and the skipped-optional-labels line.
#include "attributes/attr_snapshot_fill.h"
#include "attributes/empty_select_loop.h"
#include "attributes/mapped_attr_fill.h"

#include <gtest/gtest.h>

using namespace quorrel;
using namespace quorrel::attributes;

// Pins the limits that keep the attribute fills finite and their log line short. The functions are
// static and depend only on their arguments, so the tests call them directly from small tables,
// with no engine or page. They cover the loop cap taken from a step or derived from a count, the
// limit on mapped passes, the path chosen from mode and scope, and the shortened list of labels.
TEST(AttrFillBounds, LoopIterationCap) {
    struct Case {
        Json value;  // null: key absent
        int n;
        int cap;
    };
    // Without a usable setting the cap is 4 * n + 25, kept within 40 to 200: 5 gives 45, 20 gives
    // 105, 44 would give 201 and 0 would give 25. A set number is cut to a whole one and is at
    // least 1. Text counts only if it is a whole number once trimmed, so "3.5" falls back to the
    // derived cap.
    const Case cases[] = {
        {nullptr, 5, 45},     {nullptr, 20, 105},  {nullptr, 44, 200}, {nullptr, 0, 40},
        {0, 5, 1},            {-3, 5, 1},          {12, 5, 12},        {12.9, 5, 12},
        {" 12 ", 5, 12},      {"abc", 5, 45},      {"3.5", 5, 45},     {"", 5, 45},
        {Json::object(), 5, 45},
        // Values beyond an int are clamped, never wrapped round to a negative cap.
        {4294967297LL, 5, 2147483647}, {-4294967297LL, 5, 1}, {1e12, 5, 2147483647},
        {-1e12, 5, 1},        {"999999999", 5, 999999999}, {Json(18446744073709551615ULL), 5, 2147483647},
        {"99999999999999999999", 5, 2147483647}, {"-99999999999999999999", 5, 1},
    };
    for (const auto& c : cases) {
        Json step = Json::object();
        if (!c.value.is_null()) step["max_loop_iterations"] = c.value;
        EXPECT_EQ(EmptySelectLoop::iteration_cap(step, c.n), c.cap) << c.value.dump() << " n=" << c.n;
    }
    // A key that is present but null must behave like an absent key, which the table can't show
    // because it leaves the key out for null.
    Json explicit_null{{"max_loop_iterations", nullptr}};
    EXPECT_EQ(EmptySelectLoop::iteration_cap(explicit_null, 5), 45);
}

TEST(AttrFillBounds, MappedPassesAndPaths) {
    // The limit is the count plus 2, kept within 4 to 8: 0 is raised to 4, 5 gives 7, and 10 would
    // give 12 but stops at 8.
    EXPECT_EQ(MappedAttrFill::max_mapped_passes(0), 4);
    EXPECT_EQ(MappedAttrFill::max_mapped_passes(2), 4);
    EXPECT_EQ(MappedAttrFill::max_mapped_passes(5), 7);
    EXPECT_EQ(MappedAttrFill::max_mapped_passes(10), 8);
    // Case, outer blanks and the separator make no difference to the scope, so these three
    // spellings are one.
    for (const char* scope : {"product_attrs", "Product-Attrs", " productattrs "}) {
        EXPECT_EQ(MappedAttrFill::path_for("self", scope), "pop") << scope;
        EXPECT_EQ(MappedAttrFill::path_for("full", scope), "hosted") << scope;
        EXPECT_EQ(MappedAttrFill::path_for("haituo", scope), "hosted") << scope;
    }
    EXPECT_EQ(MappedAttrFill::path_for("self", ""), "mapped");
    EXPECT_EQ(MappedAttrFill::path_for("self", "required-only"), "mapped");
}

TEST(AttrFillBounds, SkippedOptionalLabels) {
    EXPECT_EQ(AttrSnapshotFill::skipped_labels_text({"款式", "图案"}), "款式、图案");
    const std::vector<std::string> seven{"一", "二", "三", "四", "五", "六", "七"};
    // Six labels are shown, and the number at the end is the total of 7, not the one left out.
    EXPECT_EQ(AttrSnapshotFill::skipped_labels_text(seven), "一、二、三、四、五、六 等7项");
    const std::string long_label(30, 'x');
    // A single long label is cut to 20 characters, with no mark for the cut.
    EXPECT_EQ(AttrSnapshotFill::skipped_labels_text({long_label}), std::string(20, 'x'));
}
