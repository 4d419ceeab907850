#include "engine/live_clients.h"

#include "foundation/diag_log.h"
#include "services/api_helper.h"
#include "services/image_processor.h"

#include <stdexcept>

namespace quorrel::engine {

DeepSeekChatClient::DeepSeekChatClient() : api_(std::make_unique<services::DeepSeekAPI>()) {}
DeepSeekChatClient::~DeepSeekChatClient() = default;

std::optional<std::string> DeepSeekChatClient::optimize_title(const std::string& title,
                                                              const std::optional<std::string>& prompt_template) {
    return api_->optimize_title(title, "en", prompt_template);
}

std::string DeepSeekChatClient::last_error() const { return api_->last_error; }

services::DeepSeekAPI* DeepSeekChatClient::api() { return api_.get(); }

LiveImageProcessor::LiveImageProcessor(const std::string& cache_dir) {
    try {
        processor_ = std::make_unique<services::ImageProcessor>(cache_dir);
    } catch (const std::invalid_argument& e) {
        // Incomplete object-storage settings: the run goes on and every upload is refused with
        // a clear reason; the steps that need no upload still work.
        diag::warning(std::string("图床未配置完整，图片上传将失败: ") + e.what());
        processor_ = std::make_unique<services::ImageProcessor>(cache_dir, Json{{"provider", "none"}, {"upload_url", ""}});
    }
}
LiveImageProcessor::~LiveImageProcessor() = default;

services::ImageProcessor* LiveImageProcessor::processor() { return processor_.get(); }

std::shared_ptr<ChatClient> LiveServiceClients::create_chat_client() { return std::make_shared<DeepSeekChatClient>(); }

std::shared_ptr<ImageProcessorClient> LiveServiceClients::create_image_processor() {
    return std::make_shared<LiveImageProcessor>();
}

}  // namespace quorrel::engine
