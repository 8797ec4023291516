// Serves the download test page for the browser tests: "download-page-server FOLDER" writes clip.avi into
// FOLDER, listens on a free loopback port, prints "port N" and runs until SIGTERM or SIGINT.
#include <csignal>
#include <fstream>
#include <iostream>

#include <pthread.h>

#include "tests/web/DownloadTestPage.h"
#include "web/HttpServer.h"
#include "web/WebApplication.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: download-page-server FOLDER\n";
        return 2;
    }
    const std::string folder = argv[1];
    std::ofstream(folder + "/clip.avi", std::ios::binary) << std::string("RIFF\0\0clip", 10);

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    TWebHooks hooks;
    hooks.NewSession = [&folder](const std::string& id, const THttpRequest&) {
        auto session = std::make_unique<TWebSession>(id);
        session->SetActivePage(std::make_unique<TDownloadTestPage>(*session, folder));
        return session;
    };
    hooks.Exception = [](TWebSession&) {};
    TWebApplication application(hooks, TELVORA_STATIC_FOLDER);
    THttpServer::TOptions options;
    options.BindAddress = "127.0.0.1";
    options.Port = 0;
    options.WorkerThreads = 4;
    options.StaticFolder = TELVORA_STATIC_FOLDER;
    options.DownloadFolders = {folder};
    THttpServer server(options, [&application](const THttpRequest& request) { return application.Handle(request); });
    server.Start();
    std::cout << "port " << server.LocalPort() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}
