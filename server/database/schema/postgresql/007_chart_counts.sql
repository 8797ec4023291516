-- Charts count occurrences per calendar day. Without statistics of the day the planner expects one group per
-- row and sorts the whole log; with them it counts the days in a hash table.
CREATE STATISTICS ST_T_OCCURRENCES_OCCURRENCE_DAY ON (CAST(OCCURRENCE_DATE AS DATE)) FROM T_OCCURRENCES;
