#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "web/DataGrid.h"
#include "web/HttpMessage.h"
#include "web/Page.h"
#include "web/WebApplication.h"
#include "web/WebSession.h"

// Drives the pages of a web application as a browser would, without a browser or a socket: requests go
// straight to the application, posts carry what the rendered form holds (read from the last HTML the
// application sent) with the values a test typed, redirects are followed, cookies kept and the alerts of
// each rendering collected. Like a browser it can only fill in fields and click elements the page shows
// enabled; anything else throws, and a test that means to try it crafts the post with PostRaw.
class TPageHarness {
public:
    explicit TPageHarness(TWebApplication& application) : Application_(application) {}

    // A new session, as a browser opening the server's address (with a query, or posting a form).
    void Open(const std::string& query = {});
    void OpenPosting(const std::vector<std::pair<std::string, std::string>>& fields);

    // Renders the active page again, as a reload would.
    const std::string& Reload();
    const std::string& Html() const { return Html_; }
    const std::vector<std::string>& Alerts() const { return Alerts_; }
    const THttpResponse& LastResponse() const { return Last_; }

    TWebSession& Session() const;
    TPage* Page() const;
    template <class T>
    T* Active() const {
        return dynamic_cast<T*>(Page());
    }
    template <class T>
    T& Control(std::string_view name) const {
        T* control = Page() ? Page()->Find<T>(name) : nullptr;
        if (!control) throw std::runtime_error("no control " + std::string(name) + " of that kind on the page");
        return *control;
    }

    // A value the test types into a field for the next post (replaces what the form holds). For a list or a
    // check box or radio button: the value of the option or box to choose; repeated for several choices
    // (each Type adds one), "" to choose none.
    void Type(const std::string& name, const std::string& value);
    // A file chosen in a file input for the next post.
    struct TChosenFile {
        std::string FileName;
        std::string ContentType;
        std::string Content;
    };
    void Attach(const std::string& name, TChosenFile file);
    // Posts the form with an event, as a click on the element that carries it would; the page is rendered
    // again after.
    void Fire(const std::string& control, const std::string& args = {});
    // Posts fields exactly as given (a crafted post), then renders.
    void PostRaw(const std::vector<std::pair<std::string, std::string>>& fields);

    // The browser the harness claims to be.
    std::string UserAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0 Safari/537.36";

    // A file as the browser saved it.
    struct TDownloadedFile {
        std::string FileName;  // from Content-Disposition, filename* before filename
        std::string ContentType;
        std::string Content;
    };
    // The files the last rendering offered, fetched from their addresses as the page script does; a file
    // streamed from disk is read from there. Throws when an offered address does not answer with a file.
    std::vector<TDownloadedFile> Downloads();

    const std::map<std::string, std::string>& Cookies() const { return Cookies_; }
    void SetCookie(const std::string& name, const std::string& value) { Cookies_[name] = value; }

private:
    THttpResponse Send(const std::string& method, const std::string& target, const std::string& body,
                       const std::string& contentType = "application/x-www-form-urlencoded");
    void Follow(THttpResponse response);

    TWebApplication& Application_;
    std::string SessionUrl_;
    std::string Html_;
    std::vector<std::string> Alerts_;
    THttpResponse Last_;
    std::vector<std::pair<std::string, std::string>> Typed_;
    std::vector<std::pair<std::string, TChosenFile>> Attached_;
    std::map<std::string, std::string> Cookies_;
};

// The strings of the page's alert list.
std::vector<std::string> AlertsOf(const std::string& html);

// Whether the caption in the cell above the control's cell is red, as a form marks a field to fill in.
bool CaptionIsRed(const TGrid& grid, const TControl& control);
// A grid cell as the page would write it: a number without its decimals, a text as it is; empty otherwise.
std::string GridCellText(const TGridRow& row, int column);
