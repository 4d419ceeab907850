/*
 * Connects the engine's client interfaces to the concrete DeepSeek and image services. The factory
 * hands out shared clients, and each client owns one service object and either forwards calls to
 * it or lends it out as a raw pointer.
 */
#include "engine/live_clients.h"

#include "services/api_helper.h"
#include "services/image_processor.h"

namespace quorrel::engine {

DeepSeekChatClient::DeepSeekChatClient() : api_(std::make_unique<services::DeepSeekAPI>()) {}
// Defaulted here, where the included service headers make the owned type complete, as unique_ptr
// needs for deletion.
DeepSeekChatClient::~DeepSeekChatClient() = default;

std::optional<std::string> DeepSeekChatClient::optimize_title(const std::string& title,
                                                              const std::optional<std::string>& prompt_template) {
    return api_->optimize_title(title, "en", prompt_template);
}

std::string DeepSeekChatClient::last_error() const { return api_->last_error; }

// The pointer stays owned by this client and must not outlive it.
services::DeepSeekAPI* DeepSeekChatClient::api() { return api_.get(); }

// Incomplete object-storage settings make the image bed's constructor throw; that ends the
// run's component start with the reason.
LiveImageProcessor::LiveImageProcessor(const std::string& cache_dir)
    : processor_(std::make_unique<services::ImageProcessor>(cache_dir)) {}
LiveImageProcessor::~LiveImageProcessor() = default;

services::ImageProcessor* LiveImageProcessor::processor() { return processor_.get(); }

std::shared_ptr<ChatClient> LiveServiceClients::create_chat_client() { return std::make_shared<DeepSeekChatClient>(); }

std::shared_ptr<ImageProcessorClient> LiveServiceClients::create_image_processor() {
    return std::make_shared<LiveImageProcessor>();
}

}  // namespace quorrel::engine
