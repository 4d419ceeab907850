// Image bed rules without a service: settings checks, object keys, public URLs, format
// alignment, Base64 and the request signature.
#include "foundation/text_util.h"
#include "services/cos_signer.h"
#include "services/image_bed.h"
#include "services/media_types.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

using namespace quorrel;
using namespace quorrel::services;

namespace {

// Calls the image bed's helpers directly with made-up settings and images built in memory; no test
// here asks for an upload. cos_cfg returns a complete set of storage settings, and the tests blank
// or change single keys in their own copy. The format tests turn sample pictures into real file
// bytes with encode, pass them through the normaliser under a misleading name, and use format_of
// to learn what came back. The last test signs a request with fixed times, so its result can be
// compared as text.
Json cos_cfg() {
    return Json{{"secret_id", "AKIDexample"}, {"secret_key", "secret"},        {"region", "ap-guangzhou"},
                {"bucket", "bucket-1250000000"}, {"folder", "smt"},          {"name_prefix", "smt"},
                {"public_domain", "https://img.example.test/"}, {"scheme", "https"}};
}

// QBuffer appends straight into out, and a quality of -1 leaves the choice to Qt. A failed save is
// reported but does not stop the test, so the caller may go on with an empty string. The size is
// passed explicitly because image bytes contain zeros.
std::string encode(const QImage& img, const char* format, int quality = -1) {
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    EXPECT_TRUE(img.save(&buf, format, quality)) << format;
    return std::string(out.constData(), static_cast<size_t>(out.size()));
}

// The factors keep the channels in range: red reaches 23 * 10 = 230 and green 15 * 15 = 225. Alpha
// 128 gives half-transparent pixels, so a conversion to JPEG really has transparency to remove.
QImage sample(bool alpha) {
    QImage img(24, 16, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, qRgba(x * 10, y * 15, 90, alpha ? 128 : 255));
    return img;
}

// The reader gets neither a file name nor a format, so it must judge by the content. Qt answers in
// lower case, such as "jpeg", and with an empty array when it recognises nothing.
QByteArray format_of(const std::string& bytes) {
    QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buf(&data);
    buf.open(QIODevice::ReadOnly);
    QImageReader r(&buf);
    return r.format();
}

}  // namespace

TEST(ImageBedSettings, IncompleteStorageSettingsRaise) {
    const std::string message = "Tencent COS 配置不完整：需 secret_id、secret_key、bucket、public_domain";
    for (const char* key : {"secret_id", "secret_key", "bucket", "public_domain"}) {
        Json cfg = cos_cfg();
        // Two spaces rather than an empty string: a value of whitespace must count as missing too.
        cfg[key] = "  ";
        try {
            TencentCOSImageBed bed(cfg);
            // Reached only when the constructor accepts the blank value; without it a missing
            // exception would pass unnoticed.
            ADD_FAILURE() << "no error for blank " << key;
        } catch (const std::invalid_argument& e) {
            // The message is the same whichever key is blank, and lists all four required
            // settings.
            EXPECT_EQ(e.what(), message) << key;
        }
    }
    // The facade passes the error through for the storage provider ...
    Json full = {{"provider", " COS "}, {"tencent_cos", {{"secret_id", "x"}}}};
    // " COS " has to select storage despite its padding and capitals. With only secret_id present,
    // the constructor must then throw.
    EXPECT_THROW(ImageBedAPI(std::nullopt, false, full), std::invalid_argument);
    // ... and a blank or other provider means the legacy service, which needs no key pair.
    ImageBedAPI legacy(std::nullopt, false, Json{{"provider", ""}, {"upload_url", "https://bed.test/api/upload.php"}});
    EXPECT_FALSE(legacy.uses_object_storage());
    EXPECT_EQ(legacy.api_url, "https://bed.test/api/upload.php");
    EXPECT_EQ(legacy.timeout, 60);

    // The public domain may come from base_url; defaults fill the optional values.
    Json cfg = {{"secret_id", "a"}, {"secret_key", "b"}, {"bucket", "c"}, {"base_url", "https://d.test//"},
                {"region", ""},     {"folder", " "},     {"name_prefix", ""}};
    TencentCOSImageBed bed(cfg);
    // Both trailing slashes go, so that joining a key later gives exactly one.
    EXPECT_EQ(bed.public_domain(), "https://d.test");
    EXPECT_EQ(bed.region(), "ap-guangzhou");
    EXPECT_EQ(bed.folder(), "smt");
    EXPECT_EQ(bed.name_prefix(), "smt");
    EXPECT_EQ(bed.scheme(), "https");
    // The host is built from bucket "c" and the default region, so a blank region must be replaced
    // before the endpoint is formed.
    EXPECT_EQ(bed.endpoint(), "https://c.cos.ap-guangzhou.myqcloud.com");
}

TEST(ImageBedKeys, ObjectKeysAndPublicUrls) {
    TencentCOSImageBed bed(cos_cfg());
    const std::vector<std::pair<std::string, std::string>> ext_cases = {
        {"photo.PNG", ".png"},      {"clip.mp4", ".mp4"},   {"noext", ".jpg"},        {"file.", ".jpg"},
        {"a.tar.gz", ".gz"},        {".hidden", ".jpg"},    {"x.p?g", ".jpg"},        {"x.abcdefghi", ".jpg"},
        {"x.abcdefgh", ".abcdefgh"}, {"x.j g", ".jpg"},     {"dir.v/name", ".jpg"},   {"x.%2F", ".jpg"},
    };
    // The suffix is lower-cased and kept only if it has one to eight plain characters: "abcdefgh"
    // passes, while nine letters, "p?g" or "%2F" fall back to .jpg. A leading dot, or a dot in a
    // directory name, starts no suffix.
    for (const auto& [name, ext] : ext_cases) {
        const std::string key = bed.build_object_key(name);
        // The dot is escaped because a bare one would match any character in the pattern.
        EXPECT_TRUE(text::regex_full_match(key, R"(smt/smt_\d{10,}_[0-9a-f]{8})" + text::replace_all(ext, ".", "\\.")))
            << name << " -> " << key;
    }
    // The original stem is not part of the key, so the digits and hex must tell two files of the
    // same name apart.
    EXPECT_NE(bed.build_object_key("a.jpg"), bed.build_object_key("a.jpg"));
    // The key's leading slash and the domain's trailing slash must merge into one.
    EXPECT_EQ(bed.public_url("/smt/smt_1_abcdef01.jpg"), "https://img.example.test/smt/smt_1_abcdef01.jpg");

    Json slashes = cos_cfg();
    slashes["folder"] = "/smt/";
    EXPECT_TRUE(text::regex_full_match(TencentCOSImageBed(slashes).build_object_key("a.jpg"), R"(smt/smt_\d+_\w{8}\.jpg)"));
    Json none = cos_cfg();
    // A lone slash means no folder, so the key starts directly with the prefix. A blank folder
    // differs: it takes the default "smt".
    none["folder"] = "/";
    EXPECT_TRUE(text::regex_full_match(TencentCOSImageBed(none).build_object_key("a.jpg"), R"(smt_\d+_\w{8}\.jpg)"));

    // Settings may put unusual characters into the key; the public URL encodes them.
    Json odd = cos_cfg();
    odd["folder"] = "my shop/图";
    odd["name_prefix"] = "a#b";
    TencentCOSImageBed odd_bed(odd);
    const std::string key = odd_bed.build_object_key("x.png");
    // The slashes between folders stay as they are, while the space, the UTF-8 bytes of 图 and "#"
    // are percent-encoded. A raw "#" would start a URL fragment and cut off the rest of the key.
    EXPECT_TRUE(text::regex_full_match(odd_bed.public_url(key),
                                       R"(https://img\.example\.test/my%20shop/%E5%9B%BE/a%23b_\d+_[0-9a-f]{8}\.png)"))
        << odd_bed.public_url(key);
}

TEST(ImageBedFormat, NamesAndBytesFollowTheRealFormat) {
    const std::string png = encode(sample(true), "PNG");
    auto [png_bytes, png_name] = _normalize_image_bytes_for_imagebed(png, "photo.jpg");
    // PNG, GIF and JPEG input must come back byte for byte; only the name's suffix is corrected.
    EXPECT_EQ(png_bytes, png);
    EXPECT_EQ(png_name, "photo.png");

    // Qt writes no GIF: a 1 x 1 GIF by hand.
    static const unsigned char kGif[] = {
        0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00,
        0x00, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x01, 0x00,
        0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00,
        0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b,
    };
    // sizeof supplies the length because the array holds zero bytes, at which a plain C string
    // would end.
    const std::string gif(reinterpret_cast<const char*>(kGif), sizeof kGif);
    auto [gif_bytes, gif_name] = _normalize_image_bytes_for_imagebed(gif, "anim.webp");
    EXPECT_EQ(gif_bytes, gif);
    EXPECT_EQ(gif_name, "anim.gif");

    const std::string jpeg = encode(sample(false), "JPEG", 80);
    auto [jpg_bytes, jpg_name] = _normalize_image_bytes_for_imagebed(jpeg, "dir/pic.png");
    EXPECT_EQ(jpg_bytes, jpeg);
    // Only the suffix changes; the directory part of the name survives.
    EXPECT_EQ(jpg_name, "dir/pic.jpg");

    // These formats are converted, so bytes and name both change. Writing WEBP and TIFF needs Qt's
    // image format plugins; without them the check inside encode fails first.
    for (const char* fmt : {"WEBP", "BMP", "TIFF"}) {
        const std::string src = encode(sample(true), fmt);
        auto [bytes, name] = _normalize_image_bytes_for_imagebed(src, "x.png");
        EXPECT_EQ(name, "x.jpg") << fmt;
        EXPECT_EQ(format_of(bytes), "jpeg") << fmt;
        QImage back = QImage::fromData(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
        EXPECT_EQ(back.size(), QSize(24, 16)) << fmt;
        EXPECT_FALSE(back.hasAlphaChannel()) << fmt;
    }

    // Not an image: unchanged, under its own name. Also text a loose decoder might claim.
    for (std::string junk : {std::string("%PDF-1.4 not an image"), std::string("\x00\x00\x02\x00\x00", 5),
                             std::string("<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>")}) {
        // The second sample was built with an explicit length of 5, since it begins with a zero
        // byte and would otherwise be empty.
        auto [bytes, name] = _normalize_image_bytes_for_imagebed(junk, "doc.jpg");
        EXPECT_EQ(bytes, junk);
        EXPECT_EQ(name, "doc.jpg");
    }
    auto [empty_bytes, empty_name] = _normalize_image_bytes_for_imagebed("", "e.png");
    EXPECT_EQ(empty_bytes, "");
    EXPECT_EQ(empty_name, "e.png");
    // A name without a stem keeps "image".
    EXPECT_EQ(_normalize_image_bytes_for_imagebed(png, "").second, "image.png");
}

TEST(ImageBedFormat, MediaTypesAndBase64) {
    EXPECT_EQ(media_type_for_name("A.JPG"), "image/jpeg");
    EXPECT_EQ(media_type_for_name("v.MOV"), "video/quicktime");
    EXPECT_EQ(media_type_for_name("sheet.pdf"), "application/pdf");
    // A missing suffix and an unknown one both give an empty string, not a generic type.
    EXPECT_EQ(media_type_for_name("noext"), "");
    EXPECT_EQ(media_type_for_name("x.unknownext"), "");

    EXPECT_EQ(base64_encode("hello"), "aGVsbG8=");
    EXPECT_EQ(base64_encode(""), "");
    EXPECT_EQ(base64_decode_lenient("aGVs bG8=\n"), "hello");
    EXPECT_EQ(base64_decode_lenient("aG*Vs-bG8="), "hello");  // characters outside the alphabet drop out
    // "aGVs" decodes to "hel", and "bA==" carries one more byte, "l".
    EXPECT_EQ(base64_decode_lenient("aGVsbA=="), "hell");
    std::string err;
    // Seven characters lack one "=". The result holds no value and the reason goes to err.
    EXPECT_FALSE(base64_decode_lenient("aGVsbG8", &err));
    EXPECT_EQ(err, "Incorrect padding");
    EXPECT_FALSE(base64_decode_lenient("aGVsb", &err));
    // Five characters leave one over after a group of four. Its six bits cannot form a byte, so no
    // padding could complete it, and the message differs from the one above.
    EXPECT_NE(err.find("1 more than a multiple of 4"), std::string::npos);
}

TEST(StorageSignature, MatchesTheProvidersPublishedScheme) {
    // Reference value produced by the provider's official Node.js SDK (COS.getAuthorization) for
    // these inputs; the live cross-check runs in the service tests.
    cos::SignInput in;
    in.method = "PUT";
    in.path = "/smt/a b.png";
    // Host is given first on purpose: the signature must list header names in lower case and
    // sorted, so content-type comes before host.
    in.headers = {{"Host", "b.cos.x.myqcloud.com"}, {"Content-Type", "image/png"}};
    in.secret_id = "AKIDtest";
    in.secret_key = "sk";
    // Fixed times make the signature repeatable; the same pair fills both q-sign-time and
    // q-key-time.
    in.start_time = 1;
    in.end_time = 2;
    const cos::Signature s = cos::sign(in);
    EXPECT_EQ(s.authorization,
              "q-sign-algorithm=sha1&q-ak=AKIDtest&q-sign-time=1;2&q-key-time=1;2&q-header-list=content-type;host"
              "&q-url-param-list=&q-signature=20d62f3f18d62709edc9e8c2b6010981201bb840");
    // The method is lower-cased and the path keeps its raw space, while header values are
    // percent-encoded. The empty line stands for the empty parameter list and must not be dropped.
    EXPECT_EQ(s.http_string, "put\n/smt/a b.png\n\ncontent-type=image%2Fpng&host=b.cos.x.myqcloud.com\n");
    auto fields = cos::parse_authorization(s.authorization);
    // The value contains ";", so the parser must split fields at "&" only.
    EXPECT_EQ(fields["q-header-list"], "content-type;host");
    EXPECT_EQ(fields["q-signature"], "20d62f3f18d62709edc9e8c2b6010981201bb840");
}
