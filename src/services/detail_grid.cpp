/*
 * Drops small and strip-shaped detail pictures by their pixel size, and joins four pictures into a
 * two-row grid that can be uploaded as a JPEG. The filter looks up each URL's downloaded file,
 * reads its size and leaves the verdict to is_tiny_detail_banner. The grid path is separate:
 * compose_adaptive_grid_4 opens the files, adaptive_grid_geometry turns their sizes into cells
 * with the help of _pair_row_layout, and the resized pictures are pasted in.
 * create_smt_detail_grid_and_upload wraps this in a temporary file. A grid that can't be made
 * comes back as an empty optional.
 */
#include "services/detail_grid.h"

#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "services/image_io.h"

#include <QImageReader>
#include <QString>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace quorrel::services {

namespace fs = std::filesystem;

namespace {

// nearbyint follows the current rounding mode, by default half to even: 2.5 gives 2 and 3.5 gives
// 4.
int round_even(double v) { return static_cast<int>(std::nearbyint(v)); }

std::string tail(const std::string& url, size_t n) {
    const size_t len = text::char_length(url);
    return len <= n ? url : text::char_slice(url, len - n);
}

// The error_code overload makes a failed lookup count as "no file" instead of throwing.
bool file_exists(const std::string& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

}  // namespace

// Sizes that aren't positive count as tiny, which also keeps the division below away from zero.
// 790×150 is a strip (aspect 5.27), 600×160 stays (3.75), and from a height of 180 on the aspect
// no longer matters.
bool is_tiny_detail_banner(int width, int height) {
    if (width <= 0 || height <= 0) return true;
    // Decides only for heights of 100 to 119: a 110×110 picture would pass the height test below
    // but is dropped here.
    if (std::max(width, height) < _MIN_MAX_SIDE) return true;
    if (height < _MIN_DETAIL_HEIGHT) return true;
    if (height < _BANNER_MAX_HEIGHT && static_cast<double>(width) / height >= _BANNER_MIN_ASPECT) return true;
    return false;
}

std::vector<std::string> filter_urls_by_image_dimensions(const std::vector<std::string>& urls,
                                                         const UrlLocalMap& url_to_local, const MediaLogFn& log_fn) {
    std::vector<std::string> kept;
    int dropped = 0;
    for (const std::string& url : urls) {
        auto it = url_to_local.find(url);
        if (it == url_to_local.end() || !file_exists(it->second)) {
            kept.push_back(url);
            continue;
        }
        QImageReader reader(QString::fromStdString(it->second));
        // The reader can usually take the size from the image header without decoding the pixels.
        // An invalid size means unknown, not small.
        const QSize size = reader.size();
        if (!size.isValid()) {
            diag::debug("详情图尺寸读取失败，保留: " + it->second);
            kept.push_back(url);
            continue;
        }
        if (is_tiny_detail_banner(size.width(), size.height())) {
            ++dropped;
            const std::string line = "剔除过小/横栏详情图 " + std::to_string(size.width()) + "×" +
                                     std::to_string(size.height()) + ": …" + tail(url, 48);
            if (log_fn) log_fn(line, "INFO");
            else diag::info(line);
            continue;
        }
        kept.push_back(url);
    }
    if (log_fn && dropped > 0) {
        log_fn("📐 尺寸过滤：剔除 " + std::to_string(dropped) + " 张横栏/过小图，保留 " + std::to_string(kept.size()) +
                   " 张",
               "INFO");
    }
    return kept;
}

// Brings both images to one height at which their widths fill the row: total / (a/b + c/d). For
// 800×800 beside 800×400 in 1920 that is 1920 / (1 + 2) = 640, with widths 640 and 1280. The right
// width is the remainder, so the two always add up to the total.
std::tuple<int, int, int> _pair_row_layout(int a, int b, int c, int d, int total_width) {
    // Without a positive height there is no ratio, so the row is halved and takes the larger
    // height, at least 1.
    if (b <= 0 || d <= 0) {
        const int left = total_width / 2;
        return {left, total_width - left, std::max({b, d, 1})};
    }
    const double row_h = total_width / (static_cast<double>(a) / b + static_cast<double>(c) / d);
    const int left = round_even(row_h * a / b);
    return {left, total_width - left, std::max(1, round_even(row_h))};
}

GridGeometry adaptive_grid_geometry(const std::vector<std::pair<int, int>>& s, int max_size, int gap) {
    GridGeometry g;
    // Fewer than four sizes give a geometry of zeros.
    if (s.size() < 4) return g;
    int width = max_size;
    auto [l1, r1, h1] = _pair_row_layout(s[0].first, s[0].second, s[1].first, s[1].second, width);
    auto [l2, r2, h2] = _pair_row_layout(s[2].first, s[2].second, s[3].first, s[3].second, width);
    int height = h1 + gap + h2;
    // The width starts at the limit, so only the height can exceed it. Four squares at 1920 with a
    // gap of 2 give 960 + 2 + 960 = 1922, a scale of about 0.999: width 1918, cells 959 wide, rows
    // 959 high, total 1920. The gap isn't scaled, so the height is summed afresh from the new
    // rows.
    if (height > max_size) {
        const double scale = static_cast<double>(max_size) / height;
        width = std::max(1, round_even(width * scale));
        l1 = std::max(1, static_cast<int>(l1 * scale));
        r1 = std::max(1, width - l1);
        l2 = std::max(1, static_cast<int>(l2 * scale));
        r2 = std::max(1, width - l2);
        h1 = std::max(1, static_cast<int>(h1 * scale));
        h2 = std::max(1, static_cast<int>(h2 * scale));
        height = h1 + gap + h2;
    }
    g.width = width;
    g.height = height;
    g.row1_left = l1;
    g.row1_right = r1;
    g.row1_height = h1;
    g.row2_left = l2;
    g.row2_right = r2;
    g.row2_height = h2;
    return g;
}

QImage _resize_rgb(const QImage& image, int width, int height) {
    width = std::max(1, width);
    height = std::max(1, height);
    if (image.width() == width && image.height() == height) return image;
    return resize_lanczos(image, width, height);
}

std::optional<QImage> compose_adaptive_grid_4(const std::vector<std::string>& local_paths, int max_size, int gap,
                                              QColor bg) {
    std::vector<std::string> paths;
    // Only the first four entries count: a missing file among them isn't replaced by a fifth, and
    // no grid is made.
    for (size_t i = 0; i < local_paths.size() && i < 4; ++i) {
        if (file_exists(local_paths[i])) paths.push_back(local_paths[i]);
    }
    if (paths.size() < 4) return std::nullopt;
    try {
        std::vector<QImage> images;
        std::vector<std::pair<int, int>> sizes;
        for (const std::string& p : paths) {
            std::string err;
            auto img = open_image(p, &err);
            if (!img) {
                diag::error("自适应四宫格拼接失败: " + err);
                return std::nullopt;
            }
            images.push_back(to_rgb(*img));
            sizes.emplace_back(images.back().width(), images.back().height());
        }
        const GridGeometry g = adaptive_grid_geometry(sizes, max_size, gap);
        QImage canvas = rgb_canvas(g.width, g.height, bg);
        paste(canvas, _resize_rgb(images[0], g.row1_left, g.row1_height), 0, 0);
        paste(canvas, _resize_rgb(images[1], g.row1_right, g.row1_height), g.row1_left, 0);
        // The second row starts below the gap, whose strip keeps the canvas colour; cells within a
        // row touch.
        paste(canvas, _resize_rgb(images[2], g.row2_left, g.row2_height), 0, g.row1_height + gap);
        paste(canvas, _resize_rgb(images[3], g.row2_right, g.row2_height), g.row2_left, g.row1_height + gap);
        return canvas;
    } catch (const std::exception& e) {
        diag::error(std::string("自适应四宫格拼接失败: ") + e.what());
        return std::nullopt;
    }
}

std::optional<std::string> create_smt_detail_grid_and_upload(
    const std::vector<std::string>& local_paths,
    const std::function<std::optional<std::string>(const std::string&)>& upload_fn, int max_size,
    const MediaLogFn& log_fn) {
    auto grid = compose_adaptive_grid_4(local_paths, max_size);
    if (!grid) return std::nullopt;
    const std::string line = "🧩 自适应四宫格 " + std::to_string(grid->width()) + "×" + std::to_string(grid->height()) + "px";
    if (log_fn) log_fn(line, "INFO");
    else diag::info(line);

    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string templ = (base / "smt_detail_grid_XXXXXX.jpg").string();
    // mkstemps replaces the X's in place and creates the file; 4 is the length of the ".jpg"
    // suffix it must leave alone. The descriptor can be closed at once because save_jpeg writes by
    // path.
    const int fd = ::mkstemps(templ.data(), 4);
    if (fd < 0) {
        diag::error("自适应四宫格临时文件创建失败");
        return std::nullopt;
    }
    ::close(fd);
    std::optional<std::string> url;
    const JpegResult saved = save_jpeg(*grid, templ, 92, true);
    if (saved.ok) {
        // upload_fn must be done with the file when it returns, since the file is deleted right
        // after.
        url = upload_fn ? upload_fn(templ) : std::nullopt;
    } else {
        diag::error("自适应四宫格保存失败: " + saved.error);
    }
    fs::remove(templ, ec);
    if (!url) return std::nullopt;
    const std::string u = text::trim(*url);
    if (u.empty() || text::to_lower(u).rfind("file:", 0) == 0) return std::nullopt;
    return *url;
}

}  // namespace quorrel::services
