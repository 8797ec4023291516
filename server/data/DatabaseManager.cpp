#include "DatabaseManager.h"

TDatabaseManager::TDatabaseManager(TDatabaseConnection& connection)
    : Functions(std::make_unique<TDatabaseFunctions>(connection)),
      Users(std::make_unique<TUser>(connection)) {}

TDatabaseManager::~TDatabaseManager() = default;
