// The Telvora server: runs in the foreground until SIGTERM or SIGINT, then stops in order.
#include <algorithm>
#include <csignal>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include <filesystem>

#include "Pages.h"
#include "core/Config.h"
#include "web/HttpServer.h"
#include "core/MainPage.h"
#include "core/ServerController.h"
#include "helpdesk/DeadlineMonitors.h"
#include "web/WebApplication.h"

namespace {

void PrintUsage() {
    std::cout << "usage: telvora [--config PATH] [--files PATH]\n"
                 "  --config PATH   the settings file written by telvora-config (default "
              << std::string(kDefaultSettingsPath) << ")\n"
                 "  --files PATH    the folder of the e-mail pictures and the company logo (default Files\n"
                 "                  beside the program)\n";
}

// Reads the /proc/self/exe link to find the program's folder; if that fails, it falls back to
// "./". The result always ends in "/", so "static/" can be appended directly.
std::string ProgramFolder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("./") : program.parent_path().string() + "/";
}

// Only prints: a listed problem goes to standard error in the table's order, and start-up carries
// on.
void ReportProblems(const TIWServerController& controller) {
    struct TText {
        TStartupProblem Problem;
        const char* Text;
    };
    static constexpr TText kTexts[] = {
        {spNoConnectionString, "no database connection string in the settings file"},
        {spNotConfigured, "the settings file is missing or incomplete: run telvora-config"},
        {spDatabaseUnavailable, "the database cannot be reached; retrying every 5 seconds"},
        {spFtpPortInUse, "the FTP port is taken by another process"},
        {spHttpPortInvalid, "HTTPPort is not a port from 1 to 65535; the start-up page is served on port 80"},
        {spFtpPortInvalid, "FTPPort is not a port from 1 to 65535"},
        {spSmtpPortInvalid, "SMTPPort is not a port from 1 to 65535"},
    };
    for (const TText& text : kTexts) {
        if (controller.HasProblem(text.Problem)) std::cerr << "telvora: start-up problem: " << text.Text << "\n";
    }
}

}  // namespace

// The controller, application and server are locals of one try block. Whether the block ends by a
// signal, a failed Start or an exception, they are destroyed in reverse order: server first,
// controller last.
int main(int argc, char** argv) {
    TServerControllerOptions options;
    options.SettingsFile = std::string(kDefaultSettingsPath);
    options.BackgroundWork = StartDeadlineMonitors;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // An option given as the last argument has no value and falls through to "unknown
        // argument": "telvora --config" exits with 2.
        if (argument == "--config" && i + 1 < argc) {
            options.SettingsFile = argv[++i];
        } else if (argument == "--files" && i + 1 < argc) {
            options.FilesFolder = argv[++i];
            // A trailing slash is added so that file names can be appended directly. An empty
            // value stays empty.
            if (!options.FilesFolder.empty() && options.FilesFolder.back() != '/') options.FilesFolder += '/';
        } else if (argument == "--help" || argument == "-h") {
            PrintUsage();
            return 0;
        } else {
            std::cerr << "telvora: unknown argument " << argument << "\n";
            PrintUsage();
            return 2;
        }
    }

    // The signals are waited for on this thread; every other thread inherits the blocked mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // This must come before the controller is built: a thread started earlier could take SIGTERM
    // with its default action and end the process without the orderly stop.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A write to a closed socket then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // A file growing past the file-size limit fails its write (EFBIG), which the writer reports, instead of
    // killing the server.
    std::signal(SIGXFSZ, SIG_IGN);

    try {
        TIWServerController controller(options);
        // Start-up problems are flags read from the controller, not exceptions, so the server
        // keeps going after reporting them.
        ReportProblems(controller);

        RegisterAllPages();

        TWebHooks hooks;
        // The hooks hold the controller by reference. This is valid because the controller is
        // built before the application and server and destroyed after them.
        hooks.NewSession = [&controller](const std::string& id, const THttpRequest& request) {
            return controller.NewSession(id, request);
        };
        hooks.Exception = [&controller](TWebSession& session) { controller.HandleException(session); };
        TWebOptions web;
        // Room for the five files of the send-files page, each up to the limit, and the form around them.
        web.UploadBodyLimit = std::max(web.UploadBodyLimit, 5 * controller.MaxUploadBytes() + 1024 * 1024);
        TWebApplication application(hooks, ProgramFolder() + "static/", web);

        THttpServer::TOptions http;
        // The cast keeps only the low 16 bits, so the controller's port is expected to be already
        // in range.
        http.Port = static_cast<uint16_t>(controller.HttpPort());
        http.StaticFolder = ProgramFolder() + "static/";
        // The outer server must accept at least what the application allows, or large uploads
        // would be cut off before they reach it.
        http.BodyLimit = std::max(http.BodyLimit, web.UploadBodyLimit);
        http.Router = [&application](const THttpRequest& head) { return application.Route(head); };
        // Files under the occurrence folder are served for download only when that path is set.
        if (!controller.OccurrencePath().empty()) http.DownloadFolders.push_back(controller.OccurrencePath());
        THttpServer server(http, [&application](const THttpRequest& request) { return application.Handle(request); });
        try {
            server.Start();
        } catch (const THttpError& e) {
            std::cerr << "telvora: cannot serve HTTP on port " << controller.HttpPort() << ": " << e.what() << "\n";
            // Returning here still runs the destructors of the application and the controller.
            return 1;
        }
        std::cerr << "telvora: settings " << options.SettingsFile << ", HTTP port " << server.LocalPort()
                  << ", FTP port " << controller.FtpPort() << (controller.FtpRunning() ? " (listening)" : "")
                  << "\n";
        int received = 0;
        // Blocks until SIGTERM or SIGINT. Both are blocked in every thread, so they wait here
        // instead of being delivered.
        sigwait(&signals, &received);
        std::cerr << "telvora: " << strsignal(received) << ", stopping\n";
    } catch (const std::exception& e) {
        std::cerr << "telvora: unexpected error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
