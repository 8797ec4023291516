-- The request list: the current state is read per request only where a statement asks for it, so
-- counting and paging every request does not look up each one's history.
CREATE OR REPLACE VIEW V_REQUESTS_SIMPLE AS
SELECT
    R.CODE              AS CODE,
    R.DATE              AS DATE,
    R.TITLE             AS TITLE,
    R.PROBLEMS          AS PROBLEMS,
    RT.NAME             AS REQUEST_TYPE,
    R.REQUEST_TYPE      AS REQUEST_TYPE_CODE,
    R.OPERATOR          AS OPERATOR,
    R.RESERVED          AS RESERVED,
    (SELECT S.STATE FROM T_REQUEST_STATE_CHANGES S
     WHERE S.REQUEST = R.CODE ORDER BY S.CODE_PK DESC LIMIT 1) AS STATE,
    RT.SOLVE_TIME       AS SOLVE_TIME,
    RE.DATE             AS END_DATE,
    RE.ARRANGEMENTS     AS ARRANGEMENTS,
    RA.DATE             AS APPROVATION_DATE,
    RA.OBS              AS OBS
FROM T_REQUESTS R
INNER JOIN T_REQUEST_TYPES RT ON RT.CODE_PK = R.REQUEST_TYPE
LEFT JOIN T_REQUESTS_END RE ON RE.REQUEST = R.CODE
LEFT JOIN T_REQUESTS_APPROVATION RA ON RA.REQUEST = R.CODE;

-- Words are found anywhere in the folded texts through trigram indexes. The extension lives in public,
-- where every schema of the database reaches it.
CREATE EXTENSION IF NOT EXISTS pg_trgm SCHEMA public;
CREATE INDEX IX_T_REQUESTS_TITLE_WORDS ON T_REQUESTS USING GIN (TV_FOLD(TITLE) public.gin_trgm_ops);
CREATE INDEX IX_T_REQUESTS_PROBLEMS_WORDS ON T_REQUESTS USING GIN (TV_FOLD(PROBLEMS) public.gin_trgm_ops);
CREATE INDEX IX_T_REQUESTS_END_ARRANGEMENTS_WORDS ON T_REQUESTS_END
    USING GIN (TV_FOLD(ARRANGEMENTS) public.gin_trgm_ops);
CREATE INDEX IX_T_REQUESTS_APPROVATION_OBS_WORDS ON T_REQUESTS_APPROVATION USING GIN (TV_FOLD(OBS) public.gin_trgm_ops);
