-- The deadline monitors' memory, so that a restart does not warn again. MONITOR: 1 the overdue
-- monitor, 2 the near-deadline monitor. CLEARED is when the monitor last emptied its list (the
-- near-deadline monitor) or last ran a pass (the overdue monitor).
CREATE TABLE T_REQUEST_MONITORS (
    MONITOR INTEGER NOT NULL PRIMARY KEY CHECK (MONITOR IN (1, 2)),
    CLEARED TIMESTAMP
);

CREATE TABLE T_REQUEST_WARNINGS (
    MONITOR INTEGER NOT NULL CHECK (MONITOR IN (1, 2)),
    REQUEST INTEGER NOT NULL REFERENCES T_REQUESTS (CODE),
    PRIMARY KEY (MONITOR, REQUEST)
);
CREATE INDEX IX_T_REQUEST_WARNINGS_REQUEST ON T_REQUEST_WARNINGS (REQUEST);
