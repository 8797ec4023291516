/*
 * Implements the shared call helpers. Each data-access object owns one stored-procedure command,
 * and Prepare resets it for a new procedure. The Add helpers append parameters in call order, and
 * ReturnValue and ThrowStoredNothing read the answer after ExecProc.
 */
#include "data/DatabaseAccess.h"

TDatabaseAccess::TDatabaseAccess(TDatabaseConnection& connection)
    : Command_(std::make_unique<TStoredProcedure>(connection)) {}

TDatabaseAccess::~TDatabaseAccess() = default;

void TDatabaseAccess::ClearParameters() { Command_->ClearParameters(); }

void TDatabaseAccess::AddReturnValue() { Command_->AddReturnValue(); }

void TDatabaseAccess::AddInteger(const std::string& name, int32_t value) {
    // A real value of -1 can therefore never be sent; it always becomes NULL.
    if (value == -1) {
        AddNullInteger(name);
    } else {
        Command_->AddParameter(name, TParamKind::Integer, int64_t{value});
    }
}

void TDatabaseAccess::AddNullInteger(const std::string& name) {
    Command_->AddParameter(name, TParamKind::Integer, std::monostate{});
}

void TDatabaseAccess::AddString(const std::string& name, const std::string& value) {
    if (value.empty()) {
        AddNullString(name);
    } else {
        Command_->AddParameter(name, TParamKind::String, value);
    }
}

void TDatabaseAccess::AddNullString(const std::string& name) {
    Command_->AddParameter(name, TParamKind::String, std::monostate{});
}

void TDatabaseAccess::AddBoolean(const std::string& name, bool value) {
    Command_->AddParameter(name, TParamKind::Boolean, int64_t{value ? 1 : 0});
}

void TDatabaseAccess::AddDateTime(const std::string& name, TDateTime value) {
    Command_->AddParameter(name, TParamKind::DateTime, TDbTimestamp{value});
}

int32_t TDatabaseAccess::ReturnValue() const { return Command_->ReturnValue(); }

void TDatabaseAccess::ThrowStoredNothing() const {
    // The message names the procedure and its answer, e.g. "P_CUSTOM_FIELDS_UPDATE stored nothing
    // (returned 1)".
    throw TDatabaseError(Command_->ProcedureName() + " stored nothing (returned " + std::to_string(ReturnValue()) +
                         ")");
}

void TDatabaseAccess::Prepare(const std::string& procedure, bool withReturnValue) {
    // Clearing first keeps the previous call's parameters, including its return value, out of this
    // one.
    ClearParameters();
    Command_->SetProcedureName(procedure);
    if (withReturnValue) AddReturnValue();
}
