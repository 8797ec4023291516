/*
 * Tests the HTTP message helpers: percent coding, header parameters, url-encoded and multipart
 * form reading (from memory and from a file read in pieces), cookies, HTTP dates and ready-made
 * responses. MultipartBody writes request bodies with one fixed boundary, so the multipart tests
 * can vary parts, cut bodies short and shift content across piece borders. Broken input is
 * expected to give a form marked invalid that still keeps what could be read.
 */
#include "web/HttpMessage.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::string_view kBoundary = "----TelvoraBoundary7MA4YWxk";
const std::string kMultipartType = "multipart/form-data; boundary=" + std::string(kBoundary);

// One part of a multipart body; the constructor lets tests list parts as brace lists with the
// content type optional.
struct TPart {
    TPart(std::string disposition, std::string content, std::string contentType = {})
        : Disposition(std::move(disposition)),
          Content(std::move(content)),
          ContentType(std::move(contentType)) {}

    std::string Disposition;  // what follows "Content-Disposition: "
    std::string Content;
    std::string ContentType;  // omitted when empty
};

// A multipart body as browsers write it; the final delimiter is left off when asked.
std::string MultipartBody(const std::vector<TPart>& parts, bool closed = true) {
    std::string body;
    for (const auto& part : parts) {
        body += "--" + std::string(kBoundary) + "\r\n";
        body += "Content-Disposition: " + part.Disposition + "\r\n";
        if (!part.ContentType.empty()) {
            body += "Content-Type: " + part.ContentType + "\r\n";
        }
        // The CR LF after the content belongs to the next delimiter, so the parser must strip it
        // from the content.
        body += "\r\n" + part.Content + "\r\n";
    }
    if (closed) {
        body += "--" + std::string(kBoundary) + "--\r\n";
    }
    return body;
}

TEST(PercentCodingTest, DecodesEscapesAndFlagsBrokenOnes) {
    struct TCase {
        std::string_view Text;
        bool PlusIsSpace;
        std::string_view Expected;
        bool Ok;
    };
    // A broken escape is kept as its literal text and clears ok; in %%41 the first % stays and %41
    // still decodes to A.
    const TCase cases[] = {
        {"a%20b", false, "a b", true},
        {"a+b", true, "a b", true},
        {"a+b", false, "a+b", true},
        {"%C3%A7%c3%a3", false, "çã", true},
        {"%00x", false, std::string_view("\0x", 2), true},
        {"%zz1", false, "%zz1", false},
        {"100%", false, "100%", false},
        {"a%4", true, "a%4", false},
        {"%%41", false, "%A", false},
    };
    for (const auto& c : cases) {
        // ok starts opposite to the expected result, so each case proves PercentDecode sets it
        // either way.
        bool ok = !c.Ok;
        EXPECT_EQ(PercentDecode(c.Text, c.PlusIsSpace, ok), c.Expected) << c.Text;
        EXPECT_EQ(ok, c.Ok) << c.Text;
    }
}

TEST(PercentCodingTest, EncodesAllButUnreservedAndRoundTrips) {
    // Everything but letters, digits and ~_.- is escaped as uppercase hex of its UTF-8 bytes, with
    // space as %20 rather than +.
    EXPECT_EQ(PercentEncode("João da Silva; x=1/2~_.-"), "Jo%C3%A3o%20da%20Silva%3B%20x%3D1%2F2~_.-");
    std::string every;
    // All 256 byte values must round-trip, including NUL and bytes that are not valid UTF-8.
    for (int byte = 0; byte < 256; ++byte) {
        every += static_cast<char>(byte);
    }
    bool ok = false;
    EXPECT_EQ(PercentDecode(PercentEncode(every), false, ok), every);
    EXPECT_TRUE(ok);
}

TEST(HeaderParameterTest, ReadsQuotedAndPlainValues) {
    EXPECT_EQ(HeaderParameter("multipart/form-data; boundary=abc", "boundary"), "abc");
    // Parameter names match without regard to case, and quoted values may hold ; and spaces.
    EXPECT_EQ(HeaderParameter("multipart/form-data; BOUNDARY=\"a;b c\"; x=1", "boundary"), "a;b c");
    // filename does not match filename*, and MediaType trims and lowercases the part before the
    // first ;.
    EXPECT_EQ(HeaderParameter("form-data; name=\"f\"; filename*=UTF-8''x.txt", "filename"), "");
    EXPECT_EQ(HeaderParameter("form-data; name=\"f\"; filename*=UTF-8''x.txt", "filename*"), "UTF-8''x.txt");
    EXPECT_EQ(HeaderParameter("text/html", "charset"), "");
    EXPECT_EQ(MediaType(" Text/HTML ; charset=utf-8"), "text/html");
}

TEST(UrlEncodedFormTest, ReadsRepeatedEncodedAndEmptyFields) {
    // Trace: of eight segments, the empty one between && and the nameless "=nameless" are dropped,
    // leaving a, b, a, name, empty and flag, which makes the six fields counted below.
    const auto form = TFormData::FromUrlEncoded("a=1&b=x+y&a=2&name=Jo%C3%A3o&empty=&flag&&=nameless");
    EXPECT_TRUE(form.Valid());
    EXPECT_EQ(form.Values("a"), (std::vector<std::string>{"1", "2"}));
    // Value gives the first of repeated fields.
    EXPECT_EQ(form.Value("a"), "1");
    EXPECT_EQ(form.Value("b"), "x y");
    EXPECT_EQ(form.Value("name"), "João");
    EXPECT_TRUE(form.Has("empty"));
    EXPECT_TRUE(form.Has("flag"));
    EXPECT_FALSE(form.Has("missing"));
    EXPECT_EQ(form.Value("missing"), "");
    EXPECT_TRUE(form.Values("missing").empty());
    EXPECT_EQ(form.Fields().size(), 6u);
}

TEST(UrlEncodedFormTest, KeepsWhatCanBeReadAroundBadInput) {
    // Each bad escape marks the whole form invalid, but its field keeps the raw text and later
    // fields still decode.
    const auto broken = TFormData::FromUrlEncoded("a=1&b=%zz&c=%C3%A7&d=50%");
    EXPECT_FALSE(broken.Valid());
    EXPECT_EQ(broken.Value("a"), "1");
    EXPECT_EQ(broken.Value("b"), "%zz");
    EXPECT_EQ(broken.Value("c"), "ç");
    EXPECT_EQ(broken.Value("d"), "50%");

    // Characters browsers leave unescaped in a typed address are not errors.
    const auto typed = TFormData::FromUrlEncoded("q=a|b{c}&r=%41");
    EXPECT_TRUE(typed.Valid());
    EXPECT_EQ(typed.Value("q"), "a|b{c}");
    EXPECT_EQ(typed.Value("r"), "A");
}

TEST(FormDataTest, TakesTheQueryOfAGetAndTheBodyOfAPost) {
    THttpRequest get;
    get.Method = "GET";
    get.Query = "x=1";
    get.Body = "y=2";
    // A GET reads only the query and a POST only the body; the content type is found whatever the
    // header name's case and despite its charset parameter.
    EXPECT_EQ(TFormData::FromRequest(get).Value("x"), "1");
    EXPECT_FALSE(TFormData::FromRequest(get).Has("y"));

    THttpRequest post = get;
    post.Method = "POST";
    post.Headers = {{"content-type", "application/x-www-form-urlencoded; charset=UTF-8"}};
    EXPECT_EQ(TFormData::FromRequest(post).Value("y"), "2");
    EXPECT_FALSE(TFormData::FromRequest(post).Has("x"));

    post.Headers = {{"Content-Type", "application/json"}};
    // A body type other than url-encoded or multipart gives no fields.
    EXPECT_TRUE(TFormData::FromRequest(post).Fields().empty());

    post.Headers = {{"Content-Type", kMultipartType}};
    post.Body = MultipartBody({{"form-data; name=\"m\"", "v"}});
    EXPECT_EQ(TFormData::FromRequest(post).Value("m"), "v");
}

TEST(MultipartFormTest, ReadsFieldsAndByteExactFiles) {
    std::string binary("\x00\x01\r\n--", 6);
    binary += std::string(kBoundary) +
              "X\r\n\xff\xfe\r\n";  // the delimiter text inside content, not on a line of its own
    binary += std::string("tail\0\r", 6);
    // A preamble before the first delimiter and an epilogue after the last are ignored.
    const std::string body =
        "preamble to ignore\r\n" +
        MultipartBody({
            {"form-data; name=\"choice\"", "one"},
            {"form-data; name=\"note\"", "ação\r\nsecond line"},
            {"form-data; name=\"choice\"", "two"},
            {"form-data; name=\"photo\"; filename=\"foto 1.jpg\"", binary, "image/jpeg"},
            {"form-data; name=\"plain\"; filename=\"C:\\Users\\ana\\notes.txt\"", "x"},
            {"form-data; name=\"ext\"; filename=\"fallback.txt\"; filename*=UTF-8''%C3%A7%C3%A3o.txt", "y"},
            {"form-data; name=\"say%22hi%22\"", "quoted"},
            {"form-data; name=\"empty\"; filename=\"\"", "", "application/octet-stream"},
        }) +
        "epilogue";
    const auto form = TFormData::FromMultipart(kMultipartType, body);
    EXPECT_TRUE(form.Valid());
    EXPECT_EQ(form.Values("choice"), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(form.Value("note"), "ação\r\nsecond line");
    // A %22 in a field name is decoded to a double quote.
    EXPECT_EQ(form.Value("say\"hi\""), "quoted");

    const TUploadedFile* photo = form.File("photo");
    ASSERT_NE(photo, nullptr);
    EXPECT_EQ(photo->FileName, "foto 1.jpg");
    EXPECT_EQ(photo->ContentType, "image/jpeg");
    EXPECT_EQ(photo->ReadContent(), binary);
    EXPECT_EQ(photo->Size, binary.size());
    // A file part is reached only through File, not as a text field.
    EXPECT_FALSE(form.Has("photo"));

    ASSERT_NE(form.File("plain"), nullptr);
    // Only the last segment of a backslash path is kept, and a file part without Content-Type gets
    // application/octet-stream.
    EXPECT_EQ(form.File("plain")->FileName, "notes.txt");
    EXPECT_EQ(form.File("plain")->ContentType, "application/octet-stream");
    ASSERT_NE(form.File("ext"), nullptr);
    // The UTF-8 percent-coded filename* wins over the plain filename.
    EXPECT_EQ(form.File("ext")->FileName, "ção.txt");

    // An empty file input is neither a file nor a text field.
    EXPECT_EQ(form.File("empty"), nullptr);
    EXPECT_FALSE(form.Has("empty"));
    EXPECT_EQ(form.File("missing"), nullptr);
}

TEST(MultipartFormTest, AcceptsAQuotedBoundary) {
    const auto form =
        TFormData::FromMultipart("multipart/form-data; boundary=\"" + std::string(kBoundary) + "\"",
                                 MultipartBody({{"form-data; name=\"a\"", "1"}}));
    EXPECT_TRUE(form.Valid());
    EXPECT_EQ(form.Value("a"), "1");
}

TEST(MultipartFormTest, KeepsCompletePartsOfABrokenBody) {
    // The last delimiter lacks its closing "--".
    const std::string unclosed =
        MultipartBody({{"form-data; name=\"a\"", "1"}, {"form-data; name=\"b\"", "2"}}, false) + "--" +
        std::string(kBoundary) + "\r\n";
    const auto form = TFormData::FromMultipart(kMultipartType, unclosed);
    EXPECT_FALSE(form.Valid());
    // Both parts end at a delimiter, so both are kept even though the closing -- never comes.
    EXPECT_EQ(form.Value("a"), "1");
    EXPECT_EQ(form.Value("b"), "2");

    // A body cut inside its last part drops that part rather than keeping half of it.
    const std::string cut = MultipartBody(
        {{"form-data; name=\"a\"", "1"}, {"form-data; name=\"f\"; filename=\"x.bin\"", "0123456789"}});
    // Cutting before 56789 leaves file f without its ending delimiter, so it is dropped while a
    // stays.
    const auto truncated = TFormData::FromMultipart(kMultipartType, cut.substr(0, cut.find("56789")));
    EXPECT_FALSE(truncated.Valid());
    EXPECT_EQ(truncated.Value("a"), "1");
    EXPECT_EQ(truncated.File("f"), nullptr);

    // A multipart type with no boundary parameter, and a body with no delimiter, are both invalid.
    EXPECT_FALSE(TFormData::FromMultipart("multipart/form-data", MultipartBody({})).Valid());
    EXPECT_FALSE(TFormData::FromMultipart(kMultipartType, "no delimiter at all").Valid());
}

TEST(MultipartFormTest, EveryTruncationIsInvalidAndSafe) {
    const std::string body = MultipartBody({
        {"form-data; name=\"a\"", "1"},
        {"form-data; name=\"f\"; filename=\"x.bin\"", std::string("\r\n\0--", 5), "application/octet-stream"},
        {"form-data; name=\"b\"", "2"},
    });
    ASSERT_TRUE(TFormData::FromMultipart(kMultipartType, body).Valid());
    // Stops two bytes short, leaving out the prefixes that lack only the final CR LF; every
    // shorter one must be invalid and never yield more than the two text fields a and b.
    for (size_t length = 0; length + 2 < body.size(); ++length) {
        const auto form = TFormData::FromMultipart(kMultipartType, body.substr(0, length));
        EXPECT_FALSE(form.Valid()) << length;
        EXPECT_LE(form.Fields().size(), 2u);
    }
}

// A body in a file is read piece by piece: a delimiter, a false delimiter and a header line that straddle
// the pieces must read exactly as the same body in memory. Stored files are owner-only, in the folder
// given, and go when the last copy of the form does.
TEST(MultipartFormTest, ABodyInAFileReadsAsTheSameBodyInMemory) {
    // The process id in the folder name keeps concurrent test runs apart.
    const auto folder = std::filesystem::temp_directory_path() / ("telvora-form-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    constexpr size_t kPiece = 256 * 1024;
    const std::string fileHead = "form-data; name=\"big\"; filename=\"big.bin\"";
    // prefix is the offset of the file content in the body, found by writing a one-byte @
    // placeholder.
    const size_t prefix = MultipartBody({{fileHead, "@", "application/octet-stream"}}).find('@');
    // shift 1..30: the false delimiter straddles the first piece's end; 33..62: the real one does.
    for (const size_t shift : {1, 10, 30, 33, 45, 62}) {
        // The content ends kPiece - shift bytes into the body; the false delimiter after it is 32
        // bytes (CR LF, two dashes, the 27-byte boundary, Z), so the real delimiter starts 32
        // bytes later, and shift 33 puts it one byte before the piece end.
        std::string big(kPiece - prefix - shift, 'b');
        big += "\r\n--" + std::string(kBoundary) + "Z";  // not a delimiter: more follows on its line
        const std::string body = MultipartBody({
            {fileHead, big, "application/octet-stream"},
            {"form-data; name=\"note\"", "after the piece"},
            {"form-data; name=\"small\"; filename=\"s.txt\"", "s"},
        });
        const auto bodyFile = folder / "body";
        std::ofstream(bodyFile, std::ios::binary) << body;

        std::string path;
        {
            // Both forms get the same folder, so their stored files can be compared and their
            // removal checked together.
            const auto fromFile = TFormData::FromMultipartFile(kMultipartType, bodyFile.string(), folder.string());
            const auto fromMemory = TFormData::FromMultipart(kMultipartType, body, folder.string());
            EXPECT_TRUE(fromFile.Valid()) << shift;
            EXPECT_EQ(fromFile.Fields(), fromMemory.Fields()) << shift;
            EXPECT_EQ(fromFile.Value("note"), "after the piece") << shift;
            const TUploadedFile* file = fromFile.File("big");
            ASSERT_NE(file, nullptr) << shift;
            EXPECT_EQ(file->Size, big.size());
            EXPECT_EQ(file->ReadContent(), big) << shift;
            EXPECT_EQ(fromMemory.File("big")->ReadContent(), big) << shift;
            ASSERT_NE(fromFile.File("small"), nullptr);
            EXPECT_EQ(fromFile.File("small")->ReadContent(), "s");

            // The path is kept beyond the block to check the stored file is gone once both forms
            // are destroyed.
            path = file->Path();
            EXPECT_EQ(std::filesystem::path(path).parent_path(), folder);
            struct stat status {};
            ASSERT_EQ(::stat(path.c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 0777, 0600u);
        }
        EXPECT_FALSE(std::filesystem::exists(path)) << shift;
    }
    std::filesystem::remove(folder / "body");
    // No stored file of any shift remains once the body file is removed.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    std::filesystem::remove_all(folder);
}

TEST(MultipartFormTest, TextFieldsBeyondTheLimitAreDropped) {
    // Two texts of just over half kTextLimit exceed it together, so the first is kept, the second
    // is dropped and marks the form invalid, and the small third still fits.
    const std::string big(TFormData::kTextLimit / 2 + 1, 'x');
    const auto form = TFormData::FromMultipart(
        kMultipartType, MultipartBody({{"form-data; name=\"a\"", big},
                                       {"form-data; name=\"b\"", big},
                                       {"form-data; name=\"c\"", "small"}}));
    EXPECT_FALSE(form.Valid());
    EXPECT_EQ(form.Value("a"), big);
    EXPECT_FALSE(form.Has("b"));
    EXPECT_EQ(form.Value("c"), "small");
}

TEST(CookieTest, ReadsCookiesByExactNameDecoded) {
    THttpRequest request;
    request.Headers = {{"Host", "x"},
                       {"Cookie", "Language=2; Username=Jo%C3%A3o%20Silva; Quoted=\"abc\""},
                       {"cookie", "RememberAccount=1"}};
    // Both Cookie headers are read whatever their name's case, cookie names match exactly, and
    // values are percent-decoded with surrounding quotes removed.
    EXPECT_EQ(request.Cookie("Username"), "João Silva");
    EXPECT_EQ(request.Cookie("Language"), "2");
    EXPECT_EQ(request.Cookie("Quoted"), "abc");
    EXPECT_EQ(request.Cookie("RememberAccount"), "1");
    EXPECT_EQ(request.Cookie("username"), "");
    EXPECT_EQ(request.Cookie("Missing"), "");
    EXPECT_EQ(request.Header("COOKIE"), "Language=2; Username=Jo%C3%A3o%20Silva; Quoted=\"abc\"");
    EXPECT_EQ(request.Header("Accept"), "");
}

TEST(SetCookieTest, WritesOneHeaderPerCookie) {
    THttpResponse response;
    // Seven days gives Max-Age 604800, and the value is percent-encoded so its ; cannot end the
    // cookie.
    response.SetCookie("Username", "João; x", std::chrono::hours(24 * 7));
    // A zero age clears the cookie, with Expires at the epoch and the given path.
    response.SetCookie("Language", "", std::chrono::seconds(0), "/app");
    ASSERT_EQ(response.Headers.size(), 2u);
    const std::string& kept = response.Headers[0].second;
    EXPECT_EQ(response.Headers[0].first, "Set-Cookie");
    EXPECT_TRUE(kept.starts_with("Username=Jo%C3%A3o%3B%20x; Max-Age=604800; Expires=")) << kept;
    EXPECT_TRUE(kept.ends_with(" GMT; Path=/; SameSite=Lax")) << kept;
    EXPECT_EQ(kept.find("HttpOnly"), std::string::npos);
    EXPECT_EQ(response.Headers[1].second,
              "Language=; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Path=/app; SameSite=Lax");

    // Names with a space or CR LF, and a path holding ;, throw invalid_argument and add no header,
    // as the count below shows.
    EXPECT_THROW(response.SetCookie("bad name", "x", std::chrono::seconds(1)), std::invalid_argument);
    EXPECT_THROW(response.SetCookie("a\r\nb", "x", std::chrono::seconds(1)), std::invalid_argument);
    EXPECT_THROW(response.SetCookie("a", "x", std::chrono::seconds(1), "/;Domain=evil"),
                 std::invalid_argument);
    EXPECT_EQ(response.Headers.size(), 2u);
}

TEST(HttpDateTest, FormatsUtc) {
    EXPECT_EQ(HttpDate(std::chrono::system_clock::from_time_t(784111777)), "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(ResponseTest, BuildsRedirectsAndPages) {
    // Redirect uses 303 so the browser follows with a GET; header lookup ignores the name's case.
    const auto redirect = THttpResponse::Redirect("/s/abc/");
    EXPECT_EQ(redirect.Status, 303);
    EXPECT_EQ(redirect.Header("location"), "/s/abc/");
    const auto page = THttpResponse::Html("<p>x</p>", 404);
    EXPECT_EQ(page.Status, 404);
    EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.Body, "<p>x</p>");
}

}  // namespace
