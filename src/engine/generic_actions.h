#pragma once
#include <string>

// The generic page actions most stage-file steps use (click, text entry, reading, waits, page
// scripts, pointer and loop actions). Each group registers its action words in the engine's
// action table; the engine registers all of them when it is built.
namespace quorrel::engine {

class AutomationEngine;

// Click, text entry and value-only entry ("点击", "输入文本", "有值才输入文本").
void register_click_input_actions(AutomationEngine& engine);
// Reading actions ("获取文本", "获取属性").
void register_reading_actions(AutomationEngine& engine);
// Wait, script and pointer actions (等待元素出现, JS点击, 执行JS, 选择下拉选项, 鼠标悬停, 条件输入,
// 延迟等待, 等待图片加载完成, 等待图片处理完成, 关闭当前标签, 拖动排序, 检测SKU分类区域).
void register_wait_script_actions(AutomationEngine& engine);
// Loop and multi-click actions and the image clear menu (循环点击直到成功, 循环批量编辑,
// 重复点击首个匹配直到消失, JS点击最后一个, 依次点击所有匹配元素, 悬停并点击清空图片).
void register_loop_actions(AutomationEngine& engine);

// Every generic action word.
void register_generic_actions(AutomationEngine& engine);

// The tolerant form of a stage step's XPath, or "" when it has nothing to relax: label
// comparisons on normalize-space() (= and contains) with the blanks of both sides removed, so
// that Ant Design's spaced two-character labels ("确 定") match 确定, and @data-menu-id='key'
// also taking ids that end with "-key", as Ant Design's menus generate them
// (rc-menu-uuid-…-key). Meant for a second look after the exact form found nothing displayed.
std::string tolerant_xpath(const std::string& xpath);

// Holds while the run is paused (0.5 s slices of plain sleep).
void hold_while_paused(AutomationEngine& e);

}  // namespace quorrel::engine
