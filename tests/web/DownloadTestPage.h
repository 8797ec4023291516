#pragma once

#include <string>

#include "web/Page.h"
#include "web/WebSession.h"

// A page that offers files (bytes in memory or a file on disk) and counts clicks, to show that a download
// leaves the page usable; it can also stand for a log-in.
class TDownloadTestPage : public TPage {
public:
    // The disk file is offered from the folder given.
    TDownloadTestPage(TWebSession& session, std::string folder)
        : TPage(session),
          lblClicks(Add<TLabel>("lblClicks")),
          btnCount(Add<TButton>("btnCount")),
          btnReport(Add<TButton>("btnReport")),
          btnClip(Add<TButton>("btnClip")),
          btnSignIn(Add<TButton>("btnSignIn")),
          Folder_(std::move(folder)) {
        Body = {&lblClicks, &btnCount, &btnReport, &btnClip, &btnSignIn};
        lblClicks.Caption = "0";
        btnCount.Caption = "Count";
        btnReport.Caption = "Report";
        btnClip.Caption = "Clip";
        btnSignIn.Caption = "Sign in";
        btnCount.OnClick = [this] { lblClicks.Caption = std::to_string(++Clicks); };
        btnReport.OnClick = [this] {
            Session().SendDownload({"relatório \"mensal\" " + std::to_string(++Reports) + ".pdf", "application/pdf",
                                    "%PDF-1.4 report " + std::to_string(Reports), {}});
        };
        btnClip.OnClick = [this] { Session().SendDownload({"câmera 1.avi", {}, {}, Folder_ + "/clip.avi"}); };
        btnSignIn.OnClick = [this] { Session().SignedIn(); };
    }

    TLabel& lblClicks;
    TButton& btnCount;
    TButton& btnReport;
    TButton& btnClip;
    TButton& btnSignIn;
    int Clicks = 0;
    int Reports = 0;

private:
    std::string Folder_;
};
