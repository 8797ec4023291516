-- Charts count occurrences per calendar day: an index on the day of each occurrence hands the days over in
-- order, so the count of a large log needs no sort.
CREATE INDEX IX_T_OCCURRENCES_OCCURRENCE_DAY ON T_OCCURRENCES (substr(OCCURRENCE_DATE, 1, 10));
