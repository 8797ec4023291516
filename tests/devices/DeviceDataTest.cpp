/*
 * Tests the data layer of the camera, IO controller and video server registers against each
 * backend that TELVORA_INSTANTIATE_BACKENDS instantiates. SetUp builds a TDatabaseManager on the
 * fixture's connection, and each test hands one generic lambda to ForEachRegister, which runs it
 * on the three registers' access objects in turn. The lambda builds records with MakeDevice, finds
 * the record type through RecordOf, and checks results through Select, Insert, Update and Delete.
 * Stored and Names read the register back for comparison. The registers run one after another
 * inside a single test, so rows written for an earlier register are still in its own table when
 * the next one runs.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "data/DatabaseManager.h"
#include "tests/devices/DeviceUses.h"
#include "data/Devices.h"
#include "tests/support/TestDatabase.h"

namespace {

// One register under test: where its rows live and which resolution table refers to them.
struct TRegisterCase {
    // Label of the register, the same text as the SCOPED_TRACE that ForEachRegister opens for it.
    std::string Name;
    // Table that CountRows reads, to prove that refused or throwing writes added no row.
    std::string Table;
    // Table and column that UseDeviceInResolution writes a device key into, which makes that
    // device count as in use.
    std::string ResolutionTable;
    std::string ResolutionColumn;
};

// Sets only the four editable fields and leaves CODE_PK value-initialised, because Insert is
// expected to assign the key; the tests check that it comes back positive.
template <class Record>
Record MakeDevice(const std::string& name, const std::string& description, bool enabled,
                  const std::string& property) {
    Record device{};
    device.NAME = name;
    device.DESCRIPTION = description;
    device.ENABLED = enabled;
    device.PROPERTY = property;
    return device;
}

// Element type of the container that Select(true) returns, with const and reference removed. It
// lets the generic lambdas name the record of whichever register they receive, and it needs that
// container to have a value_type.
template <class Access>
using RecordOf = typename std::remove_cvref_t<decltype(std::declval<Access&>().Select(true))>::value_type;

class DeviceDataTest : public TBackendTest {
protected:
    // The manager is built only when the base fixture neither skipped the test nor failed fatally;
    // in either of those cases gtest does not run the test body.
    void SetUp() override {
        TBackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Manager = std::make_unique<TDatabaseManager>(Connection());
    }

    void TearDown() override {
        // The manager is released before the base fixture's own teardown runs.
        Manager.reset();
        TBackendTest::TearDown();
    }

    // Runs the body on each of the three registers of the session's manager.
    template <class Body>
    void ForEachRegister(Body body) {
        {
            // Each trace sits in its own block, so a failure message names only the register whose
            // body was running.
            SCOPED_TRACE("cameras");
            body(*Manager->Cameras,
                 TRegisterCase{"cameras", "T_CAMERAS", "T_REQUESTS_END_CAMERAS", "CAMERA"});
        }
        {
            SCOPED_TRACE("IO controllers");
            body(*Manager->IOControllers, TRegisterCase{"IO controllers", "T_IO_CONTROLLERS",
                                                        "T_REQUESTS_END_IO_CONTROLLERS", "IO_CONTROLLER"});
        }
        {
            SCOPED_TRACE("video servers");
            body(*Manager->VideoServers, TRegisterCase{"video servers", "T_VIDEO_SERVERS",
                                                       "T_REQUESTS_END_VIDEO_SERVERS", "VIDEO_SERVER"});
        }
    }

    // The stored device of that name, with all fields; a default record when there is none.
    template <class Access>
    static RecordOf<Access> Stored(Access& devices, const std::string& name) {
        // Select(true) includes disabled devices, so those can be found too. A missing name is a
        // non-fatal failure: the test goes on with a default record whose CODE_PK is zero.
        for (const auto& device : devices.Select(true)) {
            if (device.NAME == name)
                return device;
        }
        ADD_FAILURE() << "no device " << name;
        return {};
    }

    // Names keep the order Select returns, and the tests compare them with ordered vectors, so
    // this also checks sorting.
    template <class Access>
    static std::vector<std::string> Names(Access& devices, bool includeDisabled) {
        std::vector<std::string> names;
        for (const auto& device : devices.Select(includeDisabled))
            names.push_back(device.NAME);
        return names;
    }

    // Owns the database manager for one test; the three registers are reached through its Cameras,
    // IOControllers and VideoServers members.
    std::unique_ptr<TDatabaseManager> Manager;
};

TEST_P(DeviceDataTest, StoredDevicesComeBackByNameWithTheirFieldsAndDisabledOnesOnlyWhenAsked) {
    ForEachRegister([&](auto& devices, const TRegisterCase&) {
        using Record = RecordOf<std::remove_reference_t<decltype(devices)>>;
        ASSERT_EQ(devices.Insert(MakeDevice<Record>("Portão Norte", "Entrada principal", true, "PAT-1")),
                  drDone);
        ASSERT_EQ(devices.Insert(MakeDevice<Record>("Átrio", "", false, "")), drDone);
        // The blanks around this name must be gone once it is stored, so it reads back as "bloco
        // B".
        ASSERT_EQ(devices.Insert(MakeDevice<Record>("  bloco B ", "Garagem", true, "PAT-2")), drDone);

        // Ordered as people read names: accents and case make no difference; names are stored trimmed.
        EXPECT_EQ(Names(devices, true), (std::vector<std::string>{"Átrio", "bloco B", "Portão Norte"}));
        // Without disabled devices the disabled "Átrio" drops out and the order of the other two
        // is unchanged.
        EXPECT_EQ(Names(devices, false), (std::vector<std::string>{"bloco B", "Portão Norte"}));

        const Record gate = Stored(devices, "Portão Norte");
        EXPECT_GT(gate.CODE_PK, 0);
        EXPECT_EQ(gate.DESCRIPTION, "Entrada principal");
        EXPECT_TRUE(gate.ENABLED);
        EXPECT_EQ(gate.PROPERTY, "PAT-1");
        const Record atrium = Stored(devices, "Átrio");
        // Each insert gets a key of its own.
        EXPECT_NE(atrium.CODE_PK, gate.CODE_PK);
        EXPECT_EQ(atrium.DESCRIPTION, "");
        EXPECT_FALSE(atrium.ENABLED);
        EXPECT_EQ(atrium.PROPERTY, "");

        // An update may keep the device's own name in another spelling; the key finds the row.
        Record changed = Stored(devices, "bloco B");
        // The key is kept to prove that the renamed row is the same row, not a new one.
        const int32_t key = changed.CODE_PK;
        changed.NAME = "Bloco B";
        changed.DESCRIPTION = "";
        changed.ENABLED = false;
        changed.PROPERTY = "PAT-3";
        // "Bloco B" differs from the stored "bloco B" only in case; that would clash with any
        // other device, but not with the device itself.
        ASSERT_EQ(devices.Update(changed), drDone);
        const Record stored = Stored(devices, "Bloco B");
        EXPECT_EQ(stored.CODE_PK, key);
        EXPECT_EQ(stored.DESCRIPTION, "");
        EXPECT_FALSE(stored.ENABLED);
        EXPECT_EQ(stored.PROPERTY, "PAT-3");
        // The update wrote to that one row only.
        EXPECT_EQ(Stored(devices, "Portão Norte").DESCRIPTION, "Entrada principal");
    });
}

TEST_P(DeviceDataTest, ANameIsRefusedWhenAnotherDeviceOfTheRegisterHasItInAnySpelling) {
    // Every register gets the same names: a name taken in one register is free in the others.
    ForEachRegister([&](auto& devices, const TRegisterCase& test) {
        using Record = RecordOf<std::remove_reference_t<decltype(devices)>>;
        ASSERT_EQ(devices.Insert(MakeDevice<Record>("Portão Norte", "a", true, "")), drDone);
        ASSERT_EQ(devices.Insert(MakeDevice<Record>("Sala", "b", true, "")), drDone);
        // Baseline for the check that refused inserts leave the table as it was.
        const int64_t rows = CountRows(Connection(), test.Table);

        // The four spellings differ in case, accents and surrounding blanks, and each one must be
        // refused as the same name.
        for (const std::string name : {"Portão Norte", "PORTAO NORTE", "portão norte", "  Portao Norte  "}) {
            EXPECT_EQ(devices.Insert(MakeDevice<Record>(name, "c", true, "")), drNameExists) << name;
        }
        EXPECT_EQ(CountRows(Connection(), test.Table), rows);

        Record room = Stored(devices, "Sala");
        room.NAME = "portao NORTE";
        room.DESCRIPTION = "changed";
        // A rename to a taken name is refused, and the check that follows shows the new
        // description was not written either.
        EXPECT_EQ(devices.Update(room), drNameExists);
        EXPECT_EQ(Stored(devices, "Sala").DESCRIPTION, "b");
        EXPECT_EQ(Stored(devices, "Portão Norte").DESCRIPTION, "a");
    });
}

TEST_P(DeviceDataTest, ADeviceThatStoredRecordsReferToIsKeptAndAFreeOneIsDeleted) {
    ForEachRegister([&](auto& devices, const TRegisterCase& test) {
        using Record = RecordOf<std::remove_reference_t<decltype(devices)>>;
        ASSERT_EQ(devices.Insert(MakeDevice<Record>("Reparado", "", true, "")), drDone);
        ASSERT_EQ(devices.Insert(MakeDevice<Record>("Livre", "", true, "")), drDone);
        const int32_t repaired = Stored(devices, "Reparado").CODE_PK;
        // Makes "Reparado" referenced from this register's resolution table, so deleting it must
        // be refused.
        UseDeviceInResolution(Connection(), test.ResolutionTable, test.ResolutionColumn, repaired);

        EXPECT_EQ(devices.Delete(repaired), drInUse);
        EXPECT_EQ(devices.Delete(Stored(devices, "Livre").CODE_PK), drDone);
        EXPECT_EQ(Names(devices, true), std::vector<std::string>{"Reparado"});
        // A device that is gone already is no refusal.
        EXPECT_EQ(devices.Delete(repaired + 1000), drDone);
    });

    // Occurrences name cameras too.
    TCamera& cameras = *Manager->Cameras;
    // Only the camera register is also referred to from occurrences, so this case runs outside
    // ForEachRegister.
    ASSERT_EQ(cameras.Insert(MakeDevice<TCameraData>("Recepção", "", true, "")), drDone);
    const int32_t reception = Stored(cameras, "Recepção").CODE_PK;
    UseCameraInOccurrence(Connection(), reception);
    EXPECT_EQ(cameras.Delete(reception), drInUse);
    // The refused camera keeps its row and its key.
    EXPECT_EQ(Stored(cameras, "Recepção").CODE_PK, reception);
}

TEST_P(DeviceDataTest, WhatStoresNothingIsNeverReportedAsStored) {
    ForEachRegister([&](auto& devices, const TRegisterCase& test) {
        using Record = RecordOf<std::remove_reference_t<decltype(devices)>>;
        ASSERT_EQ(devices.Insert(MakeDevice<Record>("Sumida", "", true, "")), drDone);
        Record gone = Stored(devices, "Sumida");
        ASSERT_EQ(devices.Delete(gone.CODE_PK), drDone);

        // Another session deleted the device while it was being edited: the typing is not silently lost.
        gone.DESCRIPTION = "editada";
        // The device was deleted after this copy was read; the update has to throw TDatabaseError
        // rather than return a result code.
        EXPECT_THROW(devices.Update(gone), TDatabaseError);
        // A device must have a name to be listed by.
        EXPECT_THROW(devices.Insert(MakeDevice<Record>("", "x", true, "")), TDatabaseError);
        EXPECT_THROW(devices.Insert(MakeDevice<Record>("   ", "x", true, "")), TDatabaseError);
        // Zero rows shows that neither throwing insert left a row and that the earlier delete
        // really removed the device.
        EXPECT_EQ(CountRows(Connection(), test.Table), 0);
    });
}

TEST_P(DeviceDataTest, AJoinedCameraIsReadFromItsPrefixedColumns) {
    ASSERT_EQ(Manager->Cameras->Insert(MakeDevice<TCameraData>("Doca", "Carga", false, "PAT-9")), drDone);
    // The extra T_OCCURRENCES_CODE column stands for the other tables of a join and must be
    // ignored. Each camera field is read from its column with the T_CAMERAS_ prefix. Only one
    // camera is stored, so the result holds one row.
    TResultSet rows = Connection().Query(
        "SELECT 7 AS T_OCCURRENCES_CODE, CODE_PK AS T_CAMERAS_CODE_PK, NAME AS T_CAMERAS_NAME, "
        "DESCRIPTION AS T_CAMERAS_DESCRIPTION, ENABLED AS T_CAMERAS_ENABLED, PROPERTY AS T_CAMERAS_PROPERTY "
        "FROM T_CAMERAS");
    TCameraData camera;
    ReadJoinedCameraData(rows, camera);
    EXPECT_EQ(camera.CODE_PK, Stored(*Manager->Cameras, "Doca").CODE_PK);
    EXPECT_EQ(camera.NAME, "Doca");
    EXPECT_EQ(camera.DESCRIPTION, "Carga");
    EXPECT_FALSE(camera.ENABLED);
    EXPECT_EQ(camera.PROPERTY, "PAT-9");
}

// Runs every test of this fixture once for each configured backend.
TELVORA_INSTANTIATE_BACKENDS(DeviceDataTest);

}  // namespace
