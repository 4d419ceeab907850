// Grids, vertical strips, the squeeze before upload, uploads and the cache folder.
#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "services/image_download.h"
#include "services/image_io.h"
#include "services/image_processor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quorrel::services {
namespace {

// The tallest image a JPEG file can hold.
constexpr long long kMaxJpegSide = 65535;

// A new empty file "<tmp>/quorrel_XXXXXX.jpg"; empty path when none can be made.
fs::path new_temp_jpeg() {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    std::string tmpl = (dir / "quorrel_XXXXXX.jpg").string();
    // mkstemps replaces the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // The 4 is the length of ".jpg", the part after the X's. The file is created here and stays
    // after the descriptor is closed, which reserves the name; removing it is up to the caller.
    const int fd = ::mkstemps(buf.data(), 4);
    if (fd < 0) return {};
    ::close(fd);
    return fs::path(buf.data());
}

// Ends every part with a NUL, which no path can contain, so that {"ab", "c"} and {"a", "bc"} give
// different strings and therefore different hashes.
std::string joined(const std::vector<std::string>& parts) {
    std::string s;
    for (const auto& p : parts) {
        s += p;
        s.push_back('\0');
    }
    return s;
}

}  // namespace

// Steps down by 7 from at most 88 while not below min_quality: 92 and 70 give 88, 81, 74. The
// minimum itself is tried only when a step lands on it. A start below the minimum still gives that
// one quality, so the list is never empty.
std::vector<int> squeeze_quality_ladder(int first_quality, int min_quality) {
    std::vector<int> out;
    for (int q = std::min(88, first_quality); q >= min_quality; q -= 7) out.push_back(q);
    if (out.empty()) out.push_back(std::min(88, first_quality));
    return out;
}

// Finds the scaled size that covers tw x th with the proportions kept, and the centred crop. For
// 1000x500 into 400x400 the ratio 2 exceeds 1, so the height becomes 400, the width 800, and left
// is 200. All four arguments must be positive, as the ratios divide by them.
CoverGeometry cover_geometry(int w, int h, int tw, int th) {
    CoverGeometry g;
    const double r = static_cast<double>(w) / h;
    const double t = static_cast<double>(tw) / th;
    if (r > t) {
        g.scaled_h = th;
        g.scaled_w = static_cast<int>(th * r);
    } else {
        g.scaled_w = tw;
        g.scaled_h = static_cast<int>(tw / r);
    }
    g.scaled_w = std::max(1, g.scaled_w);
    g.scaled_h = std::max(1, g.scaled_h);
    // Half the surplus is cut on the left and top; an odd pixel goes to the right or bottom, so a
    // width of 401 for 400 gives left 0.
    g.left = (g.scaled_w - tw) / 2;
    g.top = (g.scaled_h - th) / 2;
    return g;
}

// Scales to the covering size, then crops by pasting at a negative offset, since paste() clips
// whatever falls outside the target.
QImage ImageProcessor::resize_image(const QImage& image, int tw, int th) const {
    const CoverGeometry g = cover_geometry(image.width(), image.height(), tw, th);
    const QImage scaled = resize_lanczos(image, g.scaled_w, g.scaled_h);
    // The offsets alone do not prove a fit: one surplus pixel also gives an offset of 0, so the
    // sizes are compared as well.
    if (g.left == 0 && g.top == 0 && g.scaled_w == tw && g.scaled_h == th) return scaled;
    QImage out = new_image(tw, th, scaled.format());
    // A new QImage holds uninitialised pixels; zeroing them keeps garbage out of any pixel the
    // paste does not reach.
    out.fill(0);
    if (scaled.format() == QImage::Format_Indexed8) out.setColorTable(scaled.colorTable());
    paste(out, scaled, -g.left, -g.top);
    return out;
}

// Draws the two bands over the finished cells. Their centre comes from grid_size, not from the
// canvas, and the loops clamp to the canvas so that a smaller one is not overrun. Both ends of a
// band are included: border widths 4 and 5 each paint 5 pixels.
void ImageProcessor::paint_cross(QImage& c) const {
    if (border_width <= 0) return;
    const int half = border_width / 2;
    const int cx = grid_size.width() / 2, cy = grid_size.height() / 2;
    const uchar r = static_cast<uchar>(border_color.red()), g = static_cast<uchar>(border_color.green()),
                b = static_cast<uchar>(border_color.blue());
    auto put = [&](int x, int y) {
        // Three bytes per pixel in red, green, blue order: the canvas must be RGB888.
        uchar* p = c.scanLine(y) + x * 3;
        p[0] = r, p[1] = g, p[2] = b;
    };
    for (int y = 0; y < c.height(); ++y)
        for (int x = std::max(0, cx - half); x <= std::min(c.width() - 1, cx + half); ++x) put(x, y);
    for (int y = std::max(0, cy - half); y <= std::min(c.height() - 1, cy + half); ++y)
        for (int x = 0; x < c.width(); ++x) put(x, y);
}

// The name depends on the paths and their order, not on the files' contents, so the same four
// paths lead to the same file again.
fs::path ImageProcessor::grid_file_name(const std::string& prefix, const std::vector<std::string>& paths) const {
    const std::string hex = sha256_hex(joined(paths)).substr(0, 16);
    // 16 hex digits fill exactly 64 bits, so stoull cannot overflow. Read as signed, the upper
    // half turns negative and the name gets a minus sign: all f's become -1.
    const auto h = static_cast<std::int64_t>(std::stoull(hex, nullptr, 16));
    return cache_dir / (prefix + std::to_string(h) + ".jpg");
}

// Uses the first four pictures and ignores the rest. With upload set, the result is either a URL
// or, when the upload fails, the local path, so callers must tell the two apart.
std::optional<std::string> ImageProcessor::create_grid_image(const std::vector<std::string>& image_paths,
                                                             const std::optional<fs::path>& output_path, bool upload) {
    try {
        if (image_paths.size() < 4) {
            diag::error("图片数量不足: " + std::to_string(image_paths.size()) + "/4");
            return std::nullopt;
        }
        const std::vector<std::string> four(image_paths.begin(), image_paths.begin() + 4);
        // Reading order: top left, top right, bottom left, bottom right.
        const QPoint cells[4] = {{0, 0}, {single_size.width(), 0}, {0, single_size.height()}, {single_size.width(), single_size.height()}};
        QImage shrunk[4];
        // Each worker writes only its own slot, so no lock is needed. An exception from a cell is
        // rethrown here after all workers have joined, and the handler below turns it into an
        // empty result. The worker count follows the largest picture, to bound the memory used for
        // decoding.
        parallel_for_each_index(4, [&](size_t i) {
            std::string why;
            auto img = open_image(four[i], &why);
            if (!img) throw std::runtime_error("cannot identify image file '" + four[i] + "': " + why);
            shrunk[i] = resize_image(to_rgb(*img), single_size.width(), single_size.height());
        }, batch_workers_for_files(four));
        // The canvas comes after the cells, so it is not held while the workers decode.
        QImage canvas = rgb_canvas(grid_size.width(), grid_size.height(), border_color);
        for (int i = 0; i < 4; ++i) paste(canvas, shrunk[i], cells[i].x(), cells[i].y());
        // Must come after the pastes, because the bands cover the inner edges of the cells.
        paint_cross(canvas);
        const fs::path out = output_path ? *output_path : grid_file_name("grid_4_", four);
        // save_jpeg creates no folders, so the target's folder must exist already.
        const JpegResult saved = save_jpeg(canvas, out, 90, true);
        if (!saved.ok) throw std::runtime_error(saved.error);
        if (!upload) return out.string();
        if (auto url = upload_local_image(out.string())) return *url;
        diag::warning("图床上传失败，返回本地路径");
        return out.string();
    } catch (const std::exception& e) {
        diag::error(std::string("创建4宫格图片异常: ") + e.what());
        return std::nullopt;
    }
}

// Every failure, exceptions from the image host included, ends as a log line and an empty result,
// so callers need no handler of their own.
std::optional<std::string> ImageProcessor::upload_local_image(const std::string& local_path) {
    std::error_code ec;
    if (local_path.empty() || !fs::exists(fs::path(local_path), ec)) {
        diag::error("图片文件不存在: " + local_path);
        return std::nullopt;
    }
    try {
        auto rec = imagebed->upload_image(local_path);
        if (rec && json::truthy(json::get_or_null(*rec, "success"))) {
            const std::string url = text::trim(json::get_string(*rec, "image_url"));
            const std::string low = text::to_lower(url.substr(0, 8));
            if (low.rfind("http://", 0) == 0 || low.rfind("https://", 0) == 0) {
                diag::info("✅ 图片上传成功: " + url);
                return url;
            }
            diag::warning("⚠️ 图床返回非 http(s) 地址，视为失败: " +
                          (url.empty() ? json::dump(*rec, -1) : text::char_prefix(url, 160)));
            return std::nullopt;
        }
        diag::warning("⚠️ 图床API返回失败: " + (rec ? json::dump(*rec, -1) : std::string("None")));
        return std::nullopt;
    } catch (const std::exception& e) {
        diag::warning(std::string("⚠️ 图床API调用异常: ") + e.what());
        return std::nullopt;
    }
}

// Failed uploads are left out, so the result can be shorter than the input and its positions need
// not match: if the second of three fails, the third file's URL is at index 1.
std::vector<std::string> ImageProcessor::upload_images_batch(const std::vector<std::string>& local_paths) {
    std::vector<std::string> urls;
    int fail_n = 0;
    const std::string total = std::to_string(local_paths.size());
    for (size_t i = 0; i < local_paths.size(); ++i) {
        diag::info("上传第 " + std::to_string(i + 1) + "/" + total + " 张图片");
        if (auto url = upload_local_image(local_paths[i])) {
            urls.push_back(*url);
        } else {
            ++fail_n;
            diag::warning("⚠️ 第 " + std::to_string(i + 1) + "/" + total + " 张上传图床失败（无公网 URL）: " +
                          local_paths[i]);
        }
    }
    std::string line = "批量上传完成: " + std::to_string(urls.size()) + "/" + total + " 张成功";
    if (fail_n > 0) line += "，失败 " + std::to_string(fail_n) + " 张";
    diag::info(line);
    return urls;
}

// Stacks the pictures top to bottom in the given order, all or nothing: one missing or unreadable
// file ends the call. Without output_path the strip goes to a temporary file that the caller must
// remove.
std::optional<std::string> ImageProcessor::stitch_images_vertical(const std::vector<std::string>& paths,
                                                                  const std::optional<fs::path>& output_path) {
    if (paths.empty()) return std::nullopt;
    std::vector<QImage> images;
    for (const auto& p : paths) {
        std::error_code ec;
        if (!fs::exists(fs::path(p), ec)) {
            diag::error("❌ 拼接失败：文件不存在 " + p);
            return std::nullopt;
        }
        std::string why;
        auto img = open_image(p, &why);
        if (!img) {
            diag::error("❌ 无法打开图片 " + p + ": " + why);
            return std::nullopt;
        }
        // Conversion lays transparent areas over white and gives all pictures the canvas's pixel
        // format.
        images.push_back(to_rgb(*img));
    }
    try {
        int w_max = 0;
        for (const auto& im : images) w_max = std::max(w_max, im.width());
        // Every height at the common width first, in 64 bits, and the strip's height checked
        // before anything is scaled: a thin picture beside wide ones would otherwise be
        // enlarged to gigabytes (a 1x1000 rule beside 790-wide pictures is 790x790000).
        std::vector<long long> heights;
        long long total_h = 0;
        size_t tallest = 0;
        for (size_t i = 0; i < images.size(); ++i) {
            const QImage& im = images[i];
            // Narrower pictures are enlarged to the widest one, never the reverse: 400x300 beside
            // an 800-wide picture becomes 800x600.
            const long long h = im.width() == w_max
                                    ? im.height()
                                    : std::max(1LL, static_cast<long long>(im.height()) * w_max / im.width());
            heights.push_back(h);
            total_h += h;
            if (h > heights[tallest]) tallest = i;
        }
        // Its area too: a strip within the height limit may still be wide enough to need
        // gigabytes (2000 wide and 60000 tall is 120 million pixels).
        const auto culprit = [&] {
            // Reads the original sizes, so it has to be called before the scaling loop replaces
            // the pictures.
            return "; " + paths[tallest] + " (" + std::to_string(images[tallest].width()) + "x" +
                   std::to_string(images[tallest].height()) + ") alone would become " + std::to_string(w_max) + "x" +
                   std::to_string(heights[tallest]);
        };
        if (total_h > kMaxJpegSide)
            throw std::runtime_error("a JPEG cannot be " + std::to_string(total_h) + " pixels tall (at most " +
                                     std::to_string(kMaxJpegSide) + ")" + culprit());
        if (static_cast<std::uint64_t>(w_max) * static_cast<std::uint64_t>(total_h) > kMaxImagePixels)
            throw std::runtime_error("a JPEG cannot be " + std::to_string(w_max) + "x" + std::to_string(total_h) +
                                     " pixels (at most " + std::to_string(kMaxImagePixels) + " pixels)" + culprit());
        // The casts to int are sound because the checks above hold the total, and so each height,
        // to 65535.
        for (size_t i = 0; i < images.size(); ++i)
            if (images[i].width() != w_max) images[i] = resize_lanczos(images[i], w_max, static_cast<int>(heights[i]));
        QImage canvas = rgb_canvas(w_max, static_cast<int>(total_h), Qt::white);
        if (canvas.isNull()) throw std::runtime_error("out of memory for the strip");
        int y = 0;
        for (const auto& im : images) {
            paste(canvas, im, 0, y);
            // resize_lanczos returns exactly the requested height, so these steps add up to
            // total_h and the strip has no gap.
            y += im.height();
        }
        fs::path out;
        bool temp = false;
        if (output_path) {
            out = *output_path;
            std::error_code ec;
            // An error here is not reported on its own; a folder that is still missing makes
            // save_jpeg fail below.
            if (out.has_parent_path()) fs::create_directories(out.parent_path(), ec);
        } else {
            out = new_temp_jpeg();
            temp = true;
            if (out.empty()) throw std::runtime_error("cannot create a temporary file");
        }
        const JpegResult saved = save_jpeg(canvas, out, 88, false);
        if (!saved.ok) {
            diag::error("❌ 保存拼接图失败: " + saved.error);
            std::error_code ec;
            // Only a file made here is removed; a path chosen by the caller is left alone.
            if (temp) fs::remove(out, ec);
            return std::nullopt;
        }
        diag::info("✅ 纵向拼接完成: " + out.string() + " (" + std::to_string(w_max) + "x" + std::to_string(total_h) + ")");
        return out.string();
    } catch (const std::exception& e) {
        diag::error(std::string("❌ 保存拼接图失败: ") + e.what());
        return std::nullopt;
    }
}

// The flag tells who owns the file: true means a new temporary JPEG that the caller must delete,
// false means the input path came back and must be kept. The input file is never changed.
std::pair<std::string, bool> ImageProcessor::compress_jpeg_file_for_imagebed_upload(const std::string& jpeg_path,
                                                                                    const SqueezeLimits& limits) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(jpeg_path), ec)) return {jpeg_path, false};
    // Declared outside the try block so that the handler can remove a file already created.
    fs::path tmp;
    try {
        std::string why;
        auto opened = open_image(jpeg_path, &why);
        if (!opened) throw std::runtime_error(why);
        QImage img = to_rgb(*opened);
        // On an error file_size returns the largest possible value, so the size test below fails
        // and the picture is encoded again.
        const auto file_size = fs::file_size(jpeg_path, ec);
        const int longest = std::max(img.width(), img.height());
        if (file_size <= limits.max_bytes && longest <= limits.max_side) return {jpeg_path, false};
        if (longest > limits.max_side) {
            // One factor for both sides keeps the proportions: with a limit of 4000, 1000x8000 is
            // scaled by 0.5 to 500x4000. The floor of 1 keeps a very thin side from vanishing.
            const double scale = static_cast<double>(limits.max_side) / longest;
            img = resize_lanczos(img, std::max(1, static_cast<int>(img.width() * scale)),
                                 std::max(1, static_cast<int>(img.height() * scale)));
        }
        tmp = new_temp_jpeg();
        if (tmp.empty()) throw std::runtime_error("cannot create a temporary file");
        bool written = false;
        std::uint64_t last_size = 0;
        int last_q = 0;
        // Qualities fall from step to step and each attempt overwrites the same file; the first
        // one within max_bytes is returned, which keeps the best quality that fits.
        for (int q : squeeze_quality_ladder(limits.first_quality, limits.min_quality)) {
            const JpegResult r = save_jpeg(img, tmp, q, true);
            if (!r.ok) {
                if (!written) {
                    diag::warning("⚠️ JPEG 压缩保存失败(q=" + std::to_string(q) + "): " + r.error);
                    fs::remove(tmp, ec);
                    return {jpeg_path, false};
                }
                break;
            }
            written = true;
            last_size = r.bytes;
            last_q = q;
            if (r.bytes <= limits.max_bytes) {
                diag::info("📦 已为图床上传压缩拼接图 (" + std::to_string(r.bytes) + " bytes, JPEG q=" + std::to_string(q) + ")");
                return {tmp.string(), true};
            }
        }
        // Reached without meeting max_bytes. The file is still handed over, so a true flag does
        // not promise that the limit is kept.
        diag::info("📦 已尽力压缩拼接图 (" + std::to_string(last_size) + " bytes, JPEG q=" + std::to_string(last_q) +
                   ") 以降低上图床失败率");
        return {tmp.string(), true};
    } catch (const std::exception& e) {
        diag::warning(std::string("⚠️ 拼接图体积优化跳过: ") + e.what());
        if (!tmp.empty()) fs::remove(tmp, ec);
        return {jpeg_path, false};
    }
}

std::optional<std::string> ImageProcessor::create_grid_from_urls(const std::vector<std::string>& urls, bool upload) {
    try {
        // Only the first four URLs are fetched; a fifth never replaces a failed download. The
        // min() keeps the range valid for shorter lists.
        const std::vector<std::string> first(urls.begin(), urls.begin() + std::min<size_t>(4, urls.size()));
        const auto paths = download_images(first);
        if (paths.size() < 4) {
            diag::error("下载的图片不足4张: " + std::to_string(paths.size()) + "/4");
            return std::nullopt;
        }
        return create_grid_image(paths, std::nullopt, upload);
    } catch (const std::exception& e) {
        diag::error(std::string("从URL创建4宫格异常: ") + e.what());
        return std::nullopt;
    }
}

// Keeps the keep_recent newest entries of the cache folder and deletes regular files among the
// rest. Subfolders are not deleted, yet they count as entries and can take up a kept place. A
// folder that cannot be listed is only logged.
void ImageProcessor::clean_cache(int keep_recent) {
    try {
        std::vector<std::pair<fs::file_time_type, fs::directory_entry>> entries;
        for (const auto& e : fs::directory_iterator(cache_dir)) {
            std::error_code ec;
            // When the time cannot be read, the call returns the smallest time value, so such an
            // entry sorts as the oldest.
            entries.emplace_back(e.last_write_time(ec), e);
        }
        std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        int deleted = 0;
        // Negative counts act as 0, which deletes every regular file directly in the folder.
        const size_t keep = static_cast<size_t>(std::max(0, keep_recent));
        // The list was completed before the first deletion, so the folder does not change under
        // the iterator. With 5 entries and 2 to keep, indices 2 to 4 are visited.
        for (size_t i = keep; i < entries.size(); ++i) {
            std::error_code ec;
            if (entries[i].second.is_regular_file(ec) && fs::remove(entries[i].second.path(), ec)) ++deleted;
        }
        diag::info("清理缓存完成: 删除 " + std::to_string(deleted) + " 个文件，保留 " +
                   std::to_string(std::min(entries.size(), keep)) + " 个");
    } catch (const std::exception& e) {
        diag::error(std::string("清理缓存异常: ") + e.what());
    }
}

}  // namespace quorrel::services
