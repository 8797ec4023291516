/*
 * Keeps the parameter list and fetched rows of one named procedure and runs it through the
 * connection's Call; Open and ExecProc both go through Run, which first drops the rows of the
 * previous call.
 */
#include "database/StoredProcedure.h"

void TStoredProcedure::ClearParameters() {
    Params_.clear();
    WantsReturnValue_ = false;
    ReturnValue_.reset();
}

void TStoredProcedure::AddReturnValue() {
    if (!Params_.empty()) throw TDatabaseError("@RETURN_VALUE must be the first parameter");
    WantsReturnValue_ = true;
}

void TStoredProcedure::AddParameter(std::string name, TParamKind kind, TDbValue value) {
    Params_.push_back({std::move(name), kind, std::move(value)});
}

TProcedureResult TStoredProcedure::Run() {
    // Closing first means Eof and FieldByName never show an earlier call's rows, even when Call
    // throws.
    Close();
    ReturnValue_.reset();
    TProcedureResult result = Connection_.Call(ProcedureName_, Params_);
    if (WantsReturnValue_) ReturnValue_ = result.ReturnValue;
    return result;
}

void TStoredProcedure::ExecProc() { Run(); }

void TStoredProcedure::Open() {
    Rows_ = std::move(Run().Rows);
    Active_ = true;
}

void TStoredProcedure::Close() {
    Rows_ = TResultSet();
    Active_ = false;
}

TDbField TStoredProcedure::FieldByName(std::string_view name) const {
    if (!Active_) throw TDatabaseError("the command " + ProcedureName_ + " is closed");
    return Rows_.FieldByName(name);
}
