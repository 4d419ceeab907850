#pragma once
// Neutral stand-ins for the engine's neighbours: every operation does nothing and answers the
// "nothing done / nothing found" value (false, "", none, an empty record or list). The engine
// runs with them until the domain modules are plugged in.
#include "engine/neighbours.h"

namespace quorrel::engine {

// A Neighbours with a stand-in for every member.
Neighbours standin_neighbours();
// Sets a stand-in into every member that is still empty.
void fill_missing_neighbours(Neighbours& n);

// The stand-in recorder factory refuses to create a recorder (the recorder module is missing),
// so a run with the recording switch on logs that the recording could not be set up.
inline constexpr const char* RECORDER_MISSING_TEXT = "录屏模块未接入";

// The chat client over the services layer's DeepSeek client; the factory below creates it.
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

// The real client factory: the DeepSeek chat client; the image processor stays a stand-in until
// the image pipeline offers its own.
class LiveServiceClients : public ServiceClientFactory {
public:
    std::shared_ptr<ChatClient> create_chat_client() override;
    std::shared_ptr<ImageProcessorClient> create_image_processor() override;
};

}  // namespace quorrel::engine
