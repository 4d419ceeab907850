#pragma once
// The service clients of a real run: the DeepSeek chat client and the image processor with its
// cache folder and image bed. The program's engine factory installs LiveServiceClients; tests
// supply their own clients.
#include "engine/neighbours.h"

#include <memory>
#include <string>

namespace quorrel::services {
class ImageProcessor;
}

namespace quorrel::engine {

class DeepSeekChatClient : public ChatClient {
public:
    DeepSeekChatClient();
    ~DeepSeekChatClient() override;
    std::optional<std::string> optimize_title(const std::string& title,
                                              const std::optional<std::string>& prompt_template) override;
    std::string last_error() const override;
    services::DeepSeekAPI* api() override;

private:
    std::unique_ptr<services::DeepSeekAPI> api_;
};

class LiveImageProcessor : public ImageProcessorClient {
public:
    // Creates the cache folder and the image bed from the installation's image-bed settings.
    // Incomplete object-storage settings throw std::invalid_argument with the reason (the run's
    // component start fails with it).
    explicit LiveImageProcessor(const std::string& cache_dir = "image_cache");
    ~LiveImageProcessor() override;
    services::ImageProcessor* processor() override;

private:
    std::unique_ptr<services::ImageProcessor> processor_;
};

class LiveServiceClients : public ServiceClientFactory {
public:
    std::shared_ptr<ChatClient> create_chat_client() override;
    std::shared_ptr<ImageProcessorClient> create_image_processor() override;
};

}  // namespace quorrel::engine
