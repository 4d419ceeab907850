#pragma once
// The stand-in services of a local run: the fake chat endpoint, image bed, image-translation
// service and workflow service on 127.0.0.1, each over HTTPS with a CA made for the run. write()
// leaves the installation settings file that points the program at them and a certificate
// bundle that trusts them (the system's bundle first, when there is one), so a program started
// with QUORREL_INSTALL_SETTINGS and CURL_CA_BUNDLE/SSL_CERT_FILE naming those files talks to
// the stand-ins exactly as it talks to the real services.
#include "fakes/fake_chat_endpoint.h"
#include "fakes/fake_image_bed.h"
#include "fakes/fake_translate_service.h"
#include "fakes/fake_workflow_service.h"
#include "foundation/json_util.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quorrel::test {

class DemoServices {
public:
    // The title the chat endpoint gives when a prompt asks for 60 to 80 characters (the
    // program's own title prompt) or states no length.
    static constexpr const char* kTitle = "Kitchen Storage Organizer Durable Multi-Purpose Home Rack for Countertop";

    // What the chat endpoint answers to a prompt, as a model following it would: the product
    // specification prompt gets the JSON object it asks for (English features, the listed
    // attributes under English names, the package and the notes of its template); a title
    // prompt a title within the length it states (kTitle, lengthened or shortened by whole
    // words); the SKU name and SKU code prompts one line per numbered input line within their
    // length; the polishing prompt English text with the original's paragraphs.
    static std::string answer(const std::string& prompt);

    // Starts the four servers. The chat endpoint answers each prompt with answer(prompt);
    // the translation service hands every picture back as its own translation; the workflows
    // give back the first picture address they were sent.
    DemoServices();

    // The installation settings records that name the stand-ins (the installation settings
    // file's shape); supply_markers becomes SUPPLY_IMAGE_MARKERS when not empty.
    Json install_settings(const std::string& supply_markers = "") const;
    // The CA files of the four servers.
    std::vector<std::filesystem::path> ca_files() const;

    struct Files {
        std::filesystem::path install_settings;
        std::filesystem::path ca_bundle;
    };
    // Writes install_settings.json (owner-only) and ca_bundle.pem into dir, each through a
    // temporary file and a rename.
    Files write(const std::filesystem::path& dir, const std::string& supply_markers = "") const;

    FakeImageBed& bed() { return bed_; }
    FakeChatEndpoint& chat() { return chat_; }
    FakeTranslateService& translate() { return translate_; }
    FakeWorkflowService& workflows() { return workflows_; }

private:
    FakeChatEndpoint chat_;
    FakeImageBed bed_;
    FakeTranslateService translate_;
    FakeWorkflowService workflows_;
};

}  // namespace quorrel::test
