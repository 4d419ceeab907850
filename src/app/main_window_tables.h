#pragma once
// Constant tables of the main window that the settings pages and the run read: mode labels,
// product types, logistics attribute groups, the GPSR label template fields, the POP SKU stems,
// the SKU code format labels and the sample text of the custom detail page.
#include <array>
#include <string_view>
#include <utility>

namespace quorrel::app {

// Mode key -> label.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> MODE_KEY_TO_LABEL = {{
    {"self", "自营模式"},
    {"full", "全托管模式"},
    {"haituo", "海托模式"},
}};

// Product types; the first is the default.
inline constexpr std::array<std::string_view, 4> PRODUCT_TYPE_OPTIONS = {"普货", "带电", "特货", "2KG以上"};
// Accepted spellings -> product type (any other value -> "普货").
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 9> PRODUCT_TYPE_LEGACY_MAP = {{
    {"普通款", "普货"},
    {"热门款", "带电"},
    {"爆品", "特货"},
    {"普货", "普货"},
    {"带电", "带电"},
    {"特货", "特货"},
    {"2KG以上", "2KG以上"},
    {"2kg以上", "2KG以上"},
    {"55以上", "2KG以上"},
}};

// The logistics attributes offered for sku_logistics_attrs and choice_logistics_attrs, by group
// (the first group has no title).
struct LogisticsAttrGroup {
    std::string_view title;
    std::array<std::string_view, 8> names;  // unused places are empty
};
inline constexpr std::array<LogisticsAttrGroup, 4> SELF_SKU_LOGISTICS_ATTR_GROUPS = {{
    {"", {"禁运", "普货", "纯电", "强磁", "外电", "弱磁"}},
    {"特货", {"液体", "粉末", "膏体", "特货其他"}},
    {"特敏", {"危险品", "特敏其他"}},
    {"内电",
     {"干电池", "铅酸蓄电池", "镍氢电池", "其他电池", "纽扣式锂电池", "非纽扣锂金属电池", "充电盒式蓝牙耳机",
      "非纽扣锂离子电池"}},
}};

// The GPSR label template settings: setting base name, label, default, hint ("" = none).
struct GpsrTemplateField {
    std::string_view setting;
    std::string_view label;
    std::string_view default_value;
    std::string_view hint;
};
inline constexpr std::array<GpsrTemplateField, 9> GPSR_TEMPLATE_FIELDS = {{
    {"gpsr_tpl_title", "产品标题", "", "留空则用 AI 优化后的英文标题"},
    {"gpsr_tpl_origin", "产地", "Made in China(中国)", ""},
    {"gpsr_tpl_model", "型号", "", ""},
    {"gpsr_tpl_manufacturer", "制造商", "", ""},
    {"gpsr_tpl_mfr_address", "制造商地址", "", ""},
    {"gpsr_tpl_rep_name", "责任人名称", "", ""},
    {"gpsr_tpl_rep_address", "责任人地址", "", ""},
    {"gpsr_tpl_rep_tel", "责任人电话", "", ""},
    {"gpsr_tpl_rep_email", "责任人邮箱", "", ""},
}};

// POP SKU variant stems: label -> stem. The setting of row n of a stem in a mode is
// "<mode>__<stem>_<n>".
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> POP_SKU_VARIANT_STEMS = {{
    {"颜色", "pop_sku_color"},
    {"材质", "pop_sku_material"},
    {"尺寸", "pop_sku_size"},
    {"套餐", "pop_sku_package"},
}};
inline constexpr std::string_view POP_SKU_PHONE_MODEL_STEM = "pop_sku_phone_model";

// SKU code format labels and their stored values.
inline constexpr std::array<std::string_view, 4> _SKU_FMT_PREFIX_TYPES = {"无", "固定文字", "随机数字", "月日(MMDD)"};
inline constexpr std::array<std::string_view, 3> _SKU_FMT_MIDDLE_TYPES = {"无", "随机数字", "月日时分"};
inline constexpr std::array<std::string_view, 4> _SKU_FMT_SUFFIX_TYPES = {"无", "固定文字", "随机数字", "时分(HHmm)"};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> _SKU_FMT_PREFIX_TO_CFG = {{
    {"无", ""}, {"固定文字", "fixed"}, {"随机数字", "random"}, {"月日(MMDD)", "date_mmdd"}}};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> _SKU_FMT_MIDDLE_TO_CFG = {{
    {"无", ""}, {"随机数字", "random"}, {"月日时分", "timestamp"}}};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> _SKU_FMT_SUFFIX_TO_CFG = {{
    {"无", ""}, {"固定文字", "fixed"}, {"随机数字", "random"}, {"时分(HHmm)", "time_hhmm"}}};

// The default of detail_custom_content, shown while that setting is blank.
inline constexpr std::string_view DEFAULT_DETAIL_CUSTOM_CONTENT =
    "这是示例详情页，要加图片可以把图片路径剪切到这里。\n"
    "C:/Users/Administrator/Desktop/图片1.jpg\n"
    "就像这样\n"
    "C:/Users/Administrator/Desktop/图片2.jpg\n"
    "混合输入。";

}  // namespace quorrel::app
