#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/TextTable.h"
#include "data/User.h"

// Why a download from the surveillance server failed, as the pages tell the user.
enum class TDownloadFailure { None, HostNotFound, Refused, TimeOut, LogInRefused, BadAnswer };

// The texts of the failures, ids IDS_2100 to IDS_2104, for the tables of the pages that download.
inline constexpr std::array<TTextEntry, 5> kDownloadFailureTexts = {{
    {"IDS_2100", "O servidor do Quorvex não foi encontrado. Verifique o endereço.",
     "The Quorvex server was not found. Check the address."},
    {"IDS_2101", "O servidor do Quorvex recusou a conexão. Verifique o endereço e a porta.",
     "The Quorvex server refused the connection. Check the address and the port."},
    {"IDS_2102", "O servidor do Quorvex não respondeu a tempo.", "The Quorvex server did not answer in time."},
    {"IDS_2103", "O servidor do Quorvex recusou a senha do usuário Admin.",
     "The Quorvex server refused the Admin user's password."},
    {"IDS_2104", "O servidor do Quorvex deu uma resposta que não pôde ser lida.",
     "The Quorvex server gave an answer that could not be read."},
}};

// The id of a failure's text in kDownloadFailureTexts.
std::string_view DownloadFailureTextId(TDownloadFailure failure);

// Fetches the users of the surveillance server at address and port with the admin password, appending them
// to users. The devices room provides it at start-up, so the user register needs nothing of its client.
using TUserDownload = std::function<TDownloadFailure(const std::string& address, int32_t port,
                                                     const std::string& password, TUserList& users)>;

void SetUserDownload(TUserDownload download);
// Runs the download set at start-up; throws std::logic_error when none was set.
TDownloadFailure DownloadUsers(const std::string& address, int32_t port, const std::string& password,
                               TUserList& users);
