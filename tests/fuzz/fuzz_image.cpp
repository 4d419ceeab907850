// Images from outside (downloads, the user's files, service results): any bytes decode to a
// picture within the pixel limit or are refused with a reason.
#include "fuzz_support.h"
#include "services/image_io.h"

#include <QCoreApplication>

using namespace quorrel;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(fuzz::as_text(data, size));
    std::string error, format;
    const auto image = services::decode_image(bytes, &error, &format);
    if (!image) {
        FUZZ_CHECK(!error.empty());
    } else {
        FUZZ_CHECK(!image->isNull());
        FUZZ_CHECK(static_cast<std::uint64_t>(image->width()) * image->height() <= services::kMaxImagePixels);
        (void)services::to_rgb(*image);
    }
    const auto file = fuzz::scratch().put("picture", bytes);
    (void)services::image_file_dimensions(file);
    // The file reader gives a picture or a reason too. (It is not compared with the bytes'
    // result: the HEIF decoder answers a damaged file differently from one call to the next.)
    std::string file_error;
    const auto opened = services::open_image(file, &file_error);
    FUZZ_CHECK(opened.has_value() || !file_error.empty());
    return 0;
}
