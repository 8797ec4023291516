-- The request search. The current state is read per request only where a statement asks for it, so
-- counting and paging every request does not look up each one's history. The folded texts, which
-- PostgreSQL keeps indexed, are folded as they are read here.
DROP VIEW V_REQUESTS_SIMPLE;
CREATE VIEW V_REQUESTS_SIMPLE AS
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
    RA.OBS              AS OBS,
    TV_FOLD(R.TITLE)    AS TITLE_FOLD,
    TV_FOLD(R.PROBLEMS) AS PROBLEMS_FOLD,
    TV_FOLD(RE.ARRANGEMENTS) AS ARRANGEMENTS_FOLD,
    TV_FOLD(RA.OBS)     AS OBS_FOLD
FROM T_REQUESTS R
INNER JOIN T_REQUEST_TYPES RT ON RT.CODE_PK = R.REQUEST_TYPE
LEFT JOIN T_REQUESTS_END RE ON RE.REQUEST = R.CODE
LEFT JOIN T_REQUESTS_APPROVATION RA ON RA.REQUEST = R.CODE;
