#pragma once

#include <functional>
#include <string>
#include <vector>

#include "database/DatabaseConnection.h"
#include "web/DataGrid.h"

// One grid column read from SQL. The expression is the system's own SQL text, never a user's; an empty one
// is a column the page fills itself (the edit and delete icons) and cannot order the rows.
struct TSqlGridColumn {
    std::string Expression;
    // How the value is read and ordered: texts by their folded form (TV_FOLD), numbers and moments by value.
    TGridColumnKind Kind = TGridColumnKind::Text;
};

// What a grid lists: the rows of From that pass Where (its "?" bound to Values), keyed by Key.
struct TSqlGridQuery {
    std::string From;
    std::string Key;
    std::string Where;
    std::vector<TDbValue> Values;
    std::vector<TSqlGridColumn> Columns;
    // The order while no column is chosen; the key always breaks ties (in the direction of the order), so
    // pages neither repeat nor skip rows.
    std::string DefaultOrder;
};

// Rows counted and read one page at a time (COUNT, then ORDER BY … LIMIT … OFFSET …), so a list of any length
// costs one page of memory. The column that orders the rows is taken from the query by its index alone.
class TSqlGridSource : public TGridModel {
public:
    TSqlGridSource(TDatabaseConnection& connection, TSqlGridQuery query);

    size_t RowCount() override;
    std::vector<TGridRow> Rows(const TGridSort& sort, size_t first, size_t count) override;

    // Adjusts each row read before the grid shows it (texts of the page's own, icons).
    std::function<void(TGridRow&)> OnRow;

    // The SQL Rows runs for a sort: the statement's text without its LIMIT and OFFSET values.
    std::string RowsSql(const TGridSort& sort) const;

private:
    std::string WhereClause() const;

    TDatabaseConnection& Connection_;
    TSqlGridQuery Query_;
};
