#pragma once

#include <cstdint>
#include <string_view>

#include "database/StoredProcedure.h"
#include "common/Utils.h"

// The shape every entity's record helpers share: records carry CODE_PK and NAME, lists are std::vectors.
// Each entity names its own helpers (IndexOfUser, AppendCamera, ...) over these.

template <class List>
int IndexOfRecord(int32_t code, const List& list) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].CODE_PK == code) return static_cast<int>(i);
    }
    return -1;
}

template <class Record, class List>
void AppendRecord(const Record& record, List& list) {
    list.push_back(record);
}

// Copies the first record whose name equals `name` ignoring case.
template <class Record, class List>
bool FindRecordByName(std::string_view name, const List& list, Record& record) {
    for (const auto& candidate : list) {
        if (SameText(candidate.NAME, name)) {
            record = candidate;
            return true;
        }
    }
    return false;
}

// Opens the command's result set and closes it again in every outcome, found or not, thrown or not.
class TOpenedCommand {
public:
    explicit TOpenedCommand(TStoredProcedure& command) : Command_(command) { Command_.Open(); }
    ~TOpenedCommand() { Command_.Close(); }
    TOpenedCommand(const TOpenedCommand&) = delete;
    TOpenedCommand& operator=(const TOpenedCommand&) = delete;

private:
    TStoredProcedure& Command_;
};

// Opens the command and walks its rows into a list with the entity's reader; the command ends closed.
template <class List, class Reader>
List ReadAll(TStoredProcedure& command, Reader read) {
    const TOpenedCommand opened(command);
    List list;
    list.reserve(command.RecordCount());
    while (!command.Eof()) {
        typename List::value_type record{};
        read(command.Rows(), record);
        list.push_back(std::move(record));
        command.Next();
    }
    return list;
}
