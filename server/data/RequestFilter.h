#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "common/Types.h"
#include "data/Request.h"
#include "data/RequestFilterData.h"
#include "data/SearchConditions.h"
#include "database/DatabaseConnection.h"

// Every condition of the filter, over the view V_REQUESTS_SIMPLE under the alias V (its STATE is the current
// state): "… FROM V_REQUESTS_SIMPLE V <where.Clause()>". Words of the texts must all occur (no case, no
// accents, "%" and "_" as themselves); within a list of codes one is enough; a date range counts only when
// its start is set and covers both ends; the repaired devices must be exactly the chosen ones; every
// custom-field condition of a step must hold. A state outside 1 to 5 matches nothing.
void AddRequestConditions(TSqlWhere& where, const TRequestFilterData& filter);

// The requests a user opened or reserved: the list the menu's "Inquire" shows.
void AddUserRequestsCondition(TSqlWhere& where, int32_t user);

// The order of every request list: newest first, the higher number first among requests of one moment.
inline constexpr const char* kRequestListOrder = "V.DATE DESC, V.CODE DESC";

// The requests a filter finds, newest first. Only numbers travel: a page reads the rows it shows with Items.
class TRequestFilter {
public:
    explicit TRequestFilter(TDatabaseConnection& connection) : Connection_(connection) {}

    static constexpr size_t kAll = std::numeric_limits<size_t>::max();

    size_t Count(const TRequestFilterData& filter);
    // The numbers of the matching requests, `count` of them from position `first` of the newest-first order.
    TIntegerArray Search(const TRequestFilterData& filter, size_t first = 0, size_t count = kAll);
    // The list rows of the requests, in the order of the numbers given; a number that names no request is
    // left out.
    TRequestFilterList Items(const TIntegerArray& codes);

private:
    TDatabaseConnection& Connection_;
};
