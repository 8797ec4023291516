/*
 * Fetches the files a rendered page offers for download. Downloads reads the addresses from the
 * page's JSON download list, requests each one through the harness's Send, and accepts only a 200
 * answer whose Content-Disposition is an attachment. It names each file from that header and takes
 * the content from the response body or, when the response points at a file on disk, from that
 * file.
 */
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/PageHarness.h"

namespace {

// The addresses of the page's download list, a JSON list of strings like the alerts.
std::vector<std::string> DownloadAddressesOf(const std::string& html) {
    const std::string marker = "<script id=\"__DOWNLOADS\" type=\"application/json\">";
    const size_t start = html.find(marker);
    if (start == std::string::npos) return {};
    const size_t end = html.find("</script>", start);
    // The list is rewrapped in the alert list's script tag so that AlertsOf, which parses the same
    // JSON list of strings, can read it.
    return AlertsOf("<script id=\"__ALERTS\" type=\"application/json\">" +
                    html.substr(start + marker.size(), end - start - marker.size()) + "</script>");
}

// The name a browser saves the file under: filename* (UTF-8, percent-encoded) when given, else filename.
std::string SavedName(const std::string& disposition) {
    const std::string extended = HeaderParameter(disposition, "filename*");
    // The extended form is a charset, two quotes and the encoded name; the seven characters of
    // "UTF-8''" are skipped, so filename*=UTF-8''r%C3%A9sum%C3%A9.pdf yields "résumé.pdf".
    if (extended.starts_with("UTF-8''")) {
        bool ok = false;
        std::string name = PercentDecode(std::string_view(extended).substr(7), false, ok);
        // When decoding fails, the plain filename parameter is used instead.
        if (ok) return name;
    }
    return HeaderParameter(disposition, "filename");
}

}  // namespace

std::vector<TPageHarness::TDownloadedFile> TPageHarness::Downloads() {
    std::vector<TDownloadedFile> files;
    for (const std::string& address : DownloadAddressesOf(Html_)) {
        const THttpResponse response = Send("GET", address, {});
        const std::string disposition = response.Header("Content-Disposition");
        if (response.Status != 200 || !disposition.starts_with("attachment"))
            throw std::runtime_error("no file at " + address + " (status " + std::to_string(response.Status) + ")");
        TDownloadedFile file{SavedName(disposition), response.Header("Content-Type"), response.Body};
        // A file streamed from disk is read from its path, and its bytes replace whatever the body
        // held.
        if (!response.FilePath.empty()) {
            std::ifstream in(response.FilePath, std::ios::binary);
            if (!in) throw std::runtime_error("the file of " + address + " cannot be read: " + response.FilePath);
            std::ostringstream content;
            content << in.rdbuf();
            file.Content = content.str();
        }
        files.push_back(std::move(file));
    }
    return files;
}
