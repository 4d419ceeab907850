// Rules of picture downloads that need no network: URL normalisation, Referer families,
// request headers, cache file names, and the <img> segments of detail HTML.
#include "services/http_url.h"
#include "services/image_download.h"
#include "services/image_processor.h"

#include <gtest/gtest.h>

using namespace quorrel;
using namespace quorrel::services;

namespace {

// Checks functions that turn one piece of text into another, so the tests call them directly and
// send no request. Most tests run a table of cases and print the input on failure, which
// identifies the row. Two results depend on each other: an empty Referer candidate is a real
// choice, because the header builder then leaves that header out. Cache names are checked against
// a hash of the whole URL, and HTML segments against offsets into the source text.
TEST(ImageUrls, EnsureAbsoluteHttpUrl) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"  //img.example.com/a.jpg ", "https://img.example.com/a.jpg"},
                 {"https://x/y.png", "https://x/y.png"},
                 {" DATA:image/png;base64,AAA ", "DATA:image/png;base64,AAA"},
                 {"", ""},
                 {"   ", ""},
                 {"/local/file.jpg", "/local/file.jpg"},
                 {"relative/pic.jpg", "relative/pic.jpg"}};
    // Outer spaces go, and an address starting with "//" gains https. Other text is returned as it
    // stands, including the capitals of "DATA:" and local paths.
    for (const auto& c : cases) EXPECT_EQ(ensure_absolute_http_url(c.in), c.out) << c.in;
    EXPECT_TRUE(has_http_scheme("http://a"));
    EXPECT_TRUE(has_http_scheme("https://a"));
    // The scheme test is case-sensitive: capitals do not count as http or https.
    EXPECT_FALSE(has_http_scheme("HTTPS://a"));
    EXPECT_FALSE(has_http_scheme("file:///etc/passwd"));
}

TEST(ImageUrls, RefererFamilies) {
    // Vector comparison makes the order part of the rule, not just the set of values.
    const std::vector<std::string> supplier = {"https://detail.1688.com/", "https://www.1688.com/", "https://offer.1688.com/"};
    const std::vector<std::string> fallback = {"https://detail.1688.com/", "https://www.1688.com/"};
    struct Case {
        const char* url;
        std::vector<std::string> expected;
    } cases[] = {
        {"https://cbu01.alicdn.com/img/ibank/1.jpg", supplier},
        {"https://ae01.alicdn.com/kf/x.jpg", supplier},  // retail pictures on the shared CDN
        {"https://ae-pic-a1.aliexpress-media.com/kf/x.jpg", {"https://www.aliexpress.com/", "https://aliexpress.com/"}},
        {"https://m.media-AMAZON.com/images/I/x.jpg", {"https://www.amazon.com/"}},
        {"https://s.coze.cn/t/abc/", {"https://www.coze.cn/", ""}},
        {"https://host/api/file_download?id=1", {"https://www.coze.cn/", ""}},
        {"https://example.com/pic.jpg", fallback},
    };
    // The host is matched without regard to case, as media-AMAZON shows. The file_download row is
    // recognised by its path, since its host says nothing. An unknown host gets the two fallback
    // values, without the offer page.
    for (const auto& c : cases) EXPECT_EQ(referer_candidates_for_image_url(c.url), c.expected) << c.url;
}

TEST(ImageUrls, DownloadHeaders) {
    const auto with = build_download_headers("https://www.1688.com/");
    // ASSERT rather than EXPECT, because the lines below index up to element 4.
    ASSERT_EQ(with.size(), 5u);
    // Only the name is checked, so the User-Agent text can change without breaking this test.
    EXPECT_EQ(with[0].first, "User-Agent");
    EXPECT_EQ(with[1], (std::pair<std::string, std::string>{"Accept", "image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8"}));
    EXPECT_EQ(with[2], (std::pair<std::string, std::string>{"Accept-Language", "zh-CN,zh;q=0.9"}));
    EXPECT_EQ(with[3], (std::pair<std::string, std::string>{"Connection", "keep-alive"}));
    EXPECT_EQ(with[4], (std::pair<std::string, std::string>{"Referer", "https://www.1688.com/"}));
    // An empty Referer drops the header altogether instead of sending a blank one.
    EXPECT_EQ(build_download_headers("").size(), 4u);
}

TEST(ImageUrls, CacheFileNames) {
    // The first 12 hex digits of the SHA-256 of the full URL, query included, so addresses
    // differing only in their query get different names.
    auto sig = [](const std::string& url) { return sha256_hex(url).substr(0, 12); };
    struct Case {
        std::string url;
        std::string expected;
    } cases[] = {
        {"https://h/p/photo.JPG?x=1", "photo_" + sig("https://h/p/photo.JPG?x=1") + ".JPG"},
        {"https://h/p/", "image_" + sig("https://h/p/") + ".jpg"},
        {"https://h/p/photo?x=1.png", "image_" + sig("https://h/p/photo?x=1.png") + ".jpg"},
        {"https://h/p/a.", "a_" + sig("https://h/p/a.") + ".jpg"},
        {"https://h/p/script.php", "script_" + sig("https://h/p/script.php") + ".jpg"},
        {"https://h/p/my%20pic$(x).webp", "my20picx_" + sig("https://h/p/my%20pic$(x).webp") + ".webp"},
        {"https://h/p/%E5%9B%BE.png", "E59BBE_" + sig("https://h/p/%E5%9B%BE.png") + ".png"},
        {"https://h/p/..png", "..png_" + sig("https://h/p/..png") + ".jpg"},  // leading dots start no suffix
        {"https://h/p/$$$.gif", "image_" + sig("https://h/p/$$$.gif") + ".gif"},
    };
    // The query never supplies a suffix, and one that is not a picture's, such as .php, becomes
    // .jpg. Unsafe characters are dropped one by one: "my%20pic$(x)" loses "%", "$" and the
    // brackets but keeps "20", giving "my20picx". If nothing remains, the stem is "image".
    for (const auto& c : cases) EXPECT_EQ(download_cache_file_name(c.url), c.expected) << c.url;
    // Long names are cut to 80 characters, the signature and extension kept.
    const std::string long_url = "https://h/" + std::string(200, 'a') + ".jpeg";
    const std::string name = download_cache_file_name(long_url);
    // The tail takes 1 + 12 + 5 = 18 characters for "_", signature and ".jpeg", leaving 62 of the
    // 200 letters. Cutting the finished name instead would lose the signature.
    EXPECT_EQ(name.size(), 80u);
    EXPECT_EQ(name.substr(name.size() - 18), "_" + sig(long_url) + ".jpeg");
    // One URL, one name.
    EXPECT_EQ(download_cache_file_name("https://h/x.png"), download_cache_file_name("https://h/x.png"));
    // Both paths end in x.png, so only the signature keeps the two hosts from sharing a cache
    // file.
    EXPECT_NE(download_cache_file_name("https://h/x.png"), download_cache_file_name("https://g/x.png"));
}

TEST(ImageHtml, OrderedImgSegments) {
    const std::string html =
        "<p>a</p><IMG SRC=\"https://x/1.jpg\"><br>\n<img\n  alt='b' src = 'https://x/2.jpg?a=1&amp;b=2' />"
        "<img data-src=\"//x/3.jpg\" src=\"https://x/lazy.gif\"><img src=https://x/4.jpg\"><img alt=\"none\">"
        "<imgx src=\"https://x/no.jpg\"><img srcset=\"https://x/s.jpg 2x\"><img src=\"  &#104;ttps://x/5.jpg  \">";
    const auto segs = ImageProcessor::_extract_ordered_img_segments(html);
    // Three tags are passed over: the one with only an alt, imgx, which is another element, and
    // the one with only a srcset.
    ASSERT_EQ(segs.size(), 5u);
    EXPECT_EQ(segs[0].src, "https://x/1.jpg");
    // start and end are offsets into the original HTML, with end just past ">", so a caller can
    // cut out or replace the exact tag.
    EXPECT_EQ(html.substr(segs[0].start, segs[0].end - segs[0].start), "<IMG SRC=\"https://x/1.jpg\">");
    EXPECT_EQ(segs[0].tag, "<IMG SRC=\"https://x/1.jpg\">");
    // Entities are decoded, so "&amp;" becomes "&" in the address, while the tag text stays as
    // written.
    EXPECT_EQ(segs[1].src, "https://x/2.jpg?a=1&b=2");
    EXPECT_EQ(segs[2].src, "//x/3.jpg");  // data-src stands first and counts
    // The value has no opening quote, so the stray closing one must not end up in the address.
    EXPECT_EQ(segs[3].src, "https://x/4.jpg");
    // "&#104;" is the letter h; decoding and trimming together yield a usable address.
    EXPECT_EQ(segs[4].src, "https://x/5.jpg");
    // Strictly rising starts let a caller walk the HTML once from front to back.
    for (size_t i = 1; i < segs.size(); ++i) EXPECT_GT(segs[i].start, segs[i - 1].start);
    // A tag cut off before its ">" gives no segment.
    EXPECT_TRUE(ImageProcessor::_extract_ordered_img_segments("<p>no pictures</p><img").empty());
}

}  // namespace
