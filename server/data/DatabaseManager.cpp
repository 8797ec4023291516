#include "DatabaseManager.h"

TDatabaseManager::TDatabaseManager(TDatabaseConnection& connection)
    : Functions(std::make_unique<TDatabaseFunctions>(connection)) {}

TDatabaseManager::~TDatabaseManager() = default;
