#pragma once
// The pixel layer of the image code: opening files into a few normalised QImage formats,
// colour-mode conversions, Lanczos resizing through libvips, pasting, compositing and JPEG
// output.
//
// Formats in use: RGB888 ("RGB"), RGBA8888 non-premultiplied ("RGBA"), Grayscale8 ("L") and
// Indexed8 ("P", palette images as read from PNG or GIF). A grey image with alpha is held as
// RGBA.
#include <QColor>
#include <QImage>
#include <QSize>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorrel::services {

enum class PixelMode { RGB, RGBA, L, P };
PixelMode pixel_mode(const QImage& image);
const char* pixel_mode_name(PixelMode mode);

// Starts libvips once per process (safe from any thread), without its loadable format modules.
void ensure_vips();
// ensure_vips(), and libvips' HEIF module (AVIF, HEIC) loaded once.
void ensure_vips_heif();

// Largest picture decoded, in pixels (width x height). Larger ones are refused before any pixel
// is decoded, so a small file that declares a huge canvas cannot exhaust memory.
inline constexpr std::uint64_t kMaxImagePixels = 100'000'000;

// Reads an image file into one of the formats above. The format is decided by content; an
// EXIF orientation is applied, so the picture comes out upright; AVIF and HEIC, which the Qt
// readers cannot open, are decoded through libvips. None, with the reason in *error, when the
// file cannot be read or decoded or is larger than kMaxImagePixels. *format, when asked, gets
// the decoder's lower-case format name ("jpeg", "png", "webp", "heif", ...).
std::optional<QImage> open_image(const std::filesystem::path& file, std::string* error = nullptr,
                                 std::string* format = nullptr);
// Decodes image bytes the same way.
std::optional<QImage> decode_image(const std::string& bytes, std::string* error = nullptr,
                                   std::string* format = nullptr);
// Width and height from the file's header, without decoding; none when unknown.
std::optional<QSize> image_file_dimensions(const std::filesystem::path& file);
// How many images a parallel batch works on at once when the largest holds `largest_pixels`:
// at most max_workers, fewer as the pictures grow, so that the batch's working copies stay
// within about a gigabyte; never fewer than one.
unsigned batch_workers_for(std::uint64_t largest_pixels, unsigned max_workers = 4);
// The same for a list of files, read from their headers (files of unknown size count as small).
unsigned batch_workers_for_files(const std::vector<std::string>& files, unsigned max_workers = 4);
// A new image of the size and format; throws std::runtime_error when it cannot be allocated
// (never hands back a null image whose lines would then be written).
QImage new_image(int width, int height, QImage::Format format);
// A deep copy of the image, with the same check.
QImage checked_copy(const QImage& image);

// Colour conversions. to_rgb lays a picture with alpha (RGBA, or a palette with transparent
// entries) over white, so transparent parts come out white, never black or in the hidden colours
// stored under them; to_rgba adds an opaque alpha channel where there is none.
QImage to_rgb(const QImage& image);
QImage to_rgba(const QImage& image);
// An RGBA image laid over an opaque background through its alpha; the result is RGB.
QImage flatten_over(const QImage& image, QColor background);
// A new RGB image of the size, filled with the colour.
QImage rgb_canvas(int width, int height, QColor color);

// Resizes to exactly width x height with the Lanczos-3 kernel of libvips (alpha premultiplied
// while resampling). RGB, RGBA and L keep their format; P is resized as RGB or RGBA.
QImage resize_lanczos(const QImage& image, int width, int height);

// Copies src into dst (same format) with its top-left corner at (x, y); parts outside dst are
// clipped. A src of another format is converted to dst's format first.
void paste(QImage& dst, const QImage& src, int x, int y);
// Source-over of a premultiplied ARGB32 layer onto an RGB888 image at (x, y).
void composite_layer(QImage& rgb, const QImage& layer_premultiplied, int x, int y);

struct JpegResult {
    bool ok = false;
    std::uint64_t bytes = 0;
    std::string error;
};
// Writes the image as baseline JPEG (4:2:0 chroma subsampling, no metadata) at the quality,
// with optimised Huffman tables when asked. RGB and L only: an image with alpha or a palette
// cannot be written as JPEG and gives an error, as does a failed write.
JpegResult save_jpeg(const QImage& image, const std::filesystem::path& file, int quality, bool optimize);
// The same into memory.
std::optional<std::string> encode_jpeg(const QImage& image, int quality, bool optimize, std::string* error = nullptr);

// Runs fn(0) .. fn(n - 1) on up to max_threads threads (the calling thread among them) and
// waits for all. The first exception thrown by fn is rethrown after every call has ended.
void parallel_for_each_index(size_t n, const std::function<void(size_t)>& fn, unsigned max_threads = 4);

}  // namespace quorrel::services
