/*
 * Drives a TWebApplication through HTTP requests to check how its sessions handle downloads,
 * session keys, sign-in, caps on unsigned sessions and clicks from out-of-date pages. Each test
 * builds an application whose session hook gives every new session a TDownloadTestPage that reads
 * from a per-process temporary folder. The fixture creates that folder with one small clip file
 * and removes it afterwards. Requests go either through TPageHarness, which keeps the browser's
 * cookies and the page's render count, or through Send, which builds one raw request so a test can
 * leave out or falsify the key cookie and the client address. A session that cannot be reached is
 * recognised by the time-out page it serves, not by an error status.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/PageHarness.h"
#include "tests/web/DownloadTestPage.h"
#include "web/WebApplication.h"

namespace fs = std::filesystem;

namespace {

class WebApplicationTest : public ::testing::Test {
protected:
    // The folder name carries the process id so that test processes running side by side do not
    // share files. The file written here is the one the page's clip download streams from disk.
    WebApplicationTest() {
        Folder_ = fs::temp_directory_path() / ("telvora-webapp-" + std::to_string(getpid()));
        fs::create_directories(Folder_);
        // The length 10 is needed because the literal holds two NUL bytes. Without it the string
        // would end after "RIFF" and the file would be 4 bytes long.
        std::ofstream(Folder_ / "clip.avi", std::ios::binary) << std::string("RIFF\0\0clip", 10);
    }
    // Removes the folder and everything in it, the clip included, whatever the test's outcome.
    ~WebApplicationTest() override { fs::remove_all(Folder_); }

    // The first hook gets a new session's id and must return the session with a page already
    // active; the second hook does nothing. Options default to an empty TWebOptions, so only the
    // cap test sets limits.
    std::unique_ptr<TWebApplication> MakeApplication(TWebOptions options = {}) {
        return std::make_unique<TWebApplication>(
            TWebHooks{[this](const std::string& id, const THttpRequest&) {
                          auto session = std::make_unique<TWebSession>(id);
                          session->SetActivePage(std::make_unique<TDownloadTestPage>(*session, Folder_.string()));
                          return session;
                      },
                      [](TWebSession&) {}},
            "", options);
    }

    // One request as a browser at that address would send it.
    static THttpResponse Send(TWebApplication& application, const std::string& method, const std::string& path,
                              const std::string& cookie = {}, const std::string& address = "127.0.0.1",
                              const std::string& body = {}) {
        THttpRequest request;
        request.Method = method;
        // Target and Path are the same because no query string is sent.
        request.Target = request.Path = path;
        request.RemoteAddress = address;
        request.Host = "127.0.0.1";
        request.Port = 8080;
        // Leaving the cookie out makes the request look like a browser that lacks the session key.
        if (!cookie.empty()) request.Headers.emplace_back("Cookie", cookie);
        // Only posts get a form body and content type; for GET and HEAD the body argument is
        // ignored.
        if (method == "POST") {
            request.Headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
            request.Body = body;
        }
        return application.Handle(request);
    }

    // Keeps every Set-Cookie header in the order sent, since a sign-in answer sends two and the
    // test checks which comes first.
    static std::vector<std::string> SetCookies(const THttpResponse& response) {
        std::vector<std::string> cookies;
        for (const auto& [name, value] : response.Headers) {
            if (name == "Set-Cookie") cookies.push_back(value);
        }
        return cookies;
    }

    // The application answers an unreachable session with status 200 and the time-out page file
    // instead of an error code, so both must be checked.
    static bool IsTimedOut(const THttpResponse& response) {
        return response.Status == 200 && response.FilePath.ends_with("SessionTimeOut.html");
    }

    // Builds the name=value pair a browser would send back. at throws if the harness has not yet
    // received the key cookie, so call it only after Open.
    static std::string KeyCookie(const TPageHarness& harness) {
        return std::string(TWebApplication::kKeyCookie) + "=" + harness.Cookies().at(TWebApplication::kKeyCookie);
    }

    fs::path Folder_;
};

// btnReport offers a generated report and btnClip a file read from disk; between them, btnCount
// checks that the page keeps answering clicks.
TEST_F(WebApplicationTest, ADownloadComesFromItsOwnAddressAndTheNextClickWorks) {
    auto application = MakeApplication();
    TPageHarness harness(*application);
    harness.Open();
    auto& page = *harness.Active<TDownloadTestPage>();

    harness.Fire("btnReport");
    EXPECT_EQ(harness.LastResponse().Status, 200) << "the post is answered with the page";
    const std::string pageUrl = "/s/" + harness.Session().Id() + "/";
    // The rendered page lists its downloads in a JSON script element, and the search requires the
    // first entry to begin with this page's own address followed by download/.
    const size_t list = harness.Html().find("<script id=\"__DOWNLOADS\" type=\"application/json\">[\"" + pageUrl +
                                            "download/");
    ASSERT_NE(list, std::string::npos);
    const std::string address = harness.Html().substr(list + 51, pageUrl.size() + 9 + 32 + 2).substr(1);
    auto files = harness.Downloads();
    ASSERT_EQ(files.size(), 1u);
    // The offered name keeps its non-ASCII letter and its double quotes.
    EXPECT_EQ(files[0].FileName, "relatório \"mensal\" 1.pdf");
    EXPECT_EQ(files[0].ContentType, "application/pdf");
    EXPECT_EQ(files[0].Content, "%PDF-1.4 report 1");

    // The page answered at once: the very next click counts.
    harness.Fire("btnCount");
    EXPECT_EQ(page.Clicks, 1);
    EXPECT_TRUE(harness.Downloads().empty()) << "a rendering offers a file once";

    // The address was good for one fetch.
    const std::string spent = address.substr(0, address.size() - 1);
    // The key cookie is sent so that the session is found. The 404 then comes from the spent
    // download address itself, not from a missing session.
    EXPECT_EQ(Send(*application, "GET", spent, KeyCookie(harness)).Status, 404);

    // A second download, streamed from disk, with the name in both forms and its type left to the server.
    harness.Fire("btnClip");
    const size_t clipList = harness.Html().find(pageUrl + "download/");
    ASSERT_NE(clipList, std::string::npos);
    // The address is the page address, then "download/" (9 characters), then a 32-character token,
    // as in /s/<id>/download/<token>.
    const std::string clip = harness.Html().substr(clipList, pageUrl.size() + 9 + 32);
    // HEAD reads the headers only; the harness can still fetch the file afterwards.
    const THttpResponse head = Send(*application, "HEAD", clip, KeyCookie(harness));
    // The plain filename replaces the non-ASCII â with "_", while filename* carries the UTF-8
    // bytes percent-encoded: â becomes %C3%A2 and the blank becomes %20.
    EXPECT_EQ(head.Header("Content-Disposition"),
              "attachment; filename=\"c_mera 1.avi\"; filename*=UTF-8''c%C3%A2mera%201.avi");
    // A FilePath set on the response means the body is streamed from the clip file rather than
    // held in the response.
    EXPECT_EQ(head.FilePath, (Folder_ / "clip.avi").string());
    EXPECT_EQ(head.Header("Content-Type"), "");
    // This browser has already shown its key, so a keyless request is not taken for a first visit
    // and gets the time-out page at once, with status 200.
    EXPECT_EQ(Send(*application, "GET", clip).Status, 200) << "without the key it is no session at all";
    EXPECT_TRUE(IsTimedOut(Send(*application, "GET", clip)));
    // Neither the HEAD nor the keyless requests used up the one-time address, since the harness
    // still gets the whole 10-byte clip.
    files = harness.Downloads();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].FileName, "câmera 1.avi");
    EXPECT_EQ(files[0].Content, std::string("RIFF\0\0clip", 10));
    harness.Fire("btnCount");
    EXPECT_EQ(page.Clicks, 2);
}

TEST_F(WebApplicationTest, ASessionAnswersOnlyWithItsKey) {
    auto application = MakeApplication();
    // The root starts a new session and redirects to its page address, with the key in the single
    // cookie.
    const THttpResponse started = Send(*application, "GET", "/");
    ASSERT_EQ(started.Status, 303);
    const std::string pageUrl = started.Header("Location");
    const std::vector<std::string> cookies = SetCookies(started);
    ASSERT_EQ(cookies.size(), 1u);
    const std::string& setCookie = cookies[0];
    // The part before the first ';' is the name=value pair a browser sends back, and its value
    // must be 32 characters long.
    const std::string key = setCookie.substr(0, setCookie.find(';'));
    EXPECT_TRUE(key.starts_with(std::string(TWebApplication::kKeyCookie) + "="));
    EXPECT_EQ(key.size(), std::string(TWebApplication::kKeyCookie).size() + 1 + 32);
    // The cookie is limited to the page's own path and hidden from scripts. With SameSite=Strict
    // it is not sent on a navigation from another site, which is why the first-visit case below
    // exists.
    EXPECT_NE(setCookie.find("; Path=" + pageUrl), std::string::npos);
    EXPECT_NE(setCookie.find("; HttpOnly"), std::string::npos);
    EXPECT_NE(setCookie.find("; SameSite=Strict"), std::string::npos);

    // A first visit without the key (sent here from another site) is asked to load the address again, which
    // shows nothing of the session; a second visit without it finds no session.
    const THttpResponse reload = Send(*application, "GET", pageUrl);
    // The reload answer holds a refresh instruction but none of the page's form, so a keyless
    // visitor sees nothing of the session.
    EXPECT_NE(reload.Body.find("http-equiv=\"refresh\""), std::string::npos);
    EXPECT_EQ(reload.Body.find("SubmitForm"), std::string::npos);
    EXPECT_TRUE(IsTimedOut(Send(*application, "GET", pageUrl)));

    // A well-formed key of the right length that is not this session's.
    const std::string wrong = std::string(TWebApplication::kKeyCookie) + "=" + std::string(32, '0');
    EXPECT_TRUE(IsTimedOut(Send(*application, "GET", pageUrl, wrong)));
    const THttpResponse page = Send(*application, "GET", pageUrl, key);
    EXPECT_NE(page.Body.find("id=\"SubmitForm\""), std::string::npos);

    // A post without the key runs nothing.
    auto& shown = *application->FindSession(pageUrl.substr(3, 32))->Active<TDownloadTestPage>();
    // __TRACK carries the page's current render count, so the post is not rejected as coming from
    // an out-of-date page.
    const std::string click = "__TRACK=" + std::to_string(shown.RenderCount()) + "&__EVENT=btnCount";
    EXPECT_TRUE(IsTimedOut(Send(*application, "POST", pageUrl, {}, "127.0.0.1", click)));
    EXPECT_TRUE(IsTimedOut(Send(*application, "POST", pageUrl, wrong, "127.0.0.1", click)));
    EXPECT_EQ(shown.Clicks, 0);
    // With the key the click runs, and the post is answered with a 303 redirect back to the page.
    EXPECT_EQ(Send(*application, "POST", pageUrl, key, "127.0.0.1", click).Status, 303);
    EXPECT_EQ(shown.Clicks, 1);

    // Once the browser has shown its key, a visit without it is no longer taken for a first one.
    const THttpResponse second = Send(*application, "GET", "/");
    const std::string secondUrl = second.Header("Location");
    // The new session's cookie is cut to the length of the first key's name=value pair; the
    // lengths match because both names are kKeyCookie and both values have 32 characters.
    EXPECT_EQ(Send(*application, "GET", secondUrl, SetCookies(second)[0].substr(0, key.size())).Status, 200);
    // Having just been reached with its key, the second session answers a keyless visit with the
    // time-out page rather than the refresh page.
    EXPECT_TRUE(IsTimedOut(Send(*application, "GET", secondUrl)));
}

TEST_F(WebApplicationTest, SigningInMovesTheSessionToANewAddressAndKey) {
    auto application = MakeApplication();
    TPageHarness harness(*application);
    harness.Open();
    const std::string oldId = harness.Session().Id();
    const std::string oldKey = KeyCookie(harness);
    // A session nobody has signed in to counts as unsigned until btnSignIn runs.
    EXPECT_EQ(application->UnsignedSessionCount(), 1u);

    harness.Fire("btnSignIn");
    const std::string newId = harness.Session().Id();
    // The harness follows the session to its new id, so the ids and the key cookies before and
    // after must differ.
    EXPECT_NE(newId, oldId);
    EXPECT_NE(KeyCookie(harness), oldKey);
    // The old id is removed rather than kept beside the new one, so the total stays at one and the
    // unsigned count drops to zero.
    EXPECT_EQ(application->FindSession(oldId), nullptr);
    EXPECT_EQ(application->SessionCount(), 1u);
    EXPECT_EQ(application->UnsignedSessionCount(), 0u);
    // Whoever knew the old address and key reaches nothing; the user goes on at the new one.
    EXPECT_TRUE(IsTimedOut(Send(*application, "GET", "/s/" + oldId + "/", oldKey)));
    harness.Fire("btnCount");
    EXPECT_EQ(harness.Active<TDownloadTestPage>()->Clicks, 1);

    // The answer of the sign-in dropped the old key's cookie and set the new one for the new address.
    TPageHarness second(*application);
    second.Open();
    auto& page = *second.Active<TDownloadTestPage>();
    const THttpResponse answer =
        Send(*application, "POST", "/s/" + second.Session().Id() + "/", KeyCookie(second), "127.0.0.1",
             "__TRACK=" + std::to_string(page.RenderCount()) + "&__EVENT=btnSignIn");
    const auto cookies = SetCookies(answer);
    // The two cookies come in this order: the first expires the old key at once with Max-Age=0,
    // and the second holds the new key, scoped to the new address given in Location.
    ASSERT_EQ(cookies.size(), 2u);
    EXPECT_NE(cookies[0].find("Max-Age=0"), std::string::npos);
    EXPECT_NE(cookies[1].find("; Path=" + answer.Header("Location")), std::string::npos);
}

TEST_F(WebApplicationTest, SessionsNobodySignedInToAreCappedAndEndSoon) {
    // Each client may hold two unsigned sessions, and five may exist in all.
    auto application = MakeApplication({.MaxUnsignedPerClient = 2, .MaxUnsignedSessions = 5});
    struct TCase {
        const char* Address;
        int Status;
    };
    const TCase cases[] = {
        {"10.0.0.1", 303},
        {"10.0.0.1", 303},
        {"10.0.0.1", 503},  // the client's share is taken
        {"2001:db8:1:2::1", 303},
        {"2001:db8:1:2:aaaa::1", 303},
        {"2001:db8:1:2::2", 503},  // one /64 network is one client
        {"2001:db8:1:3::2", 303},
        {"10.0.0.2", 503},  // all places are taken
    };
    std::vector<std::string> cookies;
    std::vector<std::string> addresses;
    for (const TCase& test : cases) {
        const THttpResponse response = Send(*application, "GET", "/", {}, test.Address);
        EXPECT_EQ(response.Status, test.Status) << test.Address;
        // Cookies and addresses are kept only for started sessions, so index 0 is the first
        // session of 10.0.0.1.
        if (response.Status == 303) {
            cookies.push_back(SetCookies(response)[0].substr(0, SetCookies(response)[0].find(';')));
            addresses.push_back(response.Header("Location"));
        }
    }
    EXPECT_EQ(application->UnsignedSessionCount(), 5u);

    // A session whose user signed in frees its place.
    const std::string id = addresses[0].substr(3, 32);
    auto& page = *application->FindSession(id)->Active<TDownloadTestPage>();
    // The page is loaded with its key, as a browser would do before clicking. The __TRACK below
    // reads the render count after this load.
    Send(*application, "GET", addresses[0], cookies[0]);
    Send(*application, "POST", addresses[0], cookies[0], "10.0.0.1",
         "__TRACK=" + std::to_string(page.RenderCount()) + "&__EVENT=btnSignIn");
    EXPECT_EQ(Send(*application, "GET", "/", {}, "10.0.0.1").Status, 303);

    // The unsigned ones end after their short time-out; the signed-in one keeps the long one.
    application->SetUnsignedTimeout(std::chrono::milliseconds(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    application->SweepExpired();
    // Only the signed-in session is left; the five unsigned ones, the one just started included,
    // are gone.
    EXPECT_EQ(application->SessionCount(), 1u);
    EXPECT_EQ(application->UnsignedSessionCount(), 0u);
    EXPECT_EQ(Send(*application, "GET", "/", {}, "10.0.0.1").Status, 303);
}

TEST_F(WebApplicationTest, AClickOnAnOutOfDatePageRunsNothingAndSaysSo) {
    auto application = MakeApplication();
    TPageHarness harness(*application);
    harness.Open();
    auto& first = *harness.Active<TDownloadTestPage>();
    // The render count of the first showing, read before Reload renders the page again as another
    // tab.
    const std::string olderTab = std::to_string(first.RenderCount());
    harness.Reload();  // another tab of the same session

    // A post carrying the older count is refused: the click handler does not run and the answer
    // shows one alert.
    harness.PostRaw({{"__TRACK", olderTab}, {"__EVENT", "btnCount"}, {"__ARGS", ""}});
    EXPECT_EQ(first.Clicks, 0);
    // A throwaway session supplies the expected alert text.
    EXPECT_EQ(harness.Alerts(), std::vector<std::string>{TWebSession("x").OutOfDateText()});
    // Fire sends the current count, so this click runs and brings no alert.
    harness.Fire("btnCount");
    EXPECT_EQ(first.Clicks, 1);
    EXPECT_TRUE(harness.Alerts().empty());

    // A page that replaced the one a tab shows never takes that tab's post, whatever its own count.
    const std::string replacedTab = std::to_string(first.RenderCount());
    TWebSession& session = harness.Session();
    // Making a new page active replaces the first one, and the reload shows it to the harness.
    session.SetActivePage(std::make_unique<TDownloadTestPage>(session, Folder_.string()));
    harness.Reload();
    auto& second = *harness.Active<TDownloadTestPage>();
    harness.PostRaw({{"__TRACK", replacedTab}, {"__EVENT", "btnCount"}, {"__ARGS", ""}});
    EXPECT_EQ(second.Clicks, 0);
    // Exactly one alert reports the refused post.
    EXPECT_EQ(harness.Alerts().size(), 1u);
}

}  // namespace
