#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "data/Devices.h"
#include "data/User.h"

// Why a call failed: the kind, for the user, and the reason in the HTTP client's words, for the log.
enum class TQuorvexFailure { None, HostNotFound, Refused, TimeOut, LogInRefused, BadAnswer };
struct TQuorvexError {
    TQuorvexFailure Kind = TQuorvexFailure::None;
    std::string Message;
};

// The client of the surveillance server's HTTP text interface: cameras, alarm devices (kept as IO
// controllers) and users. Each call is one POST with Basic authentication for "admin"; records are appended
// to the list given. False with the kind and reason in `error` when the request fails, times out, is answered with
// another status than 200, or the reply cannot be read.
// A status of 401 or 403 is a refused log-in.
class TQuorvexAPI {
public:
    std::chrono::seconds ConnectTimeout{10};
    std::chrono::seconds RequestTimeout{30};

    bool GetCameras(const std::string& server, int32_t port, const std::string& password, TCameraList& list,
                    TQuorvexError& error) const;
    bool GetAlarmDevices(const std::string& server, int32_t port, const std::string& password,
                         TIOControllerList& list, TQuorvexError& error) const;
    bool GetUsers(const std::string& server, int32_t port, const std::string& password, TUserList& list,
                  TQuorvexError& error) const;
};
