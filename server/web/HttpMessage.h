#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Utils.h"

// One request as the handlers see it, complete with its body.
struct THttpRequest {
    std::string Method;                                        // "GET", "POST", ...
    std::string Target;                                        // as received, e.g. "/s/0123.../?a=1"
    std::string Path;                                          // percent-decoded path, without the query
    std::string Query;                                         // raw query, without "?"
    std::vector<std::pair<std::string, std::string>> Headers;  // in the order received
    std::string Body;  // a body small enough to be kept in memory
    // A larger body is in this file instead (owner-only, in UploadFolder), which the server removes when the
    // request has been answered; "" when the body is in Body.
    std::string BodyFile;
    // The server's own folder for the files of a request: parsing a form writes its uploaded files here. The
    // system's temporary folder when empty.
    std::string UploadFolder;
    std::string RemoteAddress;  // an IPv4 client shows as IPv4 even on an IPv6 socket
    // The Host header without its port (an IPv6 literal keeps its brackets), or the local address.
    std::string Host;
    uint16_t Port = 0;    // port of the Host header, else the local port
    bool Secure = false;  // plain HTTP only, so always false

    // The first header of that name, compared ignoring case; "" when absent.
    std::string Header(std::string_view name) const;
    // A cookie of the Cookie headers by its exact name, percent-decoded; "" when absent.
    std::string Cookie(std::string_view name) const;
};

struct THttpResponse {
    int Status = 200;
    // Content-Type, Location, Set-Cookie (one entry per cookie), Content-Disposition... The server frames
    // the message itself: Content-Length, Transfer-Encoding and Connection given here are ignored.
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
    // When set, this file is streamed from disk instead of Body, with its size as Content-Length.
    std::string FilePath;
    // What FilePath is: a file named by the URL must lie in the server's static folder, a download the
    // handler took from its own records in one of the server's download folders (never cached).
    enum class TFileScope { StaticFolder, Download };
    TFileScope FileScope = TFileScope::StaticFolder;

    static THttpResponse Redirect(std::string location, int status = 303);
    static THttpResponse Html(std::string body, int status = 200);

    // The first header of that name, compared ignoring case; "" when absent.
    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;

    // Adds a Set-Cookie header: the value percent-encoded, Max-Age and Expires (a max age of zero or less
    // deletes the cookie), the path, SameSite=Lax. Throws std::invalid_argument for a name that is not a
    // token or a path with ";" or control characters, since either would corrupt the header.
    void SetCookie(std::string_view name, std::string_view value, std::chrono::seconds maxAge,
                   std::string_view path = "/");
};

// How the server reads a request once its head has arrived. Requests with the same non-empty key are
// handled one at a time, in order of arrival, and hold at most one worker thread between them; the others
// wait in their key's queue. A body larger than BodyLimit is refused with 413 before it is read.
struct TRequestRoute {
    std::string Key;
    uint64_t BodyLimit = 64 * 1024;
};

// A file of the server's own: created empty, readable and writable by its owner only, under a unique name,
// and removed when this object goes.
class TTemporaryFile {
public:
    // Throws std::system_error when the file cannot be created.
    explicit TTemporaryFile(const std::string& folder);
    ~TTemporaryFile();
    TTemporaryFile(const TTemporaryFile&) = delete;
    TTemporaryFile& operator=(const TTemporaryFile&) = delete;

    const std::string& Path() const { return Path_; }
    // The descriptor the file was created with, open for writing; the caller closes it. -1 once taken.
    int TakeDescriptor();

private:
    std::string Path_;
    int Descriptor_ = -1;
};

// A file posted in a multipart form. Its bytes stay on disk, never whole in memory: Path names a file of the
// upload folder that is removed when the last copy of this object is gone. Keep a copy for as long as the
// file is needed, or copy the file elsewhere.
struct TUploadedFile {
    std::string FileName;  // the base name the browser sent, without any folder
    std::string ContentType;
    uint64_t Size = 0;
    std::shared_ptr<const TTemporaryFile> Stored;

    const std::string& Path() const { return Stored->Path(); }
    // The whole content; for small files only (a logo, a test).
    std::string ReadContent() const;
};

// The parameters of a request: the query of a GET (or any method but POST), or the form of a POST
// (application/x-www-form-urlencoded or multipart/form-data). Names may repeat (multiple-choice lists);
// values are UTF-8 as browsers send them.
class TFormData {
public:
    // Never throws on bad input: bad %-escapes or a broken multipart body give what could be read, and
    // Valid() false.
    static TFormData FromRequest(const THttpRequest& request);
    // A query string or an application/x-www-form-urlencoded body.
    static TFormData FromUrlEncoded(std::string_view text);
    // A multipart/form-data body, with the Content-Type header that names its boundary; files go to
    // uploadFolder (the system's temporary folder when empty).
    static TFormData FromMultipart(std::string_view contentType, std::string_view body,
                                   const std::string& uploadFolder = {});
    // The same for a body in a file. Text fields beyond a total of kTextLimit bytes are dropped, and the
    // form is then not valid.
    static TFormData FromMultipartFile(std::string_view contentType, const std::string& bodyFile,
                                       const std::string& uploadFolder = {});
    static constexpr size_t kTextLimit = 4 * 1024 * 1024;

    // Text fields only; files are reached through File.
    bool Has(std::string_view name) const;
    // The first value, or "".
    std::string Value(std::string_view name) const;
    // Every value under that name, in order.
    std::vector<std::string> Values(std::string_view name) const;
    // The first file posted under that name; nullptr when there is none. An empty file input posts a part
    // with an empty file name, which counts as no file.
    const TUploadedFile* File(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& Fields() const { return Fields_; }
    bool Valid() const { return Valid_; }

private:
    friend class TMultipartReader;

    std::vector<std::pair<std::string, std::string>> Fields_;
    std::vector<std::pair<std::string, TUploadedFile>> Files_;
    bool Valid_ = true;
};

// Decodes %XX escapes (and "+" as a space when asked). A "%" not followed by two hexadecimal digits is
// kept as it is and ok becomes false; otherwise ok becomes true.
std::string PercentDecode(std::string_view text, bool plusIsSpace, bool& ok);

// The moment in the form of HTTP dates: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string HttpDate(std::chrono::system_clock::time_point moment);

// Equality of ASCII texts ignoring case, as header names and media types compare.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
// The media type of a Content-Type value, lower case and without parameters: "text/html".
std::string MediaType(std::string_view contentType);
// A parameter of a header value such as Content-Type ("multipart/form-data; boundary=x"), its name compared
// ignoring case and a quoted value unquoted; "" when absent.
std::string HeaderParameter(std::string_view headerValue, std::string_view name);
