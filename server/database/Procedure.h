#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/DatabaseValue.h"
#include "database/ResultSet.h"
#include "database/SqlContext.h"

// The kinds of parameter a procedure takes; the null rules belong to the caller (−1 and "" go as NULL).
enum class TParamKind { Integer, String, Boolean, DateTime };

// One parameter a procedure declares: the name callers label it with (usually "@NAME") and its kind.
struct TProcedureParameter {
    std::string Name;
    TParamKind Kind = TParamKind::Integer;
};

// What a procedure gives back: the value of its RETURN (0 when it returns nothing) and its rows.
struct TProcedureResult {
    int32_t ReturnValue = 0;
    TResultSet Rows;
};

// The positional arguments a procedure body receives, read by position.
class TProcedureArgs {
public:
    explicit TProcedureArgs(const std::vector<TDbValue>& values) : Values_(values) {}

    const TDbValue& operator[](size_t index) const { return Values_.at(index); }
    bool IsNull(size_t index) const { return ::IsNull(Values_.at(index)); }
    int32_t Integer(size_t index) const { return static_cast<int32_t>(DbValueAsInt64(Values_.at(index))); }
    std::string String(size_t index) const { return DbValueAsString(Values_.at(index)); }
    bool Boolean(size_t index) const { return DbValueAsInt64(Values_.at(index)) != 0; }
    TDateTime DateTime(size_t index) const { return DbValueAsDateTime(Values_.at(index)); }
    size_t Count() const { return Values_.size(); }

private:
    const std::vector<TDbValue>& Values_;
};

enum class TProcedureAccess { Reads, Writes };

// A procedure body is a named function: TProcedureResult P_USERS_LOGIN(TSqlContext&, const TProcedureArgs&).
using TProcedureBody = TProcedureResult (*)(TSqlContext&, const TProcedureArgs&);

struct TProcedureDefinition {
    std::string Name;
    std::vector<TProcedureParameter> Parameters;  // in call order, without @RETURN_VALUE
    TProcedureAccess Access = TProcedureAccess::Reads;
    TProcedureBody Body = nullptr;
};

// The procedures the server knows, by name. Filled once when the connection is built; read-only after.
class TProcedureCatalogue {
public:
    void Add(TProcedureDefinition definition);
    const TProcedureDefinition* Find(std::string_view name) const;
    std::vector<std::string> Names() const;

private:
    std::map<std::string, TProcedureDefinition, std::less<>> Procedures_;
};

// Each area of the server lists its procedures here.
void RegisterFunctionProcedures(TProcedureCatalogue& catalogue);
void RegisterUserProcedures(TProcedureCatalogue& catalogue);
void RegisterConfigurationProcedures(TProcedureCatalogue& catalogue);
void RegisterCustomFieldProcedures(TProcedureCatalogue& catalogue);
void RegisterDeviceProcedures(TProcedureCatalogue& catalogue);
void RegisterOccurrenceProcedures(TProcedureCatalogue& catalogue);
void RegisterRequestProcedures(TProcedureCatalogue& catalogue);

// All procedures of the server.
void RegisterAllProcedures(TProcedureCatalogue& catalogue);
