#pragma once
// The detail page's picture sizes: a filter that drops banner strips and tiny images, and the
// adaptive 2 x 2 grid that joins four detail images into one picture of at most 1920 px a side
// (rows of equal height filling the whole width, a 2 px gap between the rows only).
#include "services/media_log.h"

#include <QColor>
#include <QImage>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace quorrel::services {

inline constexpr int SMT_GRID_MAX_SIZE = 1920;
inline constexpr int SMT_GRID_GAP = 2;
inline constexpr int _MIN_DETAIL_HEIGHT = 100;
inline constexpr int _BANNER_MAX_HEIGHT = 180;
inline constexpr double _BANNER_MIN_ASPECT = 4.0;
inline constexpr int _MIN_MAX_SIDE = 120;

// Image URL exactly as found in the HTML -> its downloaded file.
using UrlLocalMap = std::map<std::string, std::string>;

bool is_tiny_detail_banner(int width, int height);

// The URLs that survive the size filter, in order. URLs without a downloaded file, and files
// whose size cannot be read, are kept.
std::vector<std::string> filter_urls_by_image_dimensions(const std::vector<std::string>& urls,
                                                         const UrlLocalMap& url_to_local,
                                                         const MediaLogFn& log_fn = {});

// (left width, right width, row height) of a row of two images over the total width.
std::tuple<int, int, int> _pair_row_layout(int a, int b, int c, int d, int total_width);

// Cell geometry of a grid, for callers and tests that want the numbers without the pixels.
struct GridGeometry {
    int width = 0;
    int height = 0;
    int row1_left = 0, row1_right = 0, row1_height = 0;
    int row2_left = 0, row2_right = 0, row2_height = 0;
};
// sizes: (width, height) of the four images in order.
GridGeometry adaptive_grid_geometry(const std::vector<std::pair<int, int>>& sizes, int max_size = SMT_GRID_MAX_SIZE,
                                    int gap = SMT_GRID_GAP);

QImage _resize_rgb(const QImage& image, int width, int height);

// The grid of the first four paths (all four must be existing files), RGB; none otherwise or
// when an image cannot be opened.
std::optional<QImage> compose_adaptive_grid_4(const std::vector<std::string>& local_paths,
                                              int max_size = SMT_GRID_MAX_SIZE, int gap = SMT_GRID_GAP,
                                              QColor bg = Qt::white);

// Composes, writes a temporary JPEG (quality 92, optimised), uploads it through upload_fn and
// deletes it. The public URL, or none (no grid, an empty answer or a file: URL).
std::optional<std::string> create_smt_detail_grid_and_upload(
    const std::vector<std::string>& local_paths,
    const std::function<std::optional<std::string>(const std::string&)>& upload_fn,
    int max_size = SMT_GRID_MAX_SIZE, const MediaLogFn& log_fn = {});

}  // namespace quorrel::services
