/*
 * Keeps one user-download function for the whole process behind a mutex and maps download failures
 * to the ids of their texts. DownloadUsers copies the function under the lock and runs the copy
 * outside it, so a slow download never holds the mutex against SetUserDownload or other downloads.
 */
#include "core/UserDownload.h"

#include <mutex>
#include <stdexcept>

namespace {

// Function-local statics are built on first use, so neither depends on the order in which globals
// of other files start.
std::mutex& DownloadMutex() {
    static std::mutex mutex;
    return mutex;
}

TUserDownload& Download() {
    static TUserDownload download;
    return download;
}

}  // namespace

std::string_view DownloadFailureTextId(TDownloadFailure failure) {
    switch (failure) {
        case TDownloadFailure::HostNotFound:
            return kDownloadFailureTexts[0].Id;
        case TDownloadFailure::Refused:
            return kDownloadFailureTexts[1].Id;
        case TDownloadFailure::TimeOut:
            return kDownloadFailureTexts[2].Id;
        case TDownloadFailure::LogInRefused:
            return kDownloadFailureTexts[3].Id;
        case TDownloadFailure::None:
        case TDownloadFailure::BadAnswer:
            break;
    }
    return kDownloadFailureTexts[4].Id;
}

void SetUserDownload(TUserDownload download) {
    std::lock_guard lock(DownloadMutex());
    Download() = std::move(download);
}

TDownloadFailure DownloadUsers(const std::string& address, int32_t port, const std::string& password,
                               TUserList& users) {
    TUserDownload download;
    {
        std::lock_guard lock(DownloadMutex());
        download = Download();
    }
    if (!download)
        throw std::logic_error("no user download was set at start-up");
    return download(address, port, password, users);
}
