/*
 * Builds the shared help-desk database that request tests start from, on top of the backend
 * fixture. SetUp creates a database manager over the test connection, then inserts four users, one
 * request type, four devices and one free-text custom field per request step, keeping each key in
 * a member the tests read. AddUser writes users with plain SQL, Value and Open build request data
 * from the kept keys, and Count reads the first cell of a query. Every helper relies on a
 * completed SetUp, and TearDown releases the manager before the base teardown runs.
 */
#include "tests/helpdesk/HelpDeskFixture.h"

#include "common/DateTime.h"

void THelpDeskTest::SetUp() {
    TBackendTest::SetUp();
    // A skipped or fatally failed base setup ends here, which leaves Manager_ null and every key
    // at 0.
    if (IsSkipped() || HasFatalFailure()) return;
    Manager_ = std::make_unique<TDatabaseManager>(Connection());
    // The type bits 2, 4, 4 and 1 give an operator, two technicians and an administrator.
    Operator = AddUser("Olga Operadora", "olga@example.com", 2);
    Technician = AddUser("Tiago Técnico", "tiago@example.com", 4);
    OtherTechnician = AddUser("Teresa Técnica", "TERESA@example.com", 4);
    Administrator = AddUser("Ana Admin", "ana@example.com", 1);

    TRequestTypeData type;
    type.CODE = -100;
    type.NAME = "Câmera";
    type.ENABLED = true;
    type.SOLVE_TIME = 4;
    ASSERT_EQ(Manager_->RequestTypes->Insert(type), rtDone);
    // The fresh database holds only this type, so the first row selected is the one just inserted;
    // at() throws if the insert stored nothing.
    RequestType = Manager_->RequestTypes->Select(false).at(0).CODE_PK;

    // This generic lambda serves all three device registers by building a default element of the
    // register's TList. It uses EXPECT rather than ASSERT because gtest's ASSERT macros only
    // compile in functions returning void. It returns 0 when no stored row has the name.
    const auto addDevice = [](auto& devices, const std::string& name) {
        typename std::remove_reference_t<decltype(devices)>::TList::value_type device;
        device.NAME = name;
        device.ENABLED = true;
        EXPECT_EQ(devices.Insert(device), drDone);
        for (const auto& stored : devices.Select(true)) {
            if (stored.NAME == name) return stored.CODE_PK;
        }
        return 0;
    };
    CameraA = addDevice(*Manager_->Cameras, "Portaria");
    CameraB = addDevice(*Manager_->Cameras, "Estacionamento");
    IOController = addDevice(*Manager_->IOControllers, "IO Norte");
    VideoServer = addDevice(*Manager_->VideoServers, "VS 1");

    for (int32_t reg : {srRequestInsertion, srRequestResolution, srRequestApproval}) {
        TCustomFieldData field;
        field.NAME = "Campo " + std::to_string(reg);
        field.SYSTEM_REGISTER = reg;
        field.ENABLED = true;
        field.FIELD_TYPE = cftText;
        field.Items.push_back({-1, 0, field.NAME, true});
        ASSERT_EQ(Manager_->CustomFields->Insert(field), cfrDone);
        // StepItem has four slots and is indexed by the register value itself. Only this step's
        // field exists so far, so the first field and its single item are the ones just inserted.
        StepItem[reg] = Manager_->CustomFields->Select(reg, true).at(0).Items.at(0).CODE;
    }
}

void THelpDeskTest::TearDown() {
    // The manager is dropped before the base teardown, since it was built over that fixture's
    // connection.
    Manager_.reset();
    TBackendTest::TearDown();
}

int32_t THelpDeskTest::AddUser(const std::string& name, const std::string& email, int typeBits) {
    // The key is MAX+1, and CODE_PK and CODE share it. For example, a highest key of 3 gives key 4
    // with the username "user4".
    const int64_t key = Count("SELECT MAX(CODE_PK) FROM T_USERS") + 1;
    Connection().Execute(
        "INSERT INTO T_USERS (CODE_PK, CODE, NAME, ENABLED, USERNAME, EMAIL, CHANGE_PASSWORD) VALUES (?, ?, ?, 1, ?, ?, 0)",
        {key, key, name, "user" + std::to_string(key), email.empty() ? TDbValue{} : TDbValue{email}});
    // Bits 1, 2 and 4 become USERTYPE rows 1, 2 and 3. For example, typeBits 5 adds types 1 and 3.
    for (int type = 1; type <= 3; ++type) {
        if (typeBits & (1 << (type - 1)))
            Connection().Execute("INSERT INTO T_USERS_USER_TYPES (USER_CODE, USERTYPE) VALUES (?, ?)",
                                 {key, int64_t{type}});
    }
    return static_cast<int32_t>(key);
}

TCustomFieldRelationshipData THelpDeskTest::Value(int32_t systemRegister, const std::string& text) const {
    TCustomFieldRelationshipData value;
    // The register is not range-checked, and a step with no field in SetUp yields item 0.
    value.CUSTOM_FIELD_ITEM = StepItem[systemRegister];
    value.VALUE = text;
    return value;
}

int32_t THelpDeskTest::Open(TDateTime date, const std::string& title, int32_t parent) {
    TRequestData request;
    request.REQUEST_TYPE = RequestType;
    request.DATE = date;
    request.OPERATOR = Operator;
    request.TITLE = title;
    request.PROBLEMS = "No picture since 9:00\nCable cut?";
    request.PARENT = parent;
    request.CustomFields.push_back(Value(srRequestInsertion, "opened value"));
    Requests().Insert(request);
    // The request number is read back from request.CODE after the insert.
    return request.CODE;
}

int64_t THelpDeskTest::Count(const std::string& sql) {
    TResultSet rows = Connection().Query(sql);
    // A query with no rows counts as 0; otherwise the first column of the first row is returned as
    // a 64-bit integer.
    return rows.IsEmpty() ? 0 : DbValueAsInt64(rows.FieldAt(0, rows.Columns().at(0)).Value());
}
