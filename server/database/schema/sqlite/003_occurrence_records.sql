-- Occurrence records: the temporary name of the form an occurrence was stored from, so that files still
-- waiting in the upload areas after a crash are found and moved to the occurrence at the next start, and
-- the indexes the occurrence lists and searches read through.

-- NULL for occurrences stored before the name was kept.
ALTER TABLE T_OCCURRENCES ADD COLUMN TEMPORARY_NAME VARCHAR(64);
CREATE INDEX IX_T_OCCURRENCES_TEMPORARY_NAME ON T_OCCURRENCES (TEMPORARY_NAME);

-- The camera condition of a search asks for the occurrences of some cameras: answered from the index alone.
DROP INDEX IX_T_OCCURRENCE_CAMERAS_CAMERA;
CREATE INDEX IX_T_OCCURRENCE_CAMERAS_CAMERA ON T_OCCURRENCE_CAMERAS (CAMERA, OCCURRENCE);

-- The custom-field conditions of a search go from an item to the occurrences holding it.
DROP INDEX IX_T_OCCURRENCES_CUSTOM_FIELDS_ITEM;
CREATE INDEX IX_T_OCCURRENCES_CUSTOM_FIELDS_ITEM ON T_OCCURRENCES_CUSTOM_FIELDS (CUSTOM_FIELD_ITEM, OCCURRENCE);

-- Lists sorted by the moment of the incident, newest first, break ties by number.
DROP INDEX IX_T_OCCURRENCES_OCCURRENCE_DATE;
CREATE INDEX IX_T_OCCURRENCES_OCCURRENCE_DATE ON T_OCCURRENCES (OCCURRENCE_DATE, CODE);
