#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/Types.h"
#include "data/CustomField.h"
#include "database/DatabaseValue.h"

// The LIKE pattern of a folded column that finds the text anywhere in it: the folded text with "%", "_" and
// "\" escaped for ESCAPE '\', between two "%". A user's "%" or "_" is then found as itself.
std::string ContainsPattern(std::string_view text);
// The same without the surrounding "%": the whole folded value must equal the text.
std::string EqualsPattern(std::string_view text);

// "(?, ?, ?)" for n values: the shape of an IN list whose values are bound.
std::string InPlaceholders(size_t count);
std::vector<TDbValue> CodeValues(const TIntegerArray& codes);

// Where the custom values of one kind of record are stored, and the record's key column there.
struct TCustomValueTable {
    std::string_view Table;
    std::string_view OwnerColumn;
};
inline constexpr TCustomValueTable kOccurrenceCustomValues{"T_OCCURRENCES_CUSTOM_FIELDS", "OCCURRENCE"};
inline constexpr TCustomValueTable kRequestCustomValues{"T_REQUESTS_CUSTOM_FIELDS", "REQUEST"};
inline constexpr TCustomValueTable kRequestEndCustomValues{"T_REQUESTS_END_CUSTOM_FIELDS", "REQUEST_END"};
inline constexpr TCustomValueTable kRequestApprovationCustomValues{"T_REQUESTS_APPROVATION_CUSTOM_FIELDS",
                                                                   "REQUEST_APPROVATION"};

// How the typed value of a number field is compared: the occurrence search wants the whole value, the
// request search finds it inside the stored text.
enum class TNumberMatch { Whole, Contained };

// One record-kind's table of repaired devices: a request's rows name the devices it repaired.
struct TDeviceSetTable {
    std::string_view Table;
    std::string_view OwnerColumn;
    std::string_view DeviceColumn;
};

// A WHERE clause built condition by condition: the program chooses the statement's shape, and every value a
// user gave is bound to a "?", never written into the text. All conditions must hold.
class TSqlWhere {
public:
    // Adds the condition (SQL of the program's own, with a "?" for each value) with its values.
    void And(std::string_view condition, std::vector<TDbValue> values = {});
    // Each word of the text (SplitWords: blanks separate words, a double-quoted stretch is one) must occur in
    // the column, ignoring case and accents. An empty text adds nothing.
    void AllWords(std::string_view column, std::string_view text);
    // The same over a column that already holds the folded text (an indexed copy), which is compared as it is.
    void AllFoldedWords(std::string_view foldedColumn, std::string_view text);
    // The column holds one of the codes; an empty list adds nothing.
    void AnyOf(std::string_view column, const TIntegerArray& codes);
    // The moment lies between from and to, both included, bound as timestamps. An unset from (below 0, the
    // "no date" −1) adds nothing; to alone is never used.
    void Between(std::string_view column, TDateTime from, TDateTime to);
    // Every condition must be met by a value the record stores for the condition's field: text fields by all
    // the words of the typed text, number fields by the typed number, list fields by the chosen item (two
    // checked boxes of one field are two conditions, so the record must hold both). ownerKey is the SQL of
    // the record's key in the outer statement.
    void CustomFields(const TCustomValueTable& table, std::string_view ownerKey,
                      const TCustomFieldRelationshipList& conditions, TNumberMatch numbers);
    // The record's devices in the table are exactly the chosen ones: as many rows as chosen devices, and every
    // chosen device among them. An empty list adds nothing.
    void ExactDeviceSet(const TDeviceSetTable& table, std::string_view ownerKey, const TIntegerArray& devices);

    bool Empty() const { return Conditions_.empty(); }
    // " WHERE c1 AND c2 …", or the empty text when there is no condition.
    std::string Clause() const;
    // "c1 AND c2 …", or "1 = 1" when there is no condition.
    std::string Conditions() const;
    const std::vector<TDbValue>& Values() const { return Values_; }

private:
    // Each word of the text as a folded LIKE on the expression.
    void Words(const std::string& foldedExpression, std::string_view text);

    std::vector<std::string> Conditions_;
    std::vector<TDbValue> Values_;
};
