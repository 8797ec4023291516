#pragma once

#include <cstddef>
#include <memory>
#include <set>

#include "data/OccurrenceFilter.h"

// A search the three occurrence pages hand to one another, so that Back shows the same content again: the
// criteria, the numbers found (shared, never copied), and where the list stood.
struct TOccurrenceSearch {
    TOccurrenceFilterData Criteria;
    std::shared_ptr<const TOccurrenceMatches> Matches = std::make_shared<TOccurrenceMatches>();
    int ListPage = 0;
    int ListPageSize = 10;
    std::set<size_t> Selected;  // positions in Matches checked for printing
};

// Each opens its page with the search (ShowOccurrenceFilter with the criteria only).
void ShowOccurrenceFilter(const TOccurrenceFilterData& criteria);
void ShowOccurrences(TOccurrenceSearch search);
void ShowOccurrenceDetail(TOccurrenceFilterItem item, TOccurrenceSearch search);
