#pragma once

#include <memory>

#include "data/CustomField.h"
#include "database/DatabaseConnection.h"
#include "data/DatabaseFunctions.h"
#include "data/Devices.h"
#include "data/Occurrence.h"
#include "data/Request.h"
#include "data/User.h"

// The data-access objects of one user session, all on the shared connection. Members are created in the
// order Cameras, CustomFields, Functions, Occurrences, OccurrenceTypes, Requests, RequestTypes, Users,
// IOControllers, VideoServers and freed in reverse; each register joins as its subsystem is built.
class TDatabaseManager {
public:
    explicit TDatabaseManager(TDatabaseConnection& connection);
    ~TDatabaseManager();
    TDatabaseManager(const TDatabaseManager&) = delete;
    TDatabaseManager& operator=(const TDatabaseManager&) = delete;

    // Declared in creation order: members are built top to bottom and freed bottom to top.
    std::unique_ptr<TCamera> Cameras;
    std::unique_ptr<TCustomField> CustomFields;
    std::unique_ptr<TDatabaseFunctions> Functions;
    std::unique_ptr<TOccurrence> Occurrences;
    std::unique_ptr<TOccurrenceType> OccurrenceTypes;
    std::unique_ptr<TRequest> Requests;
    std::unique_ptr<TRequestType> RequestTypes;
    std::unique_ptr<TUser> Users;
    std::unique_ptr<TIOController> IOControllers;
    std::unique_ptr<TVideoServer> VideoServers;
};
