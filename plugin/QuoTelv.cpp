// The plug-in library's one entry point, called by the surveillance client.
#include <gtk/gtk.h>

#include <cstdint>
#include <exception>

#include "common/Log.h"
#include "plugin/NewOccurrenceFlow.h"
#include "plugin/NewOccurrenceWindow.h"
#include "plugin/Utf16.h"

namespace {

// NewOccurrence's results: the window closed, a listed file is missing, or no window could be shown.
constexpr int32_t kWindowClosed = 0;
constexpr int32_t kFileMissing = 1;
constexpr int32_t kNoWindow = 2;

}  // namespace

// Declared extern "C" with default visibility so that the symbol keeps the plain name
// NewOccurrence, which the caller looks up with dlsym and casts to a pointer of exactly this
// signature.
extern "C" __attribute__((visibility("default"))) int32_t NewOccurrence(const char16_t* Server,
                                                                        int32_t HttpPort, int32_t FtpPort,
                                                                        const char16_t* Files,
                                                                        const char16_t* Cameras,
                                                                        double DateTime, int32_t Language) {
    // No exception may leave through the C interface: anything thrown below is logged by one of
    // the two handlers, and the call then ends with kNoWindow.
    try {
        // The listed files are read before GTK is touched, so a missing file is reported as
        // kFileMissing even when no display is available.
        const auto files = ReadOccurrenceFiles(SplitList(Utf16ToUtf8(Files)));
        if (!files)
            return kFileMissing;
        // gtk_init_check returns false instead of ending the process when no display can be
        // opened.
        if (!gtk_init_check(nullptr, nullptr)) {
            Log(TLogLevel::Error, "plugin", "cannot open the window: no display");
            return kNoWindow;
        }
        TF_NewOccurrence window({.Server = Utf16ToUtf8(Server),
                                 .HttpPort = HttpPort,
                                 .FtpPort = FtpPort,
                                 .Files = *files,
                                 .Cameras = SplitList(Utf16ToUtf8(Cameras)),
                                 .DateTime = DateTime,
                                 .Language = Language},
                                TPluginTestHook::FromEnvironment());
        // Blocks until the window closes; the window object is destroyed on leaving this block,
        // before the result is returned.
        window.ShowModal();
        return kWindowClosed;
    } catch (const std::exception& error) {
        Log(TLogLevel::Error, "plugin", std::string("NewOccurrence: ") + error.what());
    } catch (...) {
        Log(TLogLevel::Error, "plugin", "NewOccurrence: unknown error");
    }
    return kNoWindow;
}
