-- A change counter on every user, so that open sessions notice when the user or its types were changed
-- (rights taken away, disabled, renamed) and read the user again. Every write moves it on: updates of the
-- user row and inserts and deletes of its type rows.

ALTER TABLE T_USERS ADD COLUMN CHANGE_COUNT INTEGER NOT NULL DEFAULT 0;

-- Only when the statement itself left the counter alone, so the trigger's own update does not count twice.
CREATE TRIGGER TR_USERS_CHANGED AFTER UPDATE ON T_USERS
WHEN NEW.CHANGE_COUNT = OLD.CHANGE_COUNT
BEGIN
    UPDATE T_USERS SET CHANGE_COUNT = OLD.CHANGE_COUNT + 1 WHERE CODE_PK = NEW.CODE_PK;
END;

CREATE TRIGGER TR_USERS_USER_TYPES_INSERTED AFTER INSERT ON T_USERS_USER_TYPES
BEGIN
    UPDATE T_USERS SET CHANGE_COUNT = CHANGE_COUNT + 1 WHERE CODE_PK = NEW.USER_CODE;
END;

CREATE TRIGGER TR_USERS_USER_TYPES_DELETED AFTER DELETE ON T_USERS_USER_TYPES
BEGIN
    UPDATE T_USERS SET CHANGE_COUNT = CHANGE_COUNT + 1 WHERE CODE_PK = OLD.USER_CODE;
END;
