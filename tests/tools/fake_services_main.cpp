// quorrel_fake_services <folder> [supply image markers]
//
// Serves the stand-in services of a local run (chat, image bed, image translation, workflows) on
// 127.0.0.1 until SIGINT or SIGTERM. Once they listen it writes install_settings.json and
// ca_bundle.pem into <folder> and prints "FAKE_SERVICES_READY <folder>" on its own line;
// scripts/run.sh points the program at those two files.
#include "fakes/demo_services.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: quorrel_fake_services <folder> [supply image markers]\n";
        return 2;
    }
    // The servers' threads inherit the blocked signals, so only sigwait below receives them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    try {
        quorrel::test::DemoServices services;
        const auto files = services.write(argv[1], argc > 2 ? argv[2] : "");
        std::cout << "FAKE_SERVICES_READY " << files.install_settings.parent_path().string() << std::endl;
        int sig = 0;
        sigwait(&stop, &sig);
    } catch (const std::exception& e) {
        std::cerr << "quorrel_fake_services: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
