// Closing the ERP's own notice dialogs (announcements, version news, reminders) that would
// swallow the next step's clicks. One page script, no waits; dialogs of the listing work itself
// are never touched.
#include "engine/automation_engine.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"

namespace quorrel::engine {

namespace {

// Closes open notice dialogs in the page and reports their titles to the log. The script goes
// through the dialogs from last to first in the document and reduces wrapper and content to one
// box, so a dialog matched twice is handled once. A WORKFLOW word in the title or the first 500
// characters of text rules a dialog out before any notice word counts. Closing tries the CLOSERS
// selectors in order, then a button whose whole text is in CLOSE_TEXTS. The joined titles are the
// script's only result, and the C++ method below derives its answer from them.
const char* const kDismissNoticesJs = R"JS(
var WORKFLOW = ['海关', '监管属性', '税率', '选择分类', '商品分类', '网络图片', '本地图片', 'SKU编码', '商品编码',
  '操作成功', '保存成功', '发布成功', '待发布', '校验失败', '必填属性', '确定删除', '视频地址', '尺码对应', '一键对应',
  '引用模板'];
var NOTICE = ['重要提醒', '系统公告', '平台公告', '系统通知', '版本更新', '升级提醒', '升级通知', '功能更新', '功能上新',
  '到期提醒', '店铺提醒'];
var CLOSERS = ['.ant-modal-close', 'button.ant-modal-close', '.ant-modal-close-x', '[aria-label="Close"]',
  '[aria-label="关闭"]', '.modal-close', '.anticon-close'];
var CLOSE_TEXTS = ['关闭', '知道了', '我知道了', '取消'];
function norm(t) { return String(t || '').replace(/\s+/g, ' ').trim(); }
function bare(t) { return String(t || '').replace(/\s+/g, ''); }
function textOf(el) { return el.innerText || el.textContent || ''; }
function anyIn(text, words) {
  for (var i = 0; i < words.length; i++) if (text.indexOf(words[i]) >= 0) return true;
  return false;
}
function visible(el) {
  if (el.classList && el.classList.contains('ant-modal-wrap-hidden')) return false;
  var cs = window.getComputedStyle(el);
  if (cs.display === 'none' || cs.visibility === 'hidden' || parseFloat(cs.opacity) === 0) return false;
  var r = el.getBoundingClientRect();
  return r.width > 80 && r.height > 40;
}
function press(el) {
  try { el.click(); } catch (e) {}
  try {
    ['mousedown', 'mouseup', 'click'].forEach(function (type) {
      el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, view: window }));
    });
  } catch (e) {}
}
var candidates = document.querySelectorAll('.ant-modal-wrap, .ant-modal-content, [role="dialog"]');
var handled = [];
var closed = [];
for (var i = candidates.length - 1; i >= 0; i--) {
  var cand = candidates[i];
  if (!visible(cand)) continue;
  var box = cand.classList.contains('ant-modal-content') ? cand : (cand.querySelector('.ant-modal-content') || cand);
  if (handled.indexOf(box) >= 0) continue;
  handled.push(box);
  var head = box.querySelector('.ant-modal-title, .ant-modal-header, [class*="modal-title"]');
  var title = head ? norm(textOf(head)).slice(0, 40) : '';
  var body = norm(textOf(box)).slice(0, 500);
  if (anyIn(title + '\n' + body, WORKFLOW)) continue;
  var notice = anyIn(bare(title), NOTICE) || body.indexOf('忽略提示') >= 0 ||
    (body.toLowerCase().indexOf('vip') >= 0 && body.indexOf('过期') >= 0);
  if (!notice) continue;
  var done = false;
  for (var c = 0; c < CLOSERS.length && !done; c++) {
    var ctl = box.querySelector(CLOSERS[c]);
    if (!ctl) continue;
    press(ctl.closest('button') || ctl);
    done = true;
  }
  if (!done) {
    var buttons = box.querySelectorAll('button, a');
    for (var b = 0; b < buttons.length && !done; b++) {
      var t = bare(textOf(buttons[b]));
      if (t.indexOf('查看详情') >= 0 || CLOSE_TEXTS.indexOf(t) < 0) continue;
      press(buttons[b]);
      done = true;
    }
  }
  if (done) closed.push(title || '公告');
}
return closed.join('、');
)JS";

}  // namespace

// True means a close control was pressed on at least one notice, not that the dialog was seen to
// disappear. A missing driver, a failed script and an exception all return false, just like a page
// without notices, so a caller cannot tell these apart.
bool AutomationEngine::_dismiss_blocking_notice_modals() {
    try {
        auto d = driver();
        if (!d) return false;
        auto r = d->execute(kDismissNoticesJs);
        if (!r) {
            diag::debug("公告弹窗检查脚本失败: " + r.error().describe());
            return false;
        }
        const Json& v = r->json();
        const std::string titles = v.is_string() ? v.get<std::string>() : std::string();
        // An untitled notice is reported as 公告, so empty text can only mean that nothing was
        // pressed or the reply was not text.
        if (titles.empty()) return false;
        // Each title is cut to 40 characters in the script, but the joined text can be longer: two
        // titles of 30 make 61 with the separator, of which 40 are logged.
        log("ℹ️ 已关闭店小秘公告弹窗「" + text::char_prefix(titles, 40) + "」", LogLevel::Info);
        return true;
    } catch (const std::exception& e) {
        diag::debug(std::string("公告弹窗检查失败: ") + e.what());
        return false;
    }
}

}  // namespace quorrel::engine
