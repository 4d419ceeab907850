// The WebDriver client against real Chromium, on small pages of a local fake server.
#include "fakes/fake_server.h"
#include "support/browser_harness.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

using namespace quorrel;
using namespace quorrel::webdriver;
using namespace std::chrono_literals;

namespace {

// Shared by the lookup, state, script, timeout, alert and cookie tests, so changed text or ids
// here break several of them. The spans of #box stand with no space between them, which makes its
// text "onetwothree"; the fourth .item lies outside #box to show whether a lookup below an element
// leaks out of it.
const char* kLocators = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>Locators</title></head><body>
<div id="box" class="panel"><span class="item">one</span><span class="item">two</span><span class="item">three</span></div>
<div id="other" class="panel"><span class="item">four</span></div>
<div id='say "hi"'>quoted id</div>
<a id="link" href="/tall">Go to the tall page</a>
<input id="name" value="初始" data-role="名字">
<input id="off" disabled>
<input id="check" type="checkbox" checked>
<p id="hidden" style="display:none">secret</p>
<p id="styled" style="color: rgb(255, 0, 0)">red</p>
</body></html>)HTML";

// The fixed overlay covers the whole viewport, so the button is visible but never the topmost
// element at its own centre. The title is the witness: it turns to "clicked" only if the button's
// handler ran.
const char* kIntercept = R"HTML(<!doctype html><html><head><title>Intercept</title></head><body>
<button id="target" onclick="document.title='clicked'" style="margin:40px">Target</button>
<div id="overlay" style="position:fixed;left:0;top:0;width:100%;height:100%;background:rgba(0,0,0,.3)"></div>
</body></html>)HTML";

// rerender() builds a new button with the same id, so a reference held from before points to a
// detached node while a fresh lookup by id succeeds.
const char* kRerender = R"HTML(<!doctype html><html><head><title>Rerender</title></head><body>
<div id="root"><button id="btn">Old</button></div>
<script>function rerender(){document.getElementById('root').innerHTML='<button id="btn">New</button>';}</script>
</body></html>)HTML";

// Events are written as text into #log, which stands below the pad so that its growth moves
// nothing above it. The release is listened for on the document and measured from the pad's
// corner, so a drag that ends outside the pad is logged too; a release with no press on the pad
// before it is ignored.
const char* kInput = R"HTML(<!doctype html><html><head><title>Input</title></head><body>
<input id="field" style="margin:30px;width:300px">
<div id="hover" style="margin:30px;width:200px;height:80px;background:#ccd"
     onmouseover="document.getElementById('log').textContent+='over;'">hover me</div>
<div id="pad" style="margin:30px;width:300px;height:200px;background:#dcc"></div>
<div id="log"></div>
<script>
  var pad = document.getElementById('pad'), log = document.getElementById('log');
  var down = false;
  pad.addEventListener('mousedown', function(e){ down = true; log.textContent += 'down@' + e.offsetX + ',' + e.offsetY + ';'; });
  document.addEventListener('mousemove', function(e){ if (down) log.dataset.moved = '1'; });
  document.addEventListener('mouseup', function(e){ if (down) { down = false;
      var r = pad.getBoundingClientRect();
      log.textContent += 'up@' + Math.round(e.clientX - r.left) + ',' + Math.round(e.clientY - r.top) + ';'; } });
  document.getElementById('field').addEventListener('keydown', function(e){ if (e.key === 'Enter') log.textContent += 'enter;'; });
</script>
</body></html>)HTML";

const char* kTabs = R"HTML(<!doctype html><html><head><title>Tabs</title></head><body>
<a id="open" href="/locators" target="_blank">open in a new tab</a>
</body></html>)HTML";

const char* kTall = R"HTML(<!doctype html><html><head><title>Tall</title></head><body style="margin:0">
<div style="height:3000px;background:linear-gradient(#fff,#00f)">tall</div>
</body></html>)HTML";

// Both frames hold the same id, so only the text tells which frame a lookup ran in.
const char* kFrames = R"HTML(<!doctype html><html><head><title>Frames</title></head><body>
<iframe srcdoc="<p id='inner'>first frame</p>"></iframe>
<iframe srcdoc="<p id='inner'>second frame</p>"></iframe>
</body></html>)HTML";

// A click on the label activates the file input through its for attribute. Both outcomes of a
// chooser, change and cancel, are logged, so a chooser that answered in any way leaves a trace.
const char* kUpload = R"HTML(<!doctype html><html><head><title>Upload</title></head><body>
<label id="pick" for="file" style="display:inline-block;margin:30px;padding:10px;background:#cde">上传图片</label>
<input id="file" type="file" multiple style="margin:30px">
<div id="log"></div>
<script>
  var f = document.getElementById('file'), log = document.getElementById('log');
  f.addEventListener('change', function(){ log.textContent += 'change:' + f.files.length + ';'; });
  f.addEventListener('cancel', function(){ log.textContent += 'cancel;'; });
</script>
</body></html>)HTML";

// Each handler logs its own name, and the rows log as well when a click bubbles up to them. Of two
// absolutely placed buttons at the same left, the later one lies on top: jumpy over decoy, shy
// over under. The listeners that move, cover or hide are one-shot, so a second click meets a page
// that holds still. The 3000 px blocks on both sides of #far let it be approached from above and
// from below.
const char* kClicks = R"HTML(<!doctype html><html><head><title>Clicks</title></head><body style="margin:0">
<div id="log"></div>
<div style="position:relative;height:60px">
  <button id="decoy" style="position:absolute;left:0;width:160px;height:50px" onclick="log('decoy')">decoy</button>
  <button id="jumpy" style="position:absolute;left:0;width:160px;height:50px" onclick="log('jumpy')">jumpy</button>
</div>
<div style="position:relative;height:60px" onclick="log('row')">
  <button id="under" style="position:absolute;left:0;width:160px;height:50px" onclick="log('under')">under</button>
  <button id="shy" style="position:absolute;left:0;width:160px;height:50px" onclick="log('shy')">shy</button>
</div>
<div style="position:relative;height:60px" onclick="log('row2')">
  <button id="late" style="position:absolute;left:0;width:160px;height:50px" onclick="log('late')">late</button>
  <div id="late-menu" style="display:none;position:absolute;left:0;width:300px;height:55px;background:#fff" onclick="log('menu')">menu</div>
  <button id="vanish" style="position:absolute;left:200px;width:160px;height:50px" onclick="log('vanish')">vanish</button>
</div>
<button id="hidden" style="display:none" onclick="log('hidden')">hidden</button>
<button id="invisible" style="visibility:hidden" onclick="log('invisible')">invisible</button>
<span id="empty" onclick="log('empty')"></span>
<button id="faint" style="opacity:0" onclick="log('faint')">faint</button>
<div style="overflow:hidden;width:100px;height:30px;white-space:nowrap">
  <span style="display:inline-block;width:300px"></span><button id="clipped" onclick="log('clipped')">clipped</button></div>
<div style="overflow:auto;width:200px;height:40px"><div style="height:200px"></div>
  <button id="inner" onclick="log('inner')">in a scroll box</button></div>
<select id="list" onchange="log('list=' + this.value)"><option value="a">a</option><option id="b" value="b">b</option></select>
<iframe id="frame" srcdoc="<button id='in-frame' onclick='parent.log(&quot;frame&quot;)'>in a frame</button>"></iframe>
<div style="height:3000px"></div>
<button id="far" onclick="log('far')">far below</button>
<div style="height:3000px"></div>
<script>
  function log(t) { document.getElementById('log').textContent += t + ';'; }
  // Steps aside from the first pointer that reaches it, baring the decoy under it.
  document.getElementById('jumpy').addEventListener('mousemove', function (ev) { ev.target.style.left = '200px'; }, {once: true});
  // Pressed, it moves away before the release, which lands on the button under it.
  document.getElementById('shy').addEventListener('mousedown', function (ev) { ev.target.style.left = '200px'; }, {once: true});
  // A menu that opens over the button while it is pressed, as a hover menu opened late by a
  // resting pointer does: the release lands on the menu.
  document.getElementById('late').addEventListener('mousedown', function () {
    document.getElementById('late-menu').style.display = 'block';
  }, {once: true});
  // Pressed, it hides itself; the release lands on its row.
  document.getElementById('vanish').addEventListener('mousedown', function (ev) { ev.target.style.display = 'none'; }, {once: true});
</script>
</body></html>)HTML";

// Fixture that owns one page server for the whole suite and runs the browser of BrowserTest
// against it. Tests reach a page through open() or url(), both of which need the server that
// SetUpTestSuite started.
class WebDriverClient : public test::BrowserTest {
protected:
    // Hides the base class's static function of the same name, so the base version has to be
    // called by hand. Routes are registered first, then the server starts, then the browser, so
    // that a page can be served as soon as a test asks for one.
    static void SetUpTestSuite() {
        pages_ = new test::FakeServer();
        // The handler captures only the pointer, which is enough because the pages are string
        // literals and live as long as the program. The charset in the header is what makes the
        // Chinese text of pages without a meta charset, such as kUpload, decode correctly.
        auto page = [](const char* html) {
            return [html](const httplib::Request&, httplib::Response& res) { res.set_content(html, "text/html; charset=utf-8"); };
        };
        pages_->server().Get("/locators", page(kLocators));
        pages_->server().Get("/intercept", page(kIntercept));
        pages_->server().Get("/rerender", page(kRerender));
        pages_->server().Get("/input", page(kInput));
        pages_->server().Get("/tabs", page(kTabs));
        pages_->server().Get("/tall", page(kTall));
        pages_->server().Get("/frames", page(kFrames));
        pages_->server().Get("/upload", page(kUpload));
        pages_->server().Get("/clicks", page(kClicks));
        // Holds the answer for 2.5 s, well past the 500 ms page load limit that the timeout test
        // sets. A shorter sleep here must stay above that limit.
        pages_->server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(2500ms);
            res.set_content("<title>Slow</title>", "text/html");
        });
        pages_->start();
        test::BrowserTest::SetUpTestSuite();
    }
    // Undoes the setup in reverse: the browser goes first, while the server it talks to still
    // exists. The null pointer lets a later SetUpTestSuite start afresh.
    static void TearDownTestSuite() {
        test::BrowserTest::TearDownTestSuite();
        delete pages_;
        pages_ = nullptr;
    }
    static std::string url(const std::string& path) { return pages_->base_url() + path; }
    // Has to return void, because ASSERT_TRUE leaves the function with a plain return. That return
    // ends open() and not the test that called it.
    static void open(const std::string& path) { ASSERT_TRUE(session().navigate(url(path))); }

    static test::FakeServer* pages_;
};

test::FakeServer* WebDriverClient::pages_ = nullptr;

}  // namespace

TEST_F(WebDriverClient, QueriesByEveryLocatorKindFromDocumentAndElement) {
    open("/locators");
    // Each locator is paired with the text of the element it should find first. XPath counts from
    // 1, so span[2] is "two". The id with double quotes checks that By::id escapes its value
    // instead of pasting it into a selector.
    const std::vector<std::pair<By, std::string>> cases = {
        {By::xpath("//div[@id='box']/span[2]"), "two"},
        {By::css("#box .item:last-child"), "three"},
        {By::id("box"), "onetwothree"},
        {By::id("say \"hi\""), "quoted id"},
        {By::tag_name("a"), "Go to the tall page"},
        {By::link_text("Go to the tall page"), "Go to the tall page"},
        {By::partial_link_text("tall"), "Go to the tall page"},
    };
    for (const auto& [by, text] : cases) {
        auto el = session().find(by);
        ASSERT_TRUE(el) << by.describe() << ": " << el.error().describe();
        EXPECT_EQ(el->text().value_or("?"), text) << by.describe();
    }
    // Three items in #box and one in #other.
    auto all = session().find_all(By::css(".item"));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 4u);

    // Below an element only its own descendants count, for XPath (relative) and CSS alike.
    auto box = session().find(By::id("box"));
    ASSERT_TRUE(box);
    auto inner = box->find_all(By::css(".item"));
    ASSERT_TRUE(inner);
    ASSERT_EQ(inner->size(), 3u);
    EXPECT_EQ(inner->at(2).text().value_or(""), "three");
    EXPECT_EQ(box->find(By::xpath("./span[1]"))->text().value_or(""), "one");
    // A span with the text "four" does exist in the document, but under #other, so finding it from
    // box would mean that the search had left the element.
    EXPECT_TRUE(box->find(By::xpath("./span[text()='four']")).is(ErrorKind::NoSuchElement));

    // Nothing found: one is an error of its own kind, all is an empty list.
    EXPECT_TRUE(session().find(By::css(".absent")).is(ErrorKind::NoSuchElement));
    auto none = session().find_all(By::xpath("//nothing"));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // An Element that no lookup has filled answers with an error like any other failure, so
    // callers need no separate check before using it.
    EXPECT_TRUE(Element().click().is(ErrorKind::NoSuchElement));
}

// A malformed selector must not look like an absent element, or a caller would go on waiting for
// something that can never match. This holds for find_all as well, which answers an empty list
// only for a valid selector without matches.
TEST_F(WebDriverClient, InvalidSelectorIsReportedAsItsOwnKind) {
    open("/locators");
    EXPECT_TRUE(session().find(By::xpath("//div[")).is(ErrorKind::InvalidSelector));
    EXPECT_TRUE(session().find_all(By::xpath("//div[@id=")).is(ErrorKind::InvalidSelector));
    EXPECT_TRUE(session().find(By::css("div[")).is(ErrorKind::InvalidSelector));
    auto box = session().find(By::id("box"));
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->find_all(By::css("span[[")).is(ErrorKind::InvalidSelector));
}

TEST_F(WebDriverClient, ElementStateReads) {
    open("/locators");
    auto name = session().find(By::id("name"));
    ASSERT_TRUE(name);
    EXPECT_EQ(name->attribute("data-role")->value_or("?"), "名字");
    // Two layers: the command itself succeeds, and the optional inside is empty because the
    // attribute is absent. A missing attribute is therefore not an error.
    EXPECT_FALSE(name->attribute("no-such-attr")->has_value());
    EXPECT_EQ(name->property("value").value_or(Json()), "初始");
    EXPECT_EQ(name->tag_name().value_or(""), "input");
    EXPECT_TRUE(name->enabled().value_or(false));
    // The fallback is the opposite of the expected answer here and in the checks below, so a
    // command that fails also fails the test instead of passing as a false.
    EXPECT_FALSE(session().find(By::id("off"))->enabled().value_or(true));
    EXPECT_TRUE(session().find(By::id("check"))->selected().value_or(false));
    EXPECT_FALSE(session().find(By::id("hidden"))->displayed().value_or(true));
    EXPECT_TRUE(name->displayed().value_or(false));
    // The page says rgb(255, 0, 0), but the driver answers the computed colour in its rgba form
    // with an alpha of 1, so comparisons have to use that form.
    EXPECT_EQ(session().find(By::id("styled"))->css_value("color").value_or(""), "rgba(255, 0, 0, 1)");
    auto rect = name->rect();
    ASSERT_TRUE(rect);
    EXPECT_GT(rect->width, 0);
    EXPECT_GT(rect->height, 0);
    EXPECT_EQ(session().title().value_or(""), "Locators");
    EXPECT_NE(session().page_source().value_or("").find("quoted id"), std::string::npos);
}

TEST_F(WebDriverClient, TypingClearingAndSpecialKeys) {
    open("/input");
    auto field = session().find(By::id("field"));
    ASSERT_TRUE(field);
    ASSERT_TRUE(field->send_keys("价格 12.50"));
    EXPECT_EQ(field->property("value").value_or(Json()), "价格 12.50");
    // Special keys are characters inside the typed string, handled in order: Home puts x before
    // the existing text, End puts y after it.
    ASSERT_TRUE(field->send_keys(std::string(keys::Home) + "x" + std::string(keys::End) + "y"));
    EXPECT_EQ(field->property("value").value_or(Json()), "x价格 12.50y");
    // From "x价格 12.50y", Backspace removes the y, ArrowLeft steps before the last 0, and Delete
    // removes that 0, leaving "x价格 12.5".
    ASSERT_TRUE(field->send_keys(std::string(keys::Backspace) + std::string(keys::ArrowLeft) + std::string(keys::Delete)));
    EXPECT_EQ(field->property("value").value_or(Json()), "x价格 12.5");
    // The old value is selected and deleted first, so "new" does not get appended to it. The field
    // is in no form, so Enter submits nothing and only shows up in the log.
    ASSERT_TRUE(field->send_keys(keys::select_all_and_delete() + "new" + std::string(keys::Enter)));
    EXPECT_EQ(field->property("value").value_or(Json()), "new");
    EXPECT_EQ(session().find(By::id("log"))->text().value_or(""), "enter;");
    ASSERT_TRUE(field->clear());
    EXPECT_EQ(field->property("value").value_or(Json()), "");
    // Focus moves on with Tab.
    ASSERT_TRUE(field->send_keys(keys::Tab));
    auto active = session().active_element();
    ASSERT_TRUE(active);
    EXPECT_FALSE(*active == *field);
}

TEST_F(WebDriverClient, ClickOnCoveredElementIsIntercepted) {
    open("/intercept");
    auto target = session().find(By::id("target"));
    ASSERT_TRUE(target);
    auto click = target->click();
    // The kind matters: the button exists and is visible, so neither a missing nor a
    // non-interactable element would describe what happened. The title read next shows that no
    // click slipped through.
    ASSERT_TRUE(click.is(ErrorKind::ElementClickIntercepted)) << click.error().describe();
    EXPECT_EQ(session().title().value_or(""), "Intercept");
    // A script click with the element as argument reaches it anyway.
    ASSERT_TRUE(session().execute("arguments[0].click();", {*target}));
    EXPECT_EQ(session().title().value_or(""), "clicked");
}

TEST_F(WebDriverClient, ElementClickChecksScrollsAndReachesTheElement) {
    open("/clicks");
    auto log = session().find(By::id("log"));
    ASSERT_TRUE(log);
    // Turns a failed lookup into a Status with the same error, so the checks below see one type
    // whether the lookup or the click went wrong.
    auto click = [](const char* id) {
        auto el = session().find(By::id(id));
        return el ? el->click() : Status(el.error());
    };
    // Not shown, no size, or cut off by a box that does not scroll: refused, nothing clicked.
    for (const char* id : {"hidden", "invisible", "empty", "clipped"}) {
        // One reason each: display none, visibility hidden, a span without content and so without
        // a box, and a button placed after a 300 px spacer in a 100 px box with hidden overflow.
        auto refused = click(id);
        EXPECT_TRUE(refused.is(ErrorKind::ElementNotInteractable)) << id << ": " << (refused ? "clicked" : refused.error().describe());
    }
    EXPECT_EQ(log->text().value_or("?"), "");

    // A transparent element is shown; an element below the fold, or inside a scrolling box, is
    // scrolled into view by the least distance (its bottom at the viewport's bottom), then clicked.
    ASSERT_TRUE(click("faint"));
    ASSERT_TRUE(click("inner"));
    ASSERT_TRUE(click("far"));
    EXPECT_EQ(log->text().value_or(""), "faint;inner;far;");
    // Measures the gap between the button's lower edge and the viewport's lower edge. Zero means
    // the page scrolled just far enough; centring the button would leave a large gap.
    auto bottom = session().execute("const r = document.getElementById('far').getBoundingClientRect();"
                                    "return Math.round(innerHeight - r.bottom);");
    ASSERT_TRUE(bottom);
    EXPECT_EQ(bottom->json(), 0);
    // From below, its top comes to the viewport's top.
    ASSERT_TRUE(session().execute("window.scrollTo(0, document.body.scrollHeight);"));
    ASSERT_TRUE(click("far"));
    auto top = session().execute("return Math.round(document.getElementById('far').getBoundingClientRect().top);");
    ASSERT_TRUE(top);
    EXPECT_EQ(top->json(), 0);

    // An option of a list box is chosen, and an element in a frame is clicked, as the driver does.
    ASSERT_TRUE(session().execute("window.scrollTo(0, 0);"));
    // Clicking the option has to change the select's value and fire its change event, which logs
    // "list=b;".
    ASSERT_TRUE(click("b"));
    // Lookups and clicks now run inside the frame. Its button logs through parent.log, so the
    // entry lands in the outer page.
    ASSERT_TRUE(session().switch_to_frame(*session().find(By::id("frame"))));
    ASSERT_TRUE(click("in-frame"));
    // The log element belongs to the outer document and can be read only after switching back to
    // it.
    ASSERT_TRUE(session().switch_to_default_content());
    EXPECT_EQ(log->text().value_or(""), "faint;inner;far;far;list=b;frame;");
}

TEST_F(WebDriverClient, AClickThePageMovesAwayReachesNoOtherElement) {
    // One scenario per row: a button that moves during its click, the element it leaves exposed,
    // and the log expected after two further clicks.
    struct Case {
        const char* id;
        const char* other;  // the element that the press or the release then finds
        const char* log;    // after a click where it rests now, and one of the other element's own
    };
    // The expected logs follow from bubbling. The row of jumpy and decoy has no handler, so two
    // clicks give two entries. The row of shy and under logs too, so each click gives two entries:
    // "shy;row;" and then "under;row;".
    const Case cases[] = {
        // The check finds the button on top; the pointer's arrival moves it, and the press that
        // then lands on the decoy is kept from it.
        {"jumpy", "decoy", "jumpy;decoy;"},
        // Pressed, it moves away, and the release lands on the button under it: the browser would
        // click the row they share. Neither the row nor either button gets a click.
        {"shy", "under", "shy;row;under;row;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Loads the page anew for each case, which empties the log and arms the one-shot listeners
        // again.
        open("/clicks");
        auto el = session().find(By::id(c.id));
        ASSERT_TRUE(el);
        auto moved = el->click();
        ASSERT_TRUE(moved.is(ErrorKind::ElementClickIntercepted)) << (moved ? "clicked" : moved.error().describe());
        // The error has to name the element that got in the way, as that is what a caller needs to
        // understand the refusal.
        EXPECT_NE(moved.error().describe().find("id=\"" + std::string(c.other) + "\""), std::string::npos)
            << moved.error().describe();
        auto log = session().find(By::id("log"));
        // Reporting an error is not enough: no element, the shared row included, may have received
        // a click.
        EXPECT_EQ(log->text().value_or("?"), "");
        // Where it rests now it is clicked, and the guard of the first click is gone: the other
        // element takes a click of its own.
        ASSERT_TRUE(el->click());
        // Would fail, or leave its entry out of the log, if the first click's guard were still
        // swallowing events.
        ASSERT_TRUE(session().find(By::id(c.other))->click());
        EXPECT_EQ(log->text().value_or(""), c.log);
    }
}

TEST_F(WebDriverClient, AClickWhoseReleaseACoverTakesIsNoClickButOneItsPressHidItIs) {
    open("/clicks");
    // The menu lies over the pressed button at the release: the browser would click the row they
    // share. Nothing gets a click, and the answer says the click did not land.
    auto late = session().find(By::id("late"));
    ASSERT_TRUE(late);
    auto covered = late->click();
    ASSERT_TRUE(covered.is(ErrorKind::ElementClickIntercepted)) << (covered ? "clicked" : covered.error().describe());
    EXPECT_NE(covered.error().describe().find("id=\"late-menu\""), std::string::npos) << covered.error().describe();
    auto log = session().find(By::id("log"));
    EXPECT_EQ(log->text().value_or("?"), "");
    // Once the menu has gone the button gets its click.
    ASSERT_TRUE(session().execute("document.getElementById('late-menu').style.display = 'none'; return true;"));
    ASSERT_TRUE(late->click());
    EXPECT_EQ(log->text().value_or(""), "late;row2;");
    // A button its own press hides: the release lands on its row, and that is the click it made.
    auto vanish = session().find(By::id("vanish"));
    ASSERT_TRUE(vanish);
    EXPECT_TRUE(vanish->click());
    // Only "row2;" is added. The button was hidden before the release, so its own handler does not
    // run, yet click() reports success because the press did reach it and nothing covered it. That
    // is the difference from the menu case above.
    EXPECT_EQ(log->text().value_or(""), "late;row2;row2;");
}

TEST_F(WebDriverClient, ElementReplacedByARenderIsStale) {
    open("/rerender");
    auto btn = session().find(By::id("btn"));
    ASSERT_TRUE(btn);
    EXPECT_EQ(btn->text().value_or(""), "Old");
    ASSERT_TRUE(session().execute("rerender();"));
    // The reference stands for one node, not for the locator that found it. Reading and clicking
    // both report it as stale, and the way on is to look the element up again.
    EXPECT_TRUE(btn->text().is(ErrorKind::StaleElementReference));
    EXPECT_TRUE(btn->click().is(ErrorKind::StaleElementReference));
    EXPECT_EQ(session().find(By::id("btn"))->text().value_or(""), "New");
}

TEST_F(WebDriverClient, ScriptsTakeElementsAndAnswerWithThem) {
    open("/locators");
    auto box = session().find(By::id("box"));
    ASSERT_TRUE(box);
    // Text that would break a script if it were spliced in stays a plain value.
    const std::string tricky = "it's \"quoted\" </script> ${x} \\ 红";
    // Arguments arrive by position as an element, a string and an object. The answer mixes
    // elements, a list of them, plain values and null, so it checks the conversion in both
    // directions at every depth: 41 goes in as n and comes back as 42.
    auto r = session().execute(
        "var box = arguments[0];"
        "return {first: box.querySelector('.item'), items: Array.from(box.querySelectorAll('.item')),"
        "        echo: arguments[1], count: arguments[2].n + 1, none: null};",
        {*box, tricky, Json{{"n", 41}}});
    ASSERT_TRUE(r) << r.error().describe();
    ASSERT_TRUE((*r)["first"].is_element());
    EXPECT_EQ((*r)["first"].element()->text().value_or(""), "one");
    auto items = (*r)["items"].elements();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[2].text().value_or(""), "three");
    EXPECT_EQ((*r)["echo"].text(), tricky);
    EXPECT_EQ((*r)["count"].json(), 42);
    EXPECT_TRUE((*r)["none"].is_null());

    // A list of elements as an argument; an element alone as the answer.
    auto back = session().execute("return arguments[0][arguments[1]];", {items, 1});
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->element());
    EXPECT_TRUE(*back->element() == items[1]);

    auto thrown = session().execute("throw new Error('broken on purpose');");
    EXPECT_TRUE(thrown.is(ErrorKind::JavascriptError));
    EXPECT_NE(thrown.error().message.find("broken on purpose"), std::string::npos);
}

TEST_F(WebDriverClient, AsyncScriptWaitsWithRealTimers) {
    open("/locators");
    auto start = std::chrono::steady_clock::now();
    // The driver adds the callback after the caller's arguments, so it is always the last one. It
    // and the element are kept in variables because the timer's function has an arguments object
    // of its own.
    auto r = session().execute_async(
        "var done = arguments[arguments.length - 1], el = arguments[0];"
        "setTimeout(function(){ done({waited: arguments.length, el: el, text: el.textContent}); }, 400);",
        {*session().find(By::id("link"))});
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r) << r.error().describe();
    EXPECT_GE(elapsed, 400ms);
    EXPECT_EQ((*r)["text"].text(), "Go to the tall page");
    EXPECT_TRUE((*r)["el"].is_element());

    // A short limit makes the script that never calls back fail within 300 ms. It is put back to
    // 30 s below, so that later scripts on this session are not cut off.
    ASSERT_TRUE(session().set_script_timeout(300ms));
    auto never = session().execute_async("/* never calls back */");
    EXPECT_TRUE(never.is(ErrorKind::ScriptTimeout)) << never.error().describe();
    ASSERT_TRUE(session().set_script_timeout(30s));
}

TEST_F(WebDriverClient, ImplicitWaitIsReadAndSetAndGovernsLookups) {
    open("/locators");
    // With no wait a lookup answers at once, so the div that appears after 300 ms is not found.
    ASSERT_TRUE(session().set_implicit_wait(0ms));
    EXPECT_EQ(session().implicit_wait().value_or(-1ms), 0ms);
    const char* add_later = "setTimeout(function(){ var d = document.createElement('div'); d.id = 'late';"
                            "document.body.appendChild(d); }, 300);";
    ASSERT_TRUE(session().execute(add_later));
    EXPECT_TRUE(session().find(By::id("late")).is(ErrorKind::NoSuchElement));

    // Reloading discards the first half's timer and its div. Without this the element could
    // already be there, and the lookup would succeed without having waited.
    ASSERT_TRUE(session().navigate(url("/locators")));
    ASSERT_TRUE(session().set_implicit_wait(3000ms));
    EXPECT_EQ(session().implicit_wait().value_or(-1ms), 3000ms);
    ASSERT_TRUE(session().execute(add_later));
    EXPECT_TRUE(session().find(By::id("late")));
    // Reads all limits together: the implicit one is the value just set, and the page load limit
    // is still 30 s, so setting one has not disturbed the other.
    auto t = session().timeouts();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->implicit, 3000ms);
    EXPECT_EQ(t->page_load, 30000ms);
}

TEST_F(WebDriverClient, PageLoadBeyondItsTimeoutIsATimeout) {
    ASSERT_TRUE(session().set_page_load_timeout(500ms));
    auto r = session().navigate(url("/slow"));
    EXPECT_TRUE(r.is(ErrorKind::Timeout)) << r.error().describe();
    // Has to come before the next navigation, which would otherwise run under the 500 ms limit.
    // That navigation then shows that the session still works after a timeout.
    ASSERT_TRUE(session().set_page_load_timeout(30s));
    EXPECT_TRUE(session().navigate(url("/locators")));
    EXPECT_EQ(session().title().value_or(""), "Locators");
}

TEST_F(WebDriverClient, TwoThreadsIssueCommandsAtOnce) {
    open("/locators");
    // The threads only count, and the checks run after the joins. Each loop pass adds exactly one
    // to either good or bad.
    std::atomic<int> good{0}, bad{0};
    auto worker = [&](const std::string& id, const std::string& expected) {
        for (int i = 0; i < 25; ++i) {
            auto el = session().find(By::id(id));
            auto text = el ? el->text() : Result<std::string>(el.error());
            // Echoes the thread's id and the loop counter, so an answer handed to the wrong thread
            // or the wrong command shows up as a mismatch, not just as an odd text.
            auto echoed = session().execute("return arguments[0] + ':' + arguments[1];", {id, i});
            if (text && *text == expected && echoed && echoed->text() == id + ":" + std::to_string(i)) ++good;
            else ++bad;
        }
    };
    std::thread a(worker, "box", "onetwothree");
    std::thread b(worker, "other", "four");
    // A third thread uses window commands meanwhile, as a window guard would.
    std::thread c([&] {
        for (int i = 0; i < 10; ++i)
            if (session().window_rect()) ++good;
            else ++bad;
    });
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(bad.load(), 0);
    // Two workers with 25 passes each and 10 window reads make 60; this changes with the loop
    // counts.
    EXPECT_EQ(good.load(), 60);
}

TEST_F(WebDriverClient, TabsOpenSwitchAndClose) {
    open("/tabs");
    auto first = session().window_handle();
    ASSERT_TRUE(first);
    ASSERT_TRUE(session().find(By::id("open"))->click());
    // The click can return before the new tab is listed, so the handles are polled.
    ASSERT_TRUE(wait_until([] { return session().window_handles().value_or({}).size() == 2; }));
    auto handles = session().window_handles();
    ASSERT_TRUE(handles);
    // The order of the handles is not guaranteed, so the new tab is found as the one that is not
    // the first tab.
    std::string opened = handles->front() == *first ? handles->back() : handles->front();
    ASSERT_TRUE(session().switch_to_window(opened));
    ASSERT_TRUE(wait_until([] { return session().title().value_or("") == "Locators"; }));
    // Answers the handles that remain, here just the first tab. The session does not move there by
    // itself.
    auto left = session().close_window();
    ASSERT_TRUE(left);
    EXPECT_EQ(*left, std::vector<std::string>{*first});
    // The current window is gone until another one is chosen.
    EXPECT_TRUE(session().title().is(ErrorKind::NoSuchWindow));
    ASSERT_TRUE(session().switch_to_window(*first));
    EXPECT_EQ(session().title().value_or(""), "Tabs");

    auto tab = session().new_tab();
    ASSERT_TRUE(tab);
    EXPECT_EQ(session().window_handle().value_or(""), *first);  // opening does not switch
    ASSERT_TRUE(session().switch_to_window(*tab));
    ASSERT_TRUE(session().navigate(url("/tall")));
    EXPECT_EQ(session().title().value_or(""), "Tall");
    EXPECT_TRUE(session().switch_to_window("no-such-handle").is(ErrorKind::NoSuchWindow));
}

TEST_F(WebDriverClient, PointerAndKeyActions) {
    open("/input");
    auto hover = session().find(By::id("hover"));
    auto pad = session().find(By::id("pad"));
    auto field = session().find(By::id("field"));
    auto log = session().find(By::id("log"));
    ASSERT_TRUE(hover && pad && field && log);

    // Actions are collected in a chain and sent by perform(). The pointer goes to the element's
    // centre.
    ASSERT_TRUE(session().actions().move_to(*hover).perform());
    EXPECT_EQ(log->text().value_or(""), "over;");

    // Click at an offset from the centre: the pad is 300x200, so (-100, -50) is (50, 50).
    ASSERT_TRUE(session().actions().click_at(*pad, -100, -50).perform());
    EXPECT_EQ(log->text().value_or(""), "over;down@50,50;up@50,50;");

    ASSERT_TRUE(session().execute("arguments[0].textContent = '';", {*log}));
    // The drag starts at the pad's centre, (150, 100), and moves by (60, 40), so the release is at
    // (210, 140).
    ASSERT_TRUE(session().actions().drag_by(*pad, 60, 40).perform());
    EXPECT_EQ(log->text().value_or(""), "down@150,100;up@210,140;");
    // The page sets this mark only while the button is down, so it shows that a move came between
    // press and release, which drag handlers depend on.
    EXPECT_EQ(log->attribute("data-moved")->value_or(""), "1");

    // Key actions name no element and go to whatever has the focus, so the field needs it first.
    ASSERT_TRUE(field->click());
    // Shift applies to "ab" only, since it is released before "c", which gives "ABc".
    ASSERT_TRUE(session().actions().key_down(keys::Shift).type("ab").key_up(keys::Shift).type("c").perform());
    EXPECT_EQ(field->property("value").value_or(Json()), "ABc");
    // Control+A selects the whole value, so z replaces "ABc" instead of following it.
    ASSERT_TRUE(session().actions().key_down(keys::Control).type("a").key_up(keys::Control).type("z").perform());
    EXPECT_EQ(field->property("value").value_or(Json()), "z");
    // A key left pressed is let go by release_actions.
    ASSERT_TRUE(session().actions().key_down(keys::Shift).perform());
    ASSERT_TRUE(session().release_actions());
    // A Shift still held down would give "zQ".
    ASSERT_TRUE(session().actions().type("q").perform());
    EXPECT_EQ(field->property("value").value_or(Json()), "zq");
    // A move to a point outside the viewport is refused with its own kind.
    auto out = session().actions().move_to_point(-20, 5).perform();
    EXPECT_TRUE(out.is(ErrorKind::MoveTargetOutOfBounds)) << out.error().describe();
}

TEST_F(WebDriverClient, NavigationWindowRectAndScreenshots) {
    open("/locators");
    ASSERT_TRUE(session().find(By::id("link"))->click());
    // Read without polling, so click() may return only once the navigation it caused has taken
    // effect.
    EXPECT_EQ(session().current_url().value_or(""), url("/tall"));
    ASSERT_TRUE(session().back());
    EXPECT_EQ(session().current_url().value_or(""), url("/locators"));
    // A reload adds no history entry, so the way forward to the tall page stays open.
    ASSERT_TRUE(session().refresh());
    EXPECT_EQ(session().title().value_or(""), "Locators");
    ASSERT_TRUE(session().forward());
    EXPECT_EQ(session().title().value_or(""), "Tall");

    auto rect = session().set_window_rect(30, 40, 1200, 900);
    ASSERT_TRUE(rect) << rect.error().describe();
    EXPECT_EQ(rect->width, 1200);
    EXPECT_EQ(rect->height, 900);
    EXPECT_EQ(rect->x, 30);
    auto now = session().window_rect();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->width, 1200);
    EXPECT_EQ(now->y, 40);
    // Window states answer the rectangle that resulted (a headless screen is small).
    for (auto state : {&Session::maximize_window, &Session::minimize_window, &Session::fullscreen_window}) {
        auto r = (session().*state)();
        ASSERT_TRUE(r) << r.error().describe();
        EXPECT_GT(r->width, 0);
    }
    // No position is given, only a size. It ends the fullscreen state and gives a viewport far
    // shorter than the 3000 px page, which the height comparison below relies on.
    ASSERT_TRUE(session().set_window_rect(std::nullopt, std::nullopt, 1200, 900));

    const std::string png_magic = "\x89PNG\r\n\x1a\n";
    auto shot = session().screenshot_png();
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->substr(0, 8), png_magic);
    auto full = session().full_page_screenshot_png();
    ASSERT_TRUE(full) << full.error().describe();
    ASSERT_EQ(full->substr(0, 8), png_magic);
    // PNG height sits in the IHDR chunk (bytes 20..23, big-endian): the whole 3000 px page.
    auto be32 = [](const std::string& s, size_t at) {
        return (static_cast<unsigned char>(s[at]) << 24) | (static_cast<unsigned char>(s[at + 1]) << 16) |
               (static_cast<unsigned char>(s[at + 2]) << 8) | static_cast<unsigned char>(s[at + 3]);
    };
    EXPECT_GE(be32(*full, 20), 3000u);
    EXPECT_LT(be32(*shot, 20), 3000u);

    ASSERT_TRUE(session().navigate(url("/locators")));
    auto el_shot = session().find(By::id("box"))->screenshot_png();
    ASSERT_TRUE(el_shot);
    EXPECT_EQ(el_shot->substr(0, 8), png_magic);
    // Puts back the harness's own window size, so that tests after this one do not inherit
    // 1200x900.
    ASSERT_TRUE(session().set_window_rect(std::nullopt, std::nullopt, test::BrowserInstance::kWidth,
                                          test::BrowserInstance::kHeight));
}

TEST_F(WebDriverClient, AnOpenAlertBlocksCommandsUntilDismissed) {
    open("/locators");
    // The timer lets the script command return before the alert opens. An alert opened directly
    // would block the page while the command is still running.
    ASSERT_TRUE(session().execute("setTimeout(function(){ alert('注意'); }, 0);"));
    ASSERT_TRUE(wait_until([] { return session().alert_text().ok(); }));
    EXPECT_EQ(session().alert_text().value_or(""), "注意");
    ASSERT_TRUE(session().accept_alert());
    // The first accept has closed the alert, so a second one finds none, and ordinary commands
    // such as the title read work again.
    EXPECT_TRUE(session().accept_alert().is(ErrorKind::NoSuchAlert));
    EXPECT_EQ(session().title().value_or(""), "Locators");
}

TEST_F(WebDriverClient, FramesByIndexNamedCookiesAndPromptText) {
    open("/frames");
    ASSERT_TRUE(session().switch_to_frame(1));
    EXPECT_EQ(session().find(By::id("inner"))->text().value_or(""), "second frame");
    // A frame index counts within the current document, so the session has to return to the top
    // before it can choose a sibling frame.
    ASSERT_TRUE(session().switch_to_default_content());
    ASSERT_TRUE(session().switch_to_frame(0));
    EXPECT_EQ(session().find(By::id("inner"))->text().value_or(""), "first frame");
    ASSERT_TRUE(session().switch_to_default_content());
    EXPECT_TRUE(session().switch_to_frame(7).is(ErrorKind::NoSuchFrame));

    // Starts from an empty jar, so that cookies left by other tests cannot affect the lookups by
    // name.
    ASSERT_TRUE(session().delete_cookies());
    ASSERT_TRUE(session().add_cookie(Json{{"name", "token"}, {"value", "abc"}}));
    ASSERT_TRUE(session().add_cookie(Json{{"name", "lang"}, {"value", "zh"}}));
    auto c = session().cookie("token");
    ASSERT_TRUE(c) << c.error().describe();
    EXPECT_EQ((*c)["value"], "abc");
    ASSERT_TRUE(session().delete_cookie("token"));
    EXPECT_TRUE(session().cookie("token").is(ErrorKind::NoSuchCookie));
    EXPECT_EQ((*session().cookie("lang"))["value"], "zh") << "the other cookie stays";
    ASSERT_TRUE(session().delete_cookies());

    ASSERT_TRUE(session().execute("setTimeout(function(){ document.title = '答:' + prompt('名字?'); }, 0);"));
    ASSERT_TRUE(wait_until([] { return session().alert_text().ok(); }));
    EXPECT_EQ(session().alert_text().value_or(""), "名字?");
    // Only fills in the prompt; accepting it hands the text to the page. The script then resumes
    // and writes the title, which is why the title is polled.
    ASSERT_TRUE(session().send_alert_text("张三"));
    ASSERT_TRUE(session().accept_alert());
    EXPECT_TRUE(wait_until([] { return session().title().value_or("") == "答:张三"; }));
}

TEST_F(WebDriverClient, WindowStateAndInterceptedFileChoosers) {
    open("/upload");
    EXPECT_EQ(session().window_state().value_or(""), "normal");
    auto handle = session().window_handle();
    ASSERT_TRUE(handle);
    // Must be in place before the label is clicked, because a native file chooser is outside the
    // page and WebDriver commands cannot operate it.
    ASSERT_TRUE(session().intercept_file_chooser(*handle));
    EXPECT_TRUE(session().intercept_file_chooser(*handle)) << "once per tab";
    // A click on the upload button opens no chooser that could answer (no change, no cancel);
    // the file goes through the input and the page goes on answering.
    ASSERT_TRUE(session().find(By::id("pick"))->click());
    test::TempDir dir;
    const auto file = dir / "a.txt";
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before its path is sent.
    std::ofstream(file) << "x";
    ASSERT_TRUE(session().find(By::id("file"))->send_keys(file.string()));
    // The exact match does double duty: one change event with one file, and neither a cancel nor a
    // second change from the earlier click on the label.
    EXPECT_TRUE(wait_until([] {
        auto log = session().find(By::id("log"));
        return log && log->text().value_or("") == "change:1;";
    })) << session().find(By::id("log"))->text().value_or("");
}
