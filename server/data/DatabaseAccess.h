#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "database/DatabaseConnection.h"
#include "database/StoredProcedure.h"
#include "common/Types.h"

// Base of every data-access class: one command of its own on the shared connection, and the helpers that
// build a call's positional parameters. Refusals come back as return values; database errors propagate.
class TDatabaseAccess {
public:
    explicit TDatabaseAccess(TDatabaseConnection& connection);
    virtual ~TDatabaseAccess();
    TDatabaseAccess(const TDatabaseAccess&) = delete;
    TDatabaseAccess& operator=(const TDatabaseAccess&) = delete;

protected:
    TStoredProcedure& Command() { return *Command_; }
    TDatabaseConnection& Connection() { return Command_->Connection(); }

    void ClearParameters();
    void AddReturnValue();
    // −1 goes as NULL.
    void AddInteger(const std::string& name, int32_t value);
    void AddNullInteger(const std::string& name);
    // "" goes as NULL; a blank stays a blank.
    void AddString(const std::string& name, const std::string& value);
    void AddNullString(const std::string& name);
    void AddBoolean(const std::string& name, bool value);
    void AddDateTime(const std::string& name, TDateTime value);
    int32_t ReturnValue() const;
    // The last call's return value means nothing was stored (a row another session deleted meanwhile):
    // saying "done" would lose what the user typed, so it ends as an error instead.
    [[noreturn]] void ThrowStoredNothing() const;

    // Starts a call: clears the parameters and names the procedure, with @RETURN_VALUE first when asked.
    void Prepare(const std::string& procedure, bool withReturnValue);

private:
    std::unique_ptr<TStoredProcedure> Command_;
};
