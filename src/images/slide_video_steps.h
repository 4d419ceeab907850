#pragma once
// The slide video of the edit page: a 12-second video of the listing's final main images is
// built in the product's image folder (main_slide.mp4), uploaded to the image bed, and put in the
// page's video area by later steps; a product that already has a video can be left alone.
// Nothing here fails a product: a missing ffmpeg, a failed download or upload only makes the
// later video steps skip themselves.
#include "engine/automation_engine.h"
#include "services/image_bed.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorrel::images {

class ImageModule;
using engine::AutomationEngine;

// The music-less warning when ffmpeg is missing (first line of the log entry).
extern const char* const kFfmpegMissingText;

// replace or skip_if_exists for a setting text.
std::string normalize_main_slide_video_mode(const std::string& raw);

class SlideVideo {
public:
    SlideVideo(AutomationEngine& engine, ImageModule& module) : engine_(engine), module_(module) {}

    // Replaceable services (tests): the ffmpeg finder, the video builder and the image bed.
    std::function<std::optional<std::filesystem::path>()> find_ffmpeg;
    std::function<bool(const std::vector<std::string>& images, const std::filesystem::path& out,
                       const std::string& bgm_mode, const std::optional<std::string>& custom_mp3)>
        build;
    // Uploads the video file; default: upload_image of a new image-bed client.
    std::function<std::optional<Json>(const std::string& path)> upload_video;
    // Whether the page's video area holds a video (default: the page probe).
    std::function<bool()> existing_video_probe;
    // One probe whether an "upload finished" locator matches (default: element_exists, 2 s).
    std::function<bool(const std::string& xpath)> upload_done_probe;

    std::string _resolve_main_slide_video_mode();
    bool _should_skip_main_slide_video_due_to_existing();
    bool _main_slide_product_video_exists_on_page();
    std::pair<std::string, std::string> _get_image_video_bgm_settings();
    void _maybe_generate_main_slide_video(const std::vector<std::string>& image_paths);
    bool _generate_main_slide_video_from_uploaded_urls();
    bool _try_upload_main_slide_video_cos_after_mp4();
    bool _main_slide_video_upload_to_cos();
    void _mark_main_slide_video_cos_failed(const std::string& reason);
    bool _dismiss_main_slide_video_url_modal(bool force = false);
    bool _main_slide_video_delete_if_exists();
    bool _main_slide_video_upload_file(const std::string& locator, double wait);
    bool _main_slide_video_wait_upload_done(double max_seconds = 120, const std::vector<std::string>& extra = {});

private:
    void log(const std::string& line, engine::LogLevel level = engine::LogLevel::Info) { engine_.log(line, level); }
    std::optional<std::filesystem::path> video_file();
    std::optional<std::filesystem::path> output_dir();

    AutomationEngine& engine_;
    ImageModule& module_;
};

}  // namespace quorrel::images
