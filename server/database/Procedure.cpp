/*
 * Keeps the known procedures in a map ordered by name and fills it by calling each area's
 * registration in turn.
 */
#include "database/Procedure.h"

void TProcedureCatalogue::Add(TProcedureDefinition definition) {
    // The name is copied before the definition is moved into the map, because the error message
    // still needs it afterwards.
    const std::string name = definition.Name;
    if (!definition.Body) throw TDatabaseError("procedure without a body: " + name);
    // On a duplicate name, emplace leaves the first definition in place.
    if (!Procedures_.emplace(name, std::move(definition)).second) {
        throw TDatabaseError("procedure registered twice: " + name);
    }
}

const TProcedureDefinition* TProcedureCatalogue::Find(std::string_view name) const {
    const auto it = Procedures_.find(name);
    // Gives nullptr for an unknown name.
    return it == Procedures_.end() ? nullptr : &it->second;
}

std::vector<std::string> TProcedureCatalogue::Names() const {
    std::vector<std::string> names;
    // The names come out in the map's sorted order.
    for (const auto& [name, definition] : Procedures_) names.push_back(name);
    return names;
}

void RegisterAllProcedures(TProcedureCatalogue& catalogue) {
    RegisterFunctionProcedures(catalogue);
    RegisterUserProcedures(catalogue);
    RegisterConfigurationProcedures(catalogue);
    RegisterCustomFieldProcedures(catalogue);
    RegisterDeviceProcedures(catalogue);
    RegisterOccurrenceProcedures(catalogue);
    RegisterRequestProcedures(catalogue);
}
