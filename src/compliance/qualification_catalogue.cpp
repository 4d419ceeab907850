/*
 * Turns settings and page scans into plain values that say which qualifications to fill, which
 * country tab holds them and which XPaths reach them. Configured entries come from the built-in
 * catalogue first and then from a JSON list of custom records. Scans are reduced to country codes
 * through a tab table and merged into an index, which label matching then searches, while tab
 * inference needs only the label text. The tables are built on first use and handed out as
 * constant references, and several functions rely on their order or exact spelling.
 */
#include "compliance/qualification_catalogue.h"

#include "foundation/option_text.h"
#include "foundation/text_util.h"

#include <QCryptographicHash>
#include <QByteArray>

#include <algorithm>

namespace quorrel::compliance {

namespace {

bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// Strings come back without JSON quotes and null as blank, so the blank tests of the callers work
// on both. Other values, such as a number, are written out as text.
std::string json_text(const Json& v) {
    if (v.is_null()) return "";
    if (v.is_string()) return v.get<std::string>();
    return json::to_text(v);
}

// Removes every whitespace character (ASCII and the ideographic blank).
std::string strip_blanks(const std::string& s) { return text::regex_replace(s, "\\s+", ""); }

}  // namespace

const std::vector<QualificationEntry>& QUALIFICATION_MAPPING() {
    // Configured entries come out in this order. The Turkish packaging label is filed under UK
    // because the tab tables have no Turkish tab, and the keyword rule in
    // infer_qualification_tab_for_label agrees with it.
    static const std::vector<QualificationEntry> v = {
        {"美国FCC认证", "fcc_cert_usa", "image", "US"},
        {"外包装/标签实拍图-美国", "label_usa", "image", "US"},
        {"外包装/标签实拍图-欧盟", "label_eu", "image", "EU"},
        {"ANATEL认证", "anatel_cert", "image", "BR"},
        {"ANATEL认证编号", "anatel_number", "text", "BR"},
        {"外包装/标签实拍图-巴西", "label_brazil", "image", "BR"},
        {"墨西哥NOM认证", "nom_cert_mexico", "image", "MX"},
        {"外包装/标签实拍图-墨西哥", "label_mexico", "image", "MX"},
        {"墨西哥NOM证书编号", "nom_number", "text", "MX"},
        {"KC认证编号（安全）", "kc_number_safety", "text", "KR"},
        {"KC认证证书_安全", "kc_cert_safety", "image", "KR"},
        {"外包装/标签实拍图-韩国", "label_korea", "image", "KR"},
        {"RoHS检测报告", "rohs_report", "image", "EU"},
        {"欧盟CE-DoC", "ce_doc_eu", "image", "EU"},
        {"产品安全信息/警示语", "safety_warning", "text", "EU"},
        {"外包装/标签实拍图-土耳其", "label_turkey", "image", "UK"},
        {"外包装/标签实拍图-英国", "label_uk", "image", "UK"},
        {"欧盟GPSR合规标签", "gpsr_label_eu", "image", "EU"},
    };
    return v;
}

const std::map<std::string, std::string>& QUALIFICATION_LABEL_TO_TAB() {
    static const std::map<std::string, std::string> m = [] {
        std::map<std::string, std::string> out;
        // Derived from the catalogue so that the two cannot drift apart. If a label were listed
        // twice, the later tab would win.
        for (const auto& e : QUALIFICATION_MAPPING()) out[e.label] = e.tab;
        return out;
    }();
    return m;
}

const std::vector<std::pair<std::string, std::string>>& QUALIFICATION_COUNTRY_TABS() {
    static const std::vector<std::pair<std::string, std::string>> v = {
        {"EU", "欧盟资质"}, {"UK", "英国资质"}, {"KR", "韩国资质"}, {"US", "美国资质"},
        {"BR", "巴西资质"}, {"CL", "智利资质"}, {"MX", "墨西哥资质"}, {"PL", "波兰资质"},
    };
    return v;
}

const std::vector<std::pair<std::string, std::string>>& FULL_HAITUO_QUALIFICATION_COUNTRY_TABS() {
    // Holds the same eight codes and titles as QUALIFICATION_COUNTRY_TABS, in another order. No
    // title is the start of another, so a lookup gives the same code from either table.
    static const std::vector<std::pair<std::string, std::string>> v = {
        {"EU", "欧盟资质"}, {"US", "美国资质"}, {"KR", "韩国资质"}, {"BR", "巴西资质"},
        {"MX", "墨西哥资质"}, {"UK", "英国资质"}, {"CL", "智利资质"}, {"PL", "波兰资质"},
    };
    return v;
}

const std::map<std::string, std::string>& FULL_HAITUO_QUALIFICATION_TAB_ARIA() {
    static const std::map<std::string, std::string> m = [] {
        std::map<std::string, std::string> out;
        for (const auto& [code, title] : FULL_HAITUO_QUALIFICATION_COUNTRY_TABS()) out[code] = code;
        return out;
    }();
    return m;
}

const std::vector<std::string>& EU_QUALIFICATION_LABELS() {
    static const std::vector<std::string> v = {"欧盟CE-DoC", "RoHS检测报告", "欧盟GPSR合规标签", "外包装/标签实拍图-欧盟"};
    return v;
}

const std::vector<std::string>& EU_QUALIFICATION_CONFIG_KEYS() {
    // The order differs from EU_QUALIFICATION_LABELS: index 0 is label_eu here but the CE-DoC
    // label there. The two lists must not be paired by index.
    static const std::vector<std::string> v = {"label_eu", "ce_doc_eu", "rohs_report", "gpsr_label_eu"};
    return v;
}

const std::map<std::string, std::vector<std::string>>& QUALIFICATION_PAGE_LABEL_ALIASES() {
    static const std::map<std::string, std::vector<std::string>> m = {
        {"KC认证编号（安全）", {"KC认证编号（EMC）", "KC认证编号（安全）"}},
        {"RoHS检测报告", {"检测报告", "RoHS检测报告", "实物检测_RoHS检测报告"}},
    };
    return m;
}

// ------------------------------------------------------------------------- configured map

void ConfiguredQualifications::set(const std::string& label, ConfiguredQualification q) {
    // Replacing only the record leaves the label at its first position, so overriding an entry
    // does not change the processing order.
    for (auto& [l, rec] : items_) {
        if (l == label) {
            rec = std::move(q);
            return;
        }
    }
    items_.emplace_back(label, std::move(q));
}

// The pointer leads into the vector, so a later set that adds a label can leave it dangling. Use
// it before changing the map.
const ConfiguredQualification* ConfiguredQualifications::find(const std::string& label) const {
    for (const auto& [l, rec] : items_)
        if (l == label) return &rec;
    return nullptr;
}

ConfiguredQualifications configured_qualifications(const std::function<std::string(const std::string&)>& read,
                                                   bool gpsr_generate,
                                                   const std::function<void(const std::string&)>& log) {
    auto say = [&log](const std::string& line) {
        if (log) log(line);
    };
    ConfiguredQualifications out;
    for (const auto& e : QUALIFICATION_MAPPING()) {
        std::string value = text::trim(read(e.config_key));
        if (value.empty()) {
            // A blank setting normally drops the entry. Only the GPSR label goes on without a
            // value, and only with the switch on; a configured file therefore wins over
            // generating.
            if (e.config_key != GPSR_CONFIG_KEY || !gpsr_generate) continue;
            value = GPSR_GENERATE_MARKER;
        }
        const std::string shown = value == GPSR_GENERATE_MARKER ? "一键生成" : text::char_prefix(value, 50) + "...";
        say("   ✅ " + e.label + ": " + shown);
        out.set(e.label, {value, e.type, e.config_key, false});
    }
    const std::string raw = text::trim(read("custom_qualifications"));
    if (raw.empty()) return out;
    // Parsing is told not to throw. Malformed text gives a discarded value, which is not an array,
    // so the built-in entries are still returned.
    const Json list = Json::parse(raw, nullptr, false);
    if (!list.is_array()) return out;
    for (const auto& rec : list) {
        if (!rec.is_object()) continue;
        const std::string title = text::trim(json_text(json::get_or_null(rec, "title")));
        const std::string value = text::trim(json_text(json::get_or_null(rec, "value")));
        if (title.empty() || value.empty()) continue;
        // A missing or null type means an image, while a type that is present is taken as it is,
        // even when blank.
        const Json& t = json::get_or_null(rec, "type");
        const std::string type = t.is_null() ? "image" : json_text(t);
        say("   ✅ [自定义] " + title + ": " + text::char_prefix(value, 50) + "...");
        // A custom title equal to a built-in label replaces that record but keeps its place, and
        // its key changes from the setting name to "custom_" plus the title. Among custom records
        // with the same title, the last one wins.
        out.set(title, {value, type, "custom_" + title, true});
    }
    return out;
}

// ------------------------------------------------------------------------- page index

QualificationScan qualification_scan_from_json(const Json& record) {
    QualificationScan scan;
    if (!record.is_object()) return scan;
    const Json& tabs = json::get_or_null(record, "tabs");
    if (tabs.is_array()) {
        for (const auto& t : tabs) {
            if (!t.is_object()) continue;
            // Only a JSON true marks a tab as active; a number 1 or the text "true" counts as
            // inactive.
            scan.tabs.push_back({json::get_string(t, "code"), json::get_string(t, "text"),
                                 json::get_or_null(t, "active") == true});
        }
    }
    const Json& items = json::get_or_null(record, "items");
    if (items.is_array()) {
        for (const auto& i : items) {
            if (!i.is_object()) continue;
            scan.items.push_back({json::get_string(i, "label"), json::get_string(i, "tab"),
                                  json::get_or_null(i, "active") == true, json::get_string(i, "tab_text")});
        }
    }
    return scan;
}

namespace {

// A tab's country code: the one its id carries when the tab table knows it, else (a tab keyed
// without one, or by its position such as "0" or "tab1") the code of the country whose title its
// text starts with, blanks removed; "" for neither.
std::string tab_code(const std::string& id_code, const std::string& title_text,
                     const std::vector<std::pair<std::string, std::string>>& table) {
    // An id code " eu " becomes "EU" and is accepted, while "tab1" becomes "TAB1", is not in the
    // table and leaves the decision to the title.
    const std::string code = text::to_upper(text::trim(id_code));
    for (const auto& [c, title] : table)
        if (c == code) return code;
    const std::string bare = strip_blanks(title_text);
    if (bare.empty()) return "";
    // Only the start has to agree, so text the page puts after the title does no harm: "欧盟资质 (2)"
    // still gives EU.
    for (const auto& [c, title] : table)
        if (bare.rfind(title, 0) == 0) return c;
    return "";
}

}  // namespace

QualificationPageIndex merge_qualification_scan(const std::optional<QualificationPageIndex>& index,
                                                const QualificationScan& scan, bool full_haituo) {
    // The merge works on a copy, so the caller's index stays as it was until the result is stored.
    QualificationPageIndex out = index.value_or(QualificationPageIndex{});
    const auto& table = qualification_tab_table(full_haituo);
    for (const auto& t : scan.tabs) {
        const std::string code = tab_code(t.code, t.text, table);
        if (code.empty()) continue;
        QualificationTabRecord rec;
        rec.active = t.active;
        auto old = out.tabs.find(code);
        // A scan that reads no title for a known tab keeps the earlier title, while the active
        // flag is taken from the new scan.
        rec.text = !t.text.empty() ? t.text : (old != out.tabs.end() ? old->second.text : "");
        out.tabs[code] = rec;
    }
    std::vector<QualificationItem> found;
    std::set<std::string> replaced;
    for (const auto& i : scan.items) {
        if (i.label.empty()) continue;
        // The code is settled here from the pane's own code or its tab title, so tab_text is not
        // carried into the index.
        QualificationItem item{i.label, tab_code(i.tab, i.tab_text, table), i.active};
        if (!item.tab.empty()) replaced.insert(item.tab);
        found.push_back(std::move(item));
    }
    // An active tab counts as read even when the scan found no items in it. Without this, old
    // items of a pane that is now empty would stay in the index.
    for (const auto& [code, rec] : out.tabs)
        if (rec.active) replaced.insert(code);
    out.scanned.insert(replaced.begin(), replaced.end());
    if (!found.empty() || !replaced.empty()) {
        // Items of the panes just read give way to the new ones, and the rest are kept because
        // their panes may not be mounted now. With A on EU and B on US stored, a scan that finds C
        // on the active EU tab leaves B, then C. Old items without a tab code are kept too, since
        // nothing tells which pane they belong to.
        std::vector<QualificationItem> merged;
        for (const auto& i : out.items)
            if (i.tab.empty() || !replaced.count(i.tab)) merged.push_back(i);
        merged.insert(merged.end(), found.begin(), found.end());
        out.items = std::move(merged);
    }
    return out;
}

std::string _norm_qualification_label(const std::string& s) {
    return text::replace_all(text::replace_all(strip_blanks(s), ":", ""), "：", "");
}

std::pair<std::optional<std::string>, std::string> match_qualification_label(const QualificationPageIndex& index,
                                                                             const std::string& label) {
    std::vector<std::pair<std::string, std::string>> candidates;  // (text, normalised)
    auto add = [&candidates](const std::string& c) {
        const std::string n = _norm_qualification_label(c);
        // A blank candidate must be dropped, because an empty text is found in any string and
        // would match the first item with a label.
        if (!n.empty()) candidates.emplace_back(c, n);
    };
    // The configured label goes in before its aliases, so it is the text returned when an item
    // fits both.
    add(label);
    auto alias = QUALIFICATION_PAGE_LABEL_ALIASES().find(label);
    if (alias != QUALIFICATION_PAGE_LABEL_ALIASES().end())
        for (const auto& a : alias->second) add(a);

    struct Hit {
        bool active;
        bool has_pane;
        size_t order;
        std::string text;
        std::string pane;
    };
    std::vector<Hit> hits;
    for (size_t i = 0; i < index.items.size(); ++i) {
        const auto& item = index.items[i];
        const std::string n = _norm_qualification_label(item.label);
        if (n.empty()) continue;
        for (const auto& [c, cn] : candidates) {
            // The page text may be longer than the candidate, but not the other way round. For the
            // label "RoHS检测报告", the item "实物检测_RoHS检测报告：" hits on the label itself, while an item
            // "检测报告" hits only through the alias.
            if (n == cn || n.find(cn) != std::string::npos) {
                hits.push_back({item.active, !item.tab.empty(), i, c, item.tab});
                // One hit for each item is enough, since the candidates are tried in order of
                // preference.
                break;
            }
        }
    }
    if (hits.empty()) return {std::nullopt, ""};
    // An item on the active pane beats the others, then one whose pane is known, then the earliest
    // in the index. An active item without a pane code therefore wins over an inactive one on EU,
    // and the pane returned is blank.
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        if (a.active != b.active) return a.active;
        if (a.has_pane != b.has_pane) return a.has_pane;
        return a.order < b.order;
    });
    return {hits.front().text, hits.front().pane};
}

// ------------------------------------------------------------------------- tabs

const std::vector<std::pair<std::string, std::string>>& qualification_tab_table(bool full_haituo) {
    return full_haituo ? FULL_HAITUO_QUALIFICATION_COUNTRY_TABS() : QUALIFICATION_COUNTRY_TABS();
}

std::optional<std::string> qualification_tab_display_name(const std::string& code, bool full_haituo) {
    for (const auto& [c, title] : qualification_tab_table(full_haituo))
        if (c == code) return title;
    return std::nullopt;
}

bool _full_haituo_eu_qualification_label(const std::string& label) {
    const auto& eu = EU_QUALIFICATION_LABELS();
    // The exact list is tried first, then keywords found anywhere in the label. The safety warning
    // label contains none of these keywords, so it is compared as a whole.
    if (std::find(eu.begin(), eu.end(), label) != eu.end()) return true;
    for (const char* k : {"欧盟", "CE-DoC", "CE认证", "RoHS", "GPSR"})
        if (has(label, k)) return true;
    return label == "产品安全信息/警示语";
}

std::optional<std::string> infer_qualification_tab_for_label(const std::string& label, bool full_haituo) {
    auto known = QUALIFICATION_LABEL_TO_TAB().find(label);
    // The catalogue outranks the keywords below, which only decide labels it does not hold, such
    // as custom titles.
    if (known != QUALIFICATION_LABEL_TO_TAB().end()) return known->second;
    // The order of these case-sensitive tests matters, because short keywords also occur inside
    // other words. "ANATEL CERT" contains "CE" but gives BR, since the Brazilian test comes before
    // the European one.
    if (has(label, "美国") || has(label, "FCC")) return "US";
    if (has(label, "韩国") || has(label, "KC")) return "KR";
    if (has(label, "巴西") || has(label, "ANATEL")) return "BR";
    if (has(label, "智利") || has(label, "SEC")) return "CL";
    if (has(label, "墨西哥") || has(label, "NOM")) return "MX";
    // On the full variant the EU keywords are tested before Poland and the UK. A custom "波兰GPSR标签"
    // gives EU there, but PL on the other variant.
    if (full_haituo && _full_haituo_eu_qualification_label(label)) return "EU";
    if (has(label, "波兰")) return "PL";
    if (has(label, "英国") || has(label, "土耳其")) return "UK";
    if (has(label, "欧盟") || has(label, "CE") || has(label, "RoHS") || has(label, "GPSR")) return "EU";
    if (label == "产品安全信息/警示语") return "EU";
    return std::nullopt;
}

std::vector<std::string> qualification_tabs_to_try(const std::string& label, bool full_haituo) {
    std::vector<std::string> out;
    const auto tab = infer_qualification_tab_for_label(label, full_haituo);
    if (tab) out.push_back(*tab);
    // European items get the Polish tab as a second choice: "RoHS检测报告" gives EU, PL, while
    // "美国FCC认证" gives only US. The keywords count even when another tab was inferred, so
    // "英国RoHS报告" on the plain variant gives UK, PL. A label with no known country gives an empty
    // list.
    const bool eu = (tab && *tab == "EU") || has(label, "欧盟") || _full_haituo_eu_qualification_label(label);
    if (eu && std::find(out.begin(), out.end(), "PL") == out.end()) out.push_back("PL");
    return out;
}

// ------------------------------------------------------------------------- locators

namespace {

// Each piece begins with a double slash, so joining two of them means a descendant at any depth.
// The class tests look for part of the attribute, so longer class names containing the same text
// match as well.
const char* const kContainer = "//*[contains(@class,'qualification-module-container')]";
const char* const kCompliance = "//*[@id='complianceInfo']";
const char* const kItem = "//div[contains(@class,'qualification-module-item')]";
const char* const kActivePane = "//div[contains(@class,'ant-tabs-tabpane-active')]";

}  // namespace

std::vector<std::string> qualification_tab_scope_xpaths(bool full_haituo) {
    if (full_haituo) return {kContainer, kCompliance};
    return {kContainer};
}

std::string union_xpath(const std::vector<std::string>& parts) {
    std::vector<std::string> kept;
    for (const auto& p : parts)
        if (!p.empty()) kept.push_back(p);
    // A single path is returned without brackets, and blank parts are left out so that they cannot
    // make the union invalid.
    if (kept.size() == 1) return kept.front();
    std::vector<std::string> wrapped;
    // The brackets keep each part whole, so a union can itself be passed in as a part. An element
    // reached by several parts appears once in the result, in document order.
    for (const auto& p : kept) wrapped.push_back("(" + p + ")");
    return text::join(wrapped, " | ");
}

std::string _qualification_label_predicate(const std::string& label) {
    // Meant to be appended to an item path: the leading dot keeps the search inside that item. The
    // label only has to be contained in the text, so a required mark or colon around it does not
    // matter.
    return "[.//div[contains(@class,'label')][contains(normalize-space(.), " + option_text::xpath_literal(label) +
           ")]]";
}

// With active_only there are two paths for each scope, with and without the module box, otherwise
// one. The full variant has two scopes, so it joins four paths or two. Paths that reach the same
// item do not duplicate it, because they form a union.
std::string qualification_item_xpath(const std::string& label, bool active_only, bool full_haituo) {
    const std::string pred = _qualification_label_predicate(label);
    std::vector<std::string> parts;
    for (const auto& scope : qualification_tab_scope_xpaths(full_haituo)) {
        if (active_only) {
            parts.push_back(scope + kActivePane + "//div[contains(@class,'qualification-module-box')]" + kItem + pred);
            parts.push_back(scope + kActivePane + kItem + pred);
        } else {
            parts.push_back(scope + kItem + pred);
        }
    }
    return union_xpath(parts);
}

std::string qualification_active_tabpanel_xpath(bool full_haituo) {
    std::vector<std::string> parts;
    for (const auto& scope : qualification_tab_scope_xpaths(full_haituo)) parts.push_back(scope + kActivePane);
    return union_xpath(parts);
}

std::vector<std::string> qualification_container_xpaths(bool full_haituo) {
    // Unlike the tab scopes, both containers are listed for either variant, and they stay separate
    // paths in order instead of forming a union.
    std::vector<std::string> out = {kContainer, kCompliance};
    if (full_haituo) out.emplace_back("//*[contains(@class,'qualification-module-box')]");
    return out;
}

std::vector<std::string> qualification_tab_title_xpaths(const std::string& code, const std::string& scope,
                                                         bool full_haituo) {
    const auto title = qualification_tab_display_name(code, full_haituo);
    // An unknown code or a blank scope gives no paths, so the caller gets an empty list and not a
    // search over the whole page.
    if (!title || scope.empty()) return {};
    const std::string aria = FULL_HAITUO_QUALIFICATION_TAB_ARIA().count(code) ? FULL_HAITUO_QUALIFICATION_TAB_ARIA().at(code)
                                                                             : code;
    const std::string lit = option_text::xpath_literal(*title);
    // The scope may be a union, and without brackets the steps added below would apply only to its
    // last part.
    const std::string s = "(" + scope + ")";
    // The first path goes by the id, for EU one containing "-tab-EU". The others go by the visible
    // title and so also reach tabs whose id carries a position instead of a country code.
    return {
        s + "//div[@role='tab'][contains(@id," + option_text::xpath_literal("-tab-" + aria) + ")]",
        s + "//div[contains(@class,'ant-tabs-tab')][.//span[normalize-space()=" + lit + "]]",
        s + "//div[contains(@class,'ant-tabs-tab')][.//div[@role='tab'][.//span[normalize-space()=" + lit + "]]]",
    };
}

// ------------------------------------------------------------------------- GPSR label

const std::vector<std::pair<std::string, std::string>>& GPSR_LABEL_FIELD_SETTINGS() {
    // The setting name cannot be built from the field name: "address" is read from
    // gpsr_tpl_mfr_address. Renaming a field changes the generated file names, while reordering
    // the list does not, because the lines are sorted before hashing.
    static const std::vector<std::pair<std::string, std::string>> v = {
        {"title", "gpsr_tpl_title"},
        {"origin", "gpsr_tpl_origin"},
        {"model", "gpsr_tpl_model"},
        {"manufacturer", "gpsr_tpl_manufacturer"},
        {"address", "gpsr_tpl_mfr_address"},
        {"rep_name", "gpsr_tpl_rep_name"},
        {"rep_address", "gpsr_tpl_rep_address"},
        {"rep_tel", "gpsr_tpl_rep_tel"},
        {"rep_email", "gpsr_tpl_rep_email"},
    };
    return v;
}

Json gpsr_label_fields(const std::function<std::string(const std::string&)>& read, const std::string& product_title) {
    Json out = Json::object();
    for (const auto& [field, setting] : GPSR_LABEL_FIELD_SETTINGS()) {
        std::string v = text::trim(read(setting));
        // Only title and origin have a fallback. The other fields stay blank when not configured,
        // but their keys are still present in the record.
        if (v.empty() && field == "title") v = text::trim(product_title);
        if (v.empty() && field == "origin") v = "Made in China(中国)";
        out[field] = v;
    }
    return out;
}

std::string gpsr_label_file_name(const Json& fields) {
    std::vector<std::string> lines;
    // Only the listed fields enter the name, and a missing one counts as blank. Equal label
    // contents therefore give the same file name, and a changed value gives a new one, barring a
    // collision in the 48 bits kept.
    for (const auto& [field, setting] : GPSR_LABEL_FIELD_SETTINGS())
        lines.push_back(field + "=" + json_text(json::get_or_null(fields, field)));
    std::sort(lines.begin(), lines.end());
    const std::string canon = text::join(lines, "\n");
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray(canon.data(), static_cast<qsizetype>(canon.size())), QCryptographicHash::Md5)
            .toHex();
    return "gpsr_" + digest.left(12).toStdString() + ".png";
}

}  // namespace quorrel::compliance
