/*
 * Builds every data-access object of a session on one shared connection. Each gets its own command
 * from TDatabaseAccess, so a call prepared on one object does not disturb another's parameters.
 */
#include "data/DatabaseManager.h"

TDatabaseManager::TDatabaseManager(TDatabaseConnection& connection)
    : Cameras(std::make_unique<TCamera>(connection)),
      CustomFields(std::make_unique<TCustomField>(connection)),
      Functions(std::make_unique<TDatabaseFunctions>(connection)),
      Occurrences(std::make_unique<TOccurrence>(connection)),
      OccurrenceTypes(std::make_unique<TOccurrenceType>(connection)),
      Requests(std::make_unique<TRequest>(connection)),
      RequestTypes(std::make_unique<TRequestType>(connection)),
      Users(std::make_unique<TUser>(connection)),
      IOControllers(std::make_unique<TIOController>(connection)),
      VideoServers(std::make_unique<TVideoServer>(connection)) {}

TDatabaseManager::~TDatabaseManager() = default;
