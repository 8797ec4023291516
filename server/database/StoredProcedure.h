#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/DatabaseConnection.h"
#include "database/ResultSet.h"

// The command of a data-access object: one named procedure with its parameter list and, after Open, its
// rows. The rows are read whole, so the pooled connection is free again as soon as the call returns.
class TStoredProcedure {
public:
    explicit TStoredProcedure(TDatabaseConnection& connection) : Connection_(connection) {}

    TDatabaseConnection& Connection() { return Connection_; }

    void SetProcedureName(std::string name) { ProcedureName_ = std::move(name); }
    const std::string& ProcedureName() const { return ProcedureName_; }

    void ClearParameters();
    void AddReturnValue();
    void AddParameter(std::string name, TParamKind kind, TDbValue value);

    // Runs the procedure without a result set.
    void ExecProc();
    // Runs the procedure and keeps its rows, the cursor on the first.
    void Open();
    void Close();
    bool Active() const { return Active_; }

    bool Eof() const { return !Active_ || Rows_.Eof(); }
    void Next() { Rows_.Next(); }
    size_t RecordCount() const { return Active_ ? Rows_.RecordCount() : 0; }
    TDbField FieldByName(std::string_view name) const;
    const TResultSet& Rows() const { return Rows_; }

    // The procedure's RETURN after the last call; NULL (0) before one, or when no @RETURN_VALUE was added.
    int32_t ReturnValue() const { return ReturnValue_.value_or(0); }
    bool HasReturnValue() const { return ReturnValue_.has_value(); }

private:
    TProcedureResult Run();

    TDatabaseConnection& Connection_;
    std::string ProcedureName_;
    std::vector<TProcedureParam> Params_;
    bool WantsReturnValue_ = false;
    std::optional<int32_t> ReturnValue_;
    TResultSet Rows_;
    bool Active_ = false;
};
