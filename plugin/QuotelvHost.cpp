// A stand-in for the surveillance client: loads libQuoTelv.so, calls NewOccurrence with the arguments of
// its command line, prints the result and exits with it.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>

#include "common/DateTime.h"
#include "common/Types.h"
#include "plugin/Utf16.h"

namespace {

using TNewOccurrence = int32_t (*)(const char16_t*, int32_t, int32_t, const char16_t*, const char16_t*,
                                   double, int32_t);

// Returned both for a bad command line and for a library that cannot be loaded or lacks the entry
// point. It is the value sysexits.h calls EX_USAGE, and it lies outside the 0 to 2 that
// NewOccurrence returns.
constexpr int kUsageError = 64;

int Usage(const std::string& problem) {
    std::cerr << "quotelv-host: " << problem << "\n"
              << "usage: quotelv-host --server HOST --http-port N --ftp-port N [--files \"a,b\"] [--cameras "
                 "\"c1,c2\"]\n"
                 "                    [--datetime \"yyyy-mm-dd hh:nn:ss\"] [--language 1|2]\n"
                 "The library is QUOTELV_LIBRARY, or libQuoTelv.so beside this program.\n";
    return kUsageError;
}

// Accepts only text that is a whole number from start to end and fits int32_t. For example, "80"
// gives 80, but "80x" stops after two of three characters and fails. An empty or non-numeric text
// makes std::stol throw, which also fails, and on failure value keeps what it held before.
bool ReadNumber(const std::string& text, int32_t& value) {
    try {
        size_t used = 0;
        const long number = std::stol(text, &used);
        if (used != text.size() || number < INT32_MIN || number > INT32_MAX)
            return false;
        value = static_cast<int32_t>(number);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A set, non-empty QUOTELV_LIBRARY wins. Otherwise the library is looked for beside the running
// program, found through the Linux /proc/self/exe link; if that link cannot be read, the bare file
// name is left to dlopen's own search.
std::string LibraryPath() {
    if (const char* path = std::getenv("QUOTELV_LIBRARY"); path != nullptr && *path != '\0')
        return path;
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return "libQuoTelv.so";
    return (program.parent_path() / "libQuoTelv.so").string();
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    // Every option takes exactly one value, and a repeated option keeps its last value.
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name != "--server" && name != "--http-port" && name != "--ftp-port" && name != "--files" &&
            name != "--cameras" && name != "--datetime" && name != "--language") {
            return Usage("unknown option " + name);
        }
        if (i + 1 >= argc)
            return Usage(name + " needs a value");
        options[name] = argv[++i];
    }
    int32_t httpPort = 0;
    int32_t ftpPort = 0;
    int32_t language = 1;
    if (!options.contains("--server"))
        return Usage("--server is missing");
    // A missing --http-port or --ftp-port is looked up as an empty text, which ReadNumber rejects,
    // so both ports are in effect required.
    if (!ReadNumber(options["--http-port"], httpPort))
        return Usage("--http-port needs a number");
    if (!ReadNumber(options["--ftp-port"], ftpPort))
        return Usage("--ftp-port needs a number");
    if (options.contains("--language") && !ReadNumber(options["--language"], language))
        return Usage("--language needs a number");
    TDateTime dateTime = kNoDateTime;
    if (options.contains("--datetime")) {
        const auto moment = ParseIsoDateTime(options["--datetime"]);
        if (!moment)
            return Usage("--datetime needs \"yyyy-mm-dd hh:nn:ss\"");
        dateTime = *moment;
    }

    const std::string library = LibraryPath();
    // RTLD_NOW resolves all of the library's symbols at load time, so an unresolved dependency
    // fails here with dlerror's message rather than during the call.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::cerr << "quotelv-host: cannot load " << library << ": " << dlerror() << "\n";
        return kUsageError;
    }
    const auto newOccurrence = reinterpret_cast<TNewOccurrence>(dlsym(handle, "NewOccurrence"));
    if (newOccurrence == nullptr) {
        std::cerr << "quotelv-host: " << library << " exports no NewOccurrence\n";
        return kUsageError;
    }
    // These UTF-16 copies live until after the call. An absent --files or --cameras gives an empty
    // text, passed as a pointer to an empty string rather than as null.
    const std::u16string server = Utf8ToUtf16(options["--server"]);
    const std::u16string files = Utf8ToUtf16(options["--files"]);
    const std::u16string cameras = Utf8ToUtf16(options["--cameras"]);
    const int32_t result =
        newOccurrence(server.c_str(), httpPort, ftpPort, files.c_str(), cameras.c_str(), dateTime, language);
    // The result is both printed and used as the program's exit status.
    std::cout << result << std::endl;
    // The library is left loaded: the browser's helpers may still be winding down in it.
    return result;
}
