#include "web/Browser.h"

#include <charconv>

namespace {

// The major version right after the marker, or -1 when the marker is absent.
int VersionAfter(std::string_view text, std::string_view marker) {
    const size_t at = text.find(marker);
    if (at == std::string_view::npos) return -1;
    const char* begin = text.data() + at + marker.size();
    int version = -1;
    std::from_chars(begin, text.data() + text.size(), version);
    return version;
}

}  // namespace

bool BrowserCanServePages(std::string_view userAgent) {
    // Without a User-Agent (scripts, some embedded views) nothing says the browser is too old.
    if (userAgent.empty()) return true;
    if (userAgent.find("MSIE ") != std::string_view::npos || userAgent.find("Trident/") != std::string_view::npos) {
        return false;
    }
    if (userAgent.find("Presto/") != std::string_view::npos) return false;
    const int firefox = VersionAfter(userAgent, "Firefox/");
    if (firefox >= 0 && firefox < 60) return false;
    const int chrome = VersionAfter(userAgent, "Chrome/");
    if (chrome >= 0) return chrome >= 60;
    // Safari and WebKit views name their version as "Version/N"; the plug-in's view may not name one.
    const int safari = VersionAfter(userAgent, "Version/");
    if (userAgent.find("Safari/") != std::string_view::npos && safari >= 0 && safari < 10) return false;
    return true;
}
