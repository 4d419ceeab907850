// libvips (glib) comes before Qt, whose keyword macros clash with glib's member names.
// GLib (under libvips) names a field `signals`, which is a macro once a Qt header came first in
// the same compiler run (the library compiles in batches).
#pragma push_macro("signals")
#undef signals
#include <vips/vips8>
#pragma pop_macro("signals")

#include "services/image_io.h"

#include <dlfcn.h>
#include <sched.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <fstream>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <stdexcept>

namespace fs = std::filesystem;

namespace quorrel::services {
namespace {

int bands_of(const QImage& img) {
    switch (img.format()) {
        case QImage::Format_RGB888: return 3;
        case QImage::Format_RGBA8888: return 4;
        case QImage::Format_Grayscale8: return 1;
        default: return 0;
    }
}

QImage normalise(QImage img) {
    if (img.isNull()) return img;
    switch (img.format()) {
        case QImage::Format_Indexed8: return img;
        case QImage::Format_Mono:
        case QImage::Format_MonoLSB: return img.convertToFormat(QImage::Format_Indexed8);
        case QImage::Format_Grayscale8: return img;
        case QImage::Format_Grayscale16: return img.convertToFormat(QImage::Format_Grayscale8);
        default: break;
    }
    if (img.hasAlphaChannel()) return img.convertToFormat(QImage::Format_RGBA8888);
    return img.convertToFormat(QImage::Format_RGB888);
}

std::string too_large_text(std::uint64_t w, std::uint64_t h) {
    return "image too large: " + std::to_string(w) + " x " + std::to_string(h) + " pixels (limit " +
           std::to_string(kMaxImagePixels / 1'000'000) + " MP)";
}

std::optional<QImage> read_with(QImageReader& reader, std::string* error, std::string* format) {
    reader.setAutoTransform(true);  // EXIF orientation: phone photos come out upright
    reader.setDecideFormatFromContent(true);
    // The pixel cap below refuses large pictures from their header; this bounds formats whose
    // header tells no size (MB, enough for a picture at the cap in 32-bit pixels).
    reader.setAllocationLimit(512);
    const QSize declared = reader.size();
    if (declared.isValid() &&
        static_cast<std::uint64_t>(declared.width()) * static_cast<std::uint64_t>(declared.height()) > kMaxImagePixels) {
        if (error) *error = too_large_text(declared.width(), declared.height());
        return std::nullopt;
    }
    if (format) *format = reader.format().toLower().toStdString();
    QImage img;
    if (!reader.read(&img) || img.isNull()) {
        if (error) {
            *error = reader.errorString().toStdString();
            if (error->empty()) *error = "cannot identify image file";
        }
        return std::nullopt;
    }
    QImage out = normalise(std::move(img));
    if (out.isNull()) {
        if (error) *error = "out of memory for a " + std::to_string(declared.width()) + " x " +
                            std::to_string(declared.height()) + " image";
        return std::nullopt;
    }
    return out;
}

QImage from_vips(const vips::VImage& in);

// AVIF and HEIC through libvips' HEIF loader. None when the bytes are not HEIF.
std::optional<QImage> read_heif(const std::string& bytes, std::string* error, std::string* format) {
    ensure_vips_heif();
    const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    if (!loader || std::string_view(loader).find("Heif") == std::string_view::npos) {
        vips_error_clear();
        return std::nullopt;
    }
    try {
        vips::VImage v = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "");
        if (static_cast<std::uint64_t>(v.width()) * static_cast<std::uint64_t>(v.height()) > kMaxImagePixels) {
            if (error) *error = too_large_text(v.width(), v.height());
            return std::nullopt;
        }
        v = v.colourspace(VIPS_INTERPRETATION_sRGB);  // grey, 16-bit and CMYK become 8-bit sRGB
        if (format) *format = "heif";
        return normalise(from_vips(v));
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
}

bool qt_can_read(QImageReader& reader) {
    reader.setDecideFormatFromContent(true);
    return reader.canRead();
}

// A vips image of the pixels of an RGB888, RGBA8888 or Grayscale8 image. Rows packed without
// padding are read in place, so `img` must stay alive and unchanged until the pipeline built on
// the result has been written out; this saves a copy of the whole picture per encode or resize,
// which adds up when a batch runs several pictures at once. libvips' operation cache is off
// (ensure_vips), so no cached operation holds the pixels past the pipeline.
vips::VImage to_vips(const QImage& img) {
    ensure_vips();
    const int bands = bands_of(img);
    if (bands == 0) throw std::runtime_error("unsupported pixel format for resampling");
    const int w = img.width(), h = img.height();
    const size_t row = static_cast<size_t>(w) * bands;
    VipsImage* vi = nullptr;
    if (static_cast<size_t>(img.bytesPerLine()) == row) {
        vi = vips_image_new_from_memory(img.constBits(), row * h, w, h, bands, VIPS_FORMAT_UCHAR);
    } else {
        std::string packed(row * h, '\0');
        for (int y = 0; y < h; ++y) std::memcpy(packed.data() + row * y, img.constScanLine(y), row);
        vi = vips_image_new_from_memory_copy(packed.data(), row * h, w, h, bands, VIPS_FORMAT_UCHAR);
    }
    if (!vi) throw std::runtime_error(std::string("vips: ") + vips_error_buffer());
    return vips::VImage(vi);
}

QImage from_vips(const vips::VImage& in) {
    vips::VImage v = in.format() == VIPS_FORMAT_UCHAR ? in : in.cast(VIPS_FORMAT_UCHAR);
    const int bands = v.bands();
    QImage::Format fmt = bands == 4 ? QImage::Format_RGBA8888
                         : bands == 3 ? QImage::Format_RGB888
                         : bands == 1 ? QImage::Format_Grayscale8
                                      : QImage::Format_Invalid;
    if (fmt == QImage::Format_Invalid) throw std::runtime_error("unexpected band count from vips");
    size_t size = 0;
    void* mem = v.write_to_memory(&size);
    const int w = v.width(), h = v.height();
    const size_t row = static_cast<size_t>(w) * bands;
    QImage out(w, h, fmt);
    if (out.isNull()) {
        g_free(mem);
        throw std::runtime_error("out of memory for a " + std::to_string(w) + " x " + std::to_string(h) + " image");
    }
    for (int y = 0; y < h; ++y) std::memcpy(out.scanLine(y), static_cast<const char*>(mem) + row * y, row);
    g_free(mem);
    return out;
}

inline int div255(int x) { return (x + 1 + (x >> 8)) >> 8; }  // x / 255 rounded, for 0..65025

}  // namespace

PixelMode pixel_mode(const QImage& image) {
    switch (image.format()) {
        case QImage::Format_RGB888: return PixelMode::RGB;
        case QImage::Format_Grayscale8: return PixelMode::L;
        case QImage::Format_Indexed8: return PixelMode::P;
        default: return image.hasAlphaChannel() ? PixelMode::RGBA : PixelMode::RGB;
    }
}

const char* pixel_mode_name(PixelMode mode) {
    switch (mode) {
        case PixelMode::RGB: return "RGB";
        case PixelMode::RGBA: return "RGBA";
        case PixelMode::L: return "L";
        case PixelMode::P: return "P";
    }
    return "?";
}

namespace {

// libvips' folder of loadable format modules (HEIF, PDF, ImageMagick, OpenSlide, JPEG XL), next
// to the libvips library itself; empty when it is not there.
std::string vips_module_dir() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&vips_version), &info) == 0 || !info.dli_fname) return {};
    const fs::path dir = fs::path(info.dli_fname).parent_path() /
                         ("vips-modules-" + std::to_string(VIPS_MAJOR_VERSION) + "." +
                          std::to_string(VIPS_MINOR_VERSION));
    std::error_code ec;
    return fs::is_directory(dir, ec) ? dir.string() : std::string();
}

std::string& vips_modules_left_out() {
    static std::string dir;
    return dir;
}

}  // namespace

void ensure_vips() {
    static std::once_flag once;
    std::call_once(once, [] {
        // libvips loads all its format modules at start, and with them ImageMagick, poppler,
        // OpenSlide and the HEIF codecs (several MB resident). Only the HEIF loader is used here:
        // libvips starts from a home folder that holds nothing, so it finds no modules, and
        // ensure_vips_heif() loads that one module when a picture needs it. When the module
        // folder is not where it is expected, or VIPSHOME is set already, libvips starts as usual.
        const std::string modules = std::getenv("VIPSHOME") ? std::string() : vips_module_dir();
        // /dev/null as home: no folder can ever exist below it, so nothing can be put there.
        if (!modules.empty()) ::setenv("VIPSHOME", "/dev/null", 1);
        const int rc = VIPS_INIT("quorrel");
        if (!modules.empty()) {
            ::unsetenv("VIPSHOME");
            vips_modules_left_out() = modules;
        }
        if (rc != 0) throw std::runtime_error("libvips could not start");
        // Every operation here runs once on pictures copied in from memory: libvips' operation
        // cache would only keep those copies and results (up to 100 MB) alive between products.
        vips_cache_set_max(0);
    });
}

void ensure_vips_heif() {
    ensure_vips();
    static std::once_flag once;
    std::call_once(once, [] {
        const std::string& dir = vips_modules_left_out();
        if (dir.empty()) return;  // libvips loaded its modules itself
        // The module registers its loaders when opened and stays loaded for good.
        const std::string path = (fs::path(dir) / "vips-heif.so").string();
        if (GModule* m = g_module_open(path.c_str(), G_MODULE_BIND_LAZY)) g_module_make_resident(m);
    });
}

std::optional<QImage> open_image(const fs::path& file, std::string* error, std::string* format) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        if (error) *error = "No such file or directory: " + file.string();
        return std::nullopt;
    }
    QImageReader reader(QString::fromStdString(file.string()));
    if (qt_can_read(reader)) return read_with(reader, error, format);
    // Not a format of the Qt readers: perhaps AVIF or HEIC (read whole, within reason).
    if (fs::file_size(file, ec) > 256ull * 1024 * 1024) {
        if (error) *error = "cannot identify image file '" + file.string() + "'";
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (auto heif = read_heif(bytes, error, format)) return heif;
    if (error && error->empty()) *error = "cannot identify image file '" + file.string() + "'";
    return std::nullopt;
}

std::optional<QImage> decode_image(const std::string& bytes, std::string* error, std::string* format) {
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buf(&data);
    buf.open(QIODevice::ReadOnly);
    QImageReader reader(&buf);
    if (qt_can_read(reader)) return read_with(reader, error, format);
    if (auto heif = read_heif(bytes, error, format)) return heif;
    if (error && error->empty()) *error = "cannot identify image file";
    return std::nullopt;
}

std::optional<QSize> image_file_dimensions(const fs::path& file) {
    QImageReader reader(QString::fromStdString(file.string()));
    reader.setDecideFormatFromContent(true);
    if (reader.canRead()) {
        const QSize size = reader.size();
        if (size.isValid()) return size;
        return std::nullopt;
    }
    try {
        ensure_vips_heif();
        const char* loader = vips_foreign_find_load(file.c_str());
        if (!loader || std::string_view(loader).find("Heif") == std::string_view::npos) {
            vips_error_clear();
            return std::nullopt;
        }
        vips::VImage v = vips::VImage::new_from_file(file.c_str());
        return QSize(v.width(), v.height());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

unsigned batch_workers_for(std::uint64_t largest_pixels, unsigned max_workers) {
    // A worker holds the decoded picture and a few working copies of it: about 16 bytes a pixel.
    constexpr std::uint64_t kBudget = 1024ull * 1024 * 1024;
    const std::uint64_t per_worker = std::max<std::uint64_t>(1, largest_pixels) * 16;
    const std::uint64_t fit = kBudget / per_worker;
    return static_cast<unsigned>(std::clamp<std::uint64_t>(fit, 1, std::max(1u, max_workers)));
}

unsigned batch_workers_for_files(const std::vector<std::string>& files, unsigned max_workers) {
    std::uint64_t largest = 0;
    for (const auto& f : files)
        if (auto size = image_file_dimensions(f))
            largest = std::max(largest, static_cast<std::uint64_t>(size->width()) * static_cast<std::uint64_t>(size->height()));
    return batch_workers_for(largest, max_workers);
}

QImage checked_copy(const QImage& image) {
    QImage out = image.copy();
    if (out.isNull() && !image.isNull())
        throw std::runtime_error("out of memory for a " + std::to_string(image.width()) + " x " +
                                 std::to_string(image.height()) + " image");
    return out;
}

QImage new_image(int width, int height, QImage::Format format) {
    QImage out(width, height, format);
    if (out.isNull())
        throw std::runtime_error("out of memory for a " + std::to_string(width) + " x " + std::to_string(height) + " image");
    return out;
}

QImage to_rgb(const QImage& image) {
    if (image.format() == QImage::Format_RGB888) return image;
    if (image.format() == QImage::Format_RGBA8888) return flatten_over(image, Qt::white);
    if (image.format() == QImage::Format_Indexed8) {
        // The palette's colours, transparent entries laid over white.
        QImage out = new_image(image.width(), image.height(), QImage::Format_RGB888);
        QList<QRgb> table = image.colorTable();
        for (QRgb& c : table) {
            const int a = qAlpha(c);
            c = qRgb(div255(qRed(c) * a + 255 * (255 - a)), div255(qGreen(c) * a + 255 * (255 - a)),
                     div255(qBlue(c) * a + 255 * (255 - a)));
        }
        for (int y = 0; y < image.height(); ++y) {
            const uchar* s = image.constScanLine(y);
            uchar* d = out.scanLine(y);
            for (int x = 0; x < image.width(); ++x, d += 3) {
                const QRgb c = s[x] < table.size() ? table[s[x]] : qRgb(0, 0, 0);
                d[0] = static_cast<uchar>(qRed(c));
                d[1] = static_cast<uchar>(qGreen(c));
                d[2] = static_cast<uchar>(qBlue(c));
            }
        }
        return out;
    }
    if (image.hasAlphaChannel()) return flatten_over(image, Qt::white);
    QImage out = image.convertToFormat(QImage::Format_RGB888);
    if (out.isNull() && !image.isNull()) throw std::runtime_error("out of memory for image conversion");
    return out;
}

QImage to_rgba(const QImage& image) {
    if (image.format() == QImage::Format_RGBA8888) return image;
    QImage out = image.convertToFormat(QImage::Format_RGBA8888);
    if (out.isNull() && !image.isNull()) throw std::runtime_error("out of memory for image conversion");
    return out;
}

QImage flatten_over(const QImage& image, QColor background) {
    const QImage src = to_rgba(image);
    QImage out = new_image(src.width(), src.height(), QImage::Format_RGB888);
    const int br = background.red(), bg = background.green(), bb = background.blue();
    for (int y = 0; y < src.height(); ++y) {
        const uchar* s = src.constScanLine(y);
        uchar* d = out.scanLine(y);
        for (int x = 0; x < src.width(); ++x, s += 4, d += 3) {
            const int a = s[3];
            d[0] = static_cast<uchar>(div255(s[0] * a + br * (255 - a)));
            d[1] = static_cast<uchar>(div255(s[1] * a + bg * (255 - a)));
            d[2] = static_cast<uchar>(div255(s[2] * a + bb * (255 - a)));
        }
    }
    return out;
}

QImage rgb_canvas(int width, int height, QColor color) {
    QImage out = new_image(std::max(1, width), std::max(1, height), QImage::Format_RGB888);
    out.fill(color);
    return out;
}

QImage resize_lanczos(const QImage& image, int width, int height) {
    width = std::max(1, width);
    height = std::max(1, height);
    QImage src = image;
    if (src.format() == QImage::Format_Indexed8 || bands_of(src) == 0)
        src = src.hasAlphaChannel() ? to_rgba(src) : to_rgb(src);
    if (src.width() == width && src.height() == height) return checked_copy(src);

    vips::VImage v = to_vips(src);
    const bool alpha = v.bands() == 4;
    if (alpha) v = v.premultiply();
    const double hscale = static_cast<double>(width) / src.width();
    const double vscale = static_cast<double>(height) / src.height();
    vips::VImage r = v.resize(hscale, vips::VImage::option()
                                          ->set("vscale", vscale)
                                          ->set("kernel", VIPS_KERNEL_LANCZOS3)
                                          ->set("gap", 0.0));
    if (alpha) r = r.unpremultiply();
    if (r.width() != width || r.height() != height) {
        // Guard against rounding of the output size: trim or extend by edge copies.
        r = r.embed(0, 0, width, height, vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
    }
    return from_vips(r);
}

void paste(QImage& dst, const QImage& src_in, int x, int y) {
    const QImage src = src_in.format() == dst.format() ? src_in : src_in.convertToFormat(dst.format());
    const int bpp = dst.depth() / 8;
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(dst.width(), x + src.width()), y1 = std::min(dst.height(), y + src.height());
    if (x0 >= x1 || y0 >= y1 || bpp <= 0) return;
    const size_t n = static_cast<size_t>(x1 - x0) * bpp;
    for (int yy = y0; yy < y1; ++yy)
        std::memcpy(dst.scanLine(yy) + static_cast<size_t>(x0) * bpp,
                    src.constScanLine(yy - y) + static_cast<size_t>(x0 - x) * bpp, n);
}

void composite_layer(QImage& rgb, const QImage& layer_in, int x, int y) {
    const QImage layer = layer_in.format() == QImage::Format_ARGB32_Premultiplied
                             ? layer_in
                             : layer_in.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(rgb.width(), x + layer.width()), y1 = std::min(rgb.height(), y + layer.height());
    for (int yy = y0; yy < y1; ++yy) {
        const QRgb* s = reinterpret_cast<const QRgb*>(layer.constScanLine(yy - y));
        uchar* d = rgb.scanLine(yy);
        for (int xx = x0; xx < x1; ++xx) {
            const QRgb p = s[xx - x];
            const int a = qAlpha(p);
            if (a == 0) continue;
            uchar* o = d + xx * 3;
            const int k = 255 - a;
            o[0] = static_cast<uchar>(std::min(255, qRed(p) + div255(o[0] * k)));
            o[1] = static_cast<uchar>(std::min(255, qGreen(p) + div255(o[1] * k)));
            o[2] = static_cast<uchar>(std::min(255, qBlue(p) + div255(o[2] * k)));
        }
    }
}

std::optional<std::string> encode_jpeg(const QImage& image, int quality, bool optimize, std::string* error) {
    try {
        const PixelMode mode = pixel_mode(image);
        if (mode != PixelMode::RGB && mode != PixelMode::L) {
            if (error) *error = std::string("cannot write mode ") + pixel_mode_name(mode) + " as JPEG";
            return std::nullopt;
        }
        vips::VImage v = to_vips(image);
        VipsBlob* blob = v.jpegsave_buffer(vips::VImage::option()
                                               ->set("Q", std::clamp(quality, 1, 100))
                                               ->set("optimize_coding", optimize)
                                               ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON)
                                               ->set("strip", true));
        std::string out(static_cast<const char*>(VIPS_AREA(blob)->data), VIPS_AREA(blob)->length);
        vips_area_unref(VIPS_AREA(blob));
        return out;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
}

JpegResult save_jpeg(const QImage& image, const fs::path& file, int quality, bool optimize) {
    JpegResult r;
    auto data = encode_jpeg(image, quality, optimize, &r.error);
    if (!data) return r;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out || !out.write(data->data(), static_cast<std::streamsize>(data->size())) || !out.flush()) {
        r.error = "cannot write " + file.string();
        return r;
    }
    r.ok = true;
    r.bytes = data->size();
    return r;
}

void parallel_for_each_index(size_t n, const std::function<void(size_t)>& fn, unsigned max_threads) {
    // The CPUs this process may run on, not the machine's: under a CPU limit more threads only
    // take turns.
    unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    if (cpu_set_t set; ::sched_getaffinity(0, sizeof set, &set) == 0) hw = std::max(1, CPU_COUNT(&set));
    const size_t threads = std::min<size_t>({n, std::max(1u, max_threads), hw});
    std::atomic<size_t> next{0};
    std::exception_ptr first_error;
    std::mutex mu;
    auto work = [&] {
        for (size_t i = next++; i < n; i = next++) {
            try {
                fn(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mu);
                if (!first_error) first_error = std::current_exception();
            }
        }
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    if (first_error) std::rethrow_exception(first_error);
}

}  // namespace quorrel::services
