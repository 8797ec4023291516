#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "data/Devices.h"
#include "data/User.h"

// The client of the surveillance server's HTTP text interface: cameras, alarm devices (kept as IO
// controllers) and users. Each call is one POST with Basic authentication for "admin"; records are appended
// to the list given. False with the reason in `error` when the request fails, times out, is answered with
// another status than 200, or the reply cannot be read.
class TQuorvexAPI {
public:
    std::chrono::seconds ConnectTimeout{10};
    std::chrono::seconds RequestTimeout{30};

    bool GetCameras(const std::string& server, int32_t port, const std::string& password, TCameraList& list,
                    std::string& error) const;
    bool GetAlarmDevices(const std::string& server, int32_t port, const std::string& password,
                         TIOControllerList& list, std::string& error) const;
    bool GetUsers(const std::string& server, int32_t port, const std::string& password, TUserList& list,
                  std::string& error) const;
};
