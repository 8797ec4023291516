/*
 * Tests the request register on each database backend, starting from the help desk fixture's
 * seeded users, type, devices and custom fields. Reserve, Solve and Approve move a request through
 * its states. Select reads it back as a full record that gathers its type, users, resolution,
 * approval, devices and custom values. The tests check the lifecycle, refusals from the wrong
 * state, a race between two reservations, rollback after a failed step and the rules of the
 * request type register. Two plain tests cover the deadline arithmetic and text helpers of the
 * request library. At keeps every timestamp on one fixed day.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "common/DateTime.h"
#include "helpdesk/RequestLibrary.h"
#include "tests/helpdesk/HelpDeskFixture.h"

namespace {

// Builds a time of day on one fixed day, so the tests compare times only. The minute and second
// default to 0.
TDateTime At(int hour, int minute = 0, int second = 0) {
    return EncodeDateTime({2026, 3, 10, hour, minute, second, 0});
}

class RequestTest : public THelpDeskTest {};

// Open, reserve, solve with devices, reprove; a new request continues it and is approved. Every step's
// custom value and every device come back on reading.
TEST_P(RequestTest, WholeLifeCycleWithValuesAndDevices) {
    const int32_t first = Open(At(10));
    TFullRequestData full;
    ASSERT_TRUE(Requests().Select(first, full));
    EXPECT_EQ(full.State.STATE, rsOpened);
    EXPECT_DOUBLE_EQ(full.State.DATE, At(10));
    // A request with no parent reads back -1. The continuation below gets the code of the request
    // it follows.
    EXPECT_EQ(full.Request.PARENT, -1);
    EXPECT_EQ(full.Request.PROBLEMS, "No picture since 9:00\nCable cut?");
    EXPECT_EQ(full.Operator.CODE_PK, Operator);
    // With no reservation, the joined technician reads back with code 0 and empty texts instead of
    // failing.
    EXPECT_EQ(full.ReservedBy.CODE_PK, 0);
    EXPECT_EQ(full.ReservedBy.NAME, "");
    EXPECT_EQ(full.ReservedBy.EMAIL, "");
    EXPECT_EQ(full.RequestType.SOLVE_TIME, 4);
    ASSERT_EQ(full.RequestValues.size(), 1u);
    EXPECT_EQ(full.RequestValues[0].VALUE, "opened value");
    EXPECT_TRUE(full.EndValues.empty());

    // Reserving moves an opened request to rsInitiated and records the technician in RESERVED.
    ASSERT_EQ(Requests().Reserve(first, Technician), rrDone);
    ASSERT_TRUE(Requests().Select(first, full));
    EXPECT_EQ(full.State.STATE, rsInitiated);
    EXPECT_EQ(full.ReservedBy.NAME, "Tiago Técnico");
    EXPECT_EQ(full.Request.RESERVED, Technician);

    TRequestEndData end;
    end.REQUEST = first;
    end.DATE = At(15);
    end.ARRANGEMENTS = "Cable replaced";
    end.CustomFields.push_back(Value(srRequestResolution, "end value"));
    // Each repaired device is given by code alone. Reading back fills in the names, joined as one
    // text per kind.
    end.RepairedCameras = {{{0, CameraA, ""}}, {{0, CameraB, ""}}};
    end.RepairedIOControllers = {{{0, IOController, ""}}};
    end.RepairedVideoServers = {{{0, VideoServer, ""}}};
    ASSERT_EQ(Requests().Solve(end), rrDone);
    ASSERT_TRUE(Requests().Select(first, full));
    EXPECT_EQ(full.State.STATE, rsAwaitingApproval);
    EXPECT_DOUBLE_EQ(full.End.DATE, At(15));
    EXPECT_EQ(full.End.ARRANGEMENTS, "Cable replaced");
    EXPECT_EQ(JoinDeviceNames(full.End.RepairedCameras), "Estacionamento, Portaria");
    EXPECT_EQ(JoinDeviceNames(full.End.RepairedIOControllers), "IO Norte");
    EXPECT_EQ(JoinDeviceNames(full.End.RepairedVideoServers), "VS 1");
    // Each device row read back carries the code of the request it belongs to.
    EXPECT_EQ(full.End.RepairedCameras.at(0).REQUEST, first);
    ASSERT_EQ(full.EndValues.size(), 1u);
    EXPECT_EQ(full.EndValues[0].VALUE, "end value");
    // The type allows 4 hours from 10:00, so the deadline is 14:00. Solving at 15:00 counts as
    // late.
    EXPECT_TRUE(SolvedLate(full.RequestType.SOLVE_TIME, full.Request.DATE, full.End.DATE));

    TRequestApprovationData reproval;
    reproval.REQUEST = first;
    reproval.DATE = At(16);
    reproval.OBS = "Still dark at night";
    reproval.APPROVED = false;
    reproval.CustomFields.push_back(Value(srRequestApproval, "approval value"));
    ASSERT_EQ(Requests().Approve(reproval), rrDone);
    ASSERT_TRUE(Requests().Select(first, full));
    EXPECT_EQ(full.State.STATE, rsNotApproved);
    EXPECT_FALSE(full.Approvation.APPROVED);
    EXPECT_EQ(full.Approvation.OBS, "Still dark at night");
    ASSERT_EQ(full.ApprovationValues.size(), 1u);
    EXPECT_EQ(full.ApprovationValues[0].VALUE, "approval value");

    // The new request continues the reproved one through its parent code and starts again from
    // rsOpened.
    const int32_t second = Open(At(17), "Camera 3 still dark", first);
    ASSERT_TRUE(Requests().Select(second, full));
    EXPECT_EQ(full.Request.PARENT, first);
    EXPECT_EQ(full.State.STATE, rsOpened);
    ASSERT_EQ(Requests().Reserve(second, OtherTechnician), rrDone);
    end.REQUEST = second;
    end.DATE = At(18);
    // The devices are cleared, but the video server and the resolution value are kept, so the
    // second solve still stores some.
    end.RepairedCameras.clear();
    end.RepairedIOControllers.clear();
    ASSERT_EQ(Requests().Solve(end), rrDone);
    TRequestApprovationData approval;
    approval.REQUEST = second;
    approval.DATE = At(19);
    approval.APPROVED = true;
    ASSERT_EQ(Requests().Approve(approval), rrDone);
    ASSERT_TRUE(Requests().Select(second, full));
    EXPECT_EQ(full.State.STATE, rsApproved);
    EXPECT_TRUE(full.Approvation.APPROVED);
    EXPECT_TRUE(full.End.RepairedCameras.empty());
    // Four rows for the second request: its opening, reservation, solving and approval.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM T_REQUEST_STATE_CHANGES WHERE REQUEST = " + std::to_string(second)), 4);

    // The operator finds both requests. The other technician finds only the request reserved by
    // them.
    const TRequestFilterList mine = Requests().SelectByUser(Operator);
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[IndexOfRequestFilterItem(first, mine)].STATE, rsNotApproved);
    EXPECT_EQ(mine[IndexOfRequestFilterItem(second, mine)].REQUEST_TYPE, "Câmera");
    EXPECT_EQ(Requests().SelectByUser(OtherTechnician).size(), 1u);
}

// A step from a state the request has already left is refused and writes nothing.
TEST_P(RequestTest, StepsFromAnotherStateAreRefused) {
    const int32_t code = Open(At(10));
    TRequestEndData end;
    end.REQUEST = code;
    end.DATE = At(11);
    TRequestApprovationData approval;
    approval.REQUEST = code;
    approval.DATE = At(12);
    approval.APPROVED = true;

    // Solving needs a reserved request, and approving needs a solved one. Both refusals come
    // before any valid step.
    EXPECT_EQ(Requests().Solve(end), rrRefused);        // not reserved yet
    EXPECT_EQ(Requests().Approve(approval), rrRefused);  // not solved yet
    ASSERT_EQ(Requests().Reserve(code, Technician), rrDone);
    // A second reservation is refused, and so is initiating an already initiated request.
    EXPECT_EQ(Requests().Reserve(code, OtherTechnician), rrRefused);
    EXPECT_EQ(Requests().Initiate(code), rrRefused);
    ASSERT_EQ(Requests().Solve(end), rrDone);
    EXPECT_EQ(Requests().Solve(end), rrRefused);
    ASSERT_EQ(Requests().Approve(approval), rrDone);
    approval.APPROVED = false;
    EXPECT_EQ(Requests().Approve(approval), rrRefused);
    // An unknown code is refused instead of throwing.
    EXPECT_EQ(Requests().Reserve(999999, Technician), rrRefused);

    TFullRequestData full;
    ASSERT_TRUE(Requests().Select(code, full));
    EXPECT_EQ(full.State.STATE, rsApproved);
    EXPECT_EQ(full.ReservedBy.CODE_PK, Technician);
    // Only the four accepted steps wrote state changes. None of the refused calls added a row.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM T_REQUEST_STATE_CHANGES"), 4);
    EXPECT_FALSE(Requests().Select(999999, full));
}

// Two technicians reserving the same request at the same moment: exactly one wins.
TEST_P(RequestTest, ConcurrentReservationsHaveOneWinner) {
    // The race is repeated over five fresh requests, so a lucky ordering in one round cannot hide
    // a double win.
    for (int round = 0; round < 5; ++round) {
        const int32_t code = Open(At(10));
        // The barrier releases both threads together, so their Reserve calls overlap as closely as
        // the test can make them.
        std::barrier start(2);
        std::atomic<int> done = 0, refused = 0;
        const auto reserve = [&](int32_t technician) {
            // Each thread builds its own register from Connection() instead of sharing the
            // fixture's.
            TRequest requests(Connection());
            start.arrive_and_wait();
            (requests.Reserve(code, technician) == rrDone ? done : refused)++;
        };
        std::thread a(reserve, Technician), b(reserve, OtherTechnician);
        a.join();
        b.join();
        EXPECT_EQ(done.load(), 1);
        EXPECT_EQ(refused.load(), 1);
        // Exactly one state-change row of the counted state exists for the request, so the refused
        // thread wrote nothing.
        EXPECT_EQ(Count("SELECT COUNT(*) FROM T_REQUEST_STATE_CHANGES WHERE STATE = 2 AND REQUEST = " +
                        std::to_string(code)),
                  1);
    }
}

// A failure in the middle of a step leaves nothing of it behind.
TEST_P(RequestTest, FailedStepStoresNothing) {
    TRequestData bad;
    bad.REQUEST_TYPE = RequestType;
    bad.DATE = At(10);
    bad.OPERATOR = Operator;
    bad.TITLE = "x";
    bad.CustomFields.push_back(Value(srRequestInsertion, "ok"));
    // The first value is valid and the second cannot be stored. The counts below show that the
    // request, its state change and the first value were all undone along with it.
    bad.CustomFields.push_back({0, 0, 987654, "", "no such item", cftText});
    EXPECT_ANY_THROW(Requests().Insert(bad));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM T_REQUESTS"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM T_REQUEST_STATE_CHANGES"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM T_REQUESTS_CUSTOM_FIELDS"), 0);

    const int32_t code = Open(At(10));
    ASSERT_EQ(Requests().Reserve(code, Technician), rrDone);
    TRequestEndData end;
    end.REQUEST = code;
    end.DATE = At(11);
    // The second repaired camera is not a stored one, so Solve throws.
    end.RepairedCameras = {{{0, CameraA, ""}}, {{0, 987654, ""}}};
    end.CustomFields.push_back(Value(srRequestResolution, "v"));
    EXPECT_ANY_THROW(Requests().Solve(end));
    TFullRequestData full;
    ASSERT_TRUE(Requests().Select(code, full));
    // The request stays in rsInitiated with no resolution, camera or value rows.
    EXPECT_EQ(full.State.STATE, rsInitiated);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM T_REQUESTS_END"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM T_REQUESTS_END_CAMERAS"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM T_REQUESTS_END_CUSTOM_FIELDS"), 0);
    // Once the bad camera is dropped, the same data solves, which shows that the failed attempt
    // left nothing blocking.
    end.RepairedCameras.pop_back();
    EXPECT_EQ(Requests().Solve(end), rrDone);
}

TEST_P(RequestTest, RequestTypesRefuseDuplicatesAndStayWhileUsed) {
    TRequestType& types = *Manager().RequestTypes;
    TRequestTypeData type = types.Select(true).at(0);
    TRequestTypeData other;
    other.CODE = type.CODE;
    other.NAME = "Rede";
    // A new type that reuses an existing code is refused before the name is checked.
    EXPECT_EQ(types.Insert(other), rtCodeExists);
    other.CODE = -100;
    other.NAME = "CÂMERA";
    // The fixture's type is named "Câmera", so a clash in other letter case is still refused.
    EXPECT_EQ(types.Insert(other), rtNameExists);
    other.NAME = "Rede";
    // The given code of -100 is not kept. The stored type gets the next code after the existing
    // one, as the check below shows.
    EXPECT_EQ(types.Insert(other), rtDone);
    // Select(false) returns only enabled types. The new one was left disabled, so one type remains
    // there.
    EXPECT_EQ(types.Select(false).size(), 1u);  // the new one is disabled
    const TRequestTypeList all = types.Select(true);
    ASSERT_EQ(all.size(), 2u);
    // Picks whichever of the two stored types is not the fixture's type.
    const TRequestTypeData rede = all.at(IndexOfRequestType(all[0].CODE_PK == RequestType ? all[1].CODE_PK : all[0].CODE_PK, all));
    EXPECT_EQ(rede.CODE, type.CODE + 1);

    Open(At(10));
    EXPECT_TRUE(types.Delete(RequestType));
    type.ENABLED = false;
    EXPECT_EQ(types.Update(type), rtDone);
    EXPECT_TRUE(types.Select(false).empty());
    EXPECT_FALSE(types.Delete(rede.CODE_PK));
    EXPECT_EQ(types.Select(true).size(), 1u);
}

TELVORA_INSTANTIATE_BACKENDS(RequestTest);

TEST(RequestLibrary, DeadlineArithmetic) {
    const TDateTime opened = At(10);
    // The deadline is the opening time plus the type's hours: 10:00 plus 4 gives 14:00. A request
    // is overdue only after that moment, not at it.
    EXPECT_DOUBLE_EQ(RequestDeadline(4, opened), At(14));
    EXPECT_FALSE(RequestOverdue(4, opened, At(14)));
    EXPECT_TRUE(RequestOverdue(4, opened, At(14, 0, 1)));
    EXPECT_DOUBLE_EQ(RequestDeadline(0, opened), opened);
    EXPECT_EQ(MaximumResolutionMinutes(4), 240);

    struct TCase {
        TDateTime Now;
        int64_t Minutes;
    };
    // The minutes count whole minutes on either side of the deadline, with seconds dropped. At
    // 13:59:01 it gives 0 and at 13:58:59 it gives 1. Past the deadline, 14:00:59 gives 0 and
    // 14:01:00 gives 1.
    for (const TCase& c : {TCase{At(13, 59, 1), 0}, TCase{At(13, 58, 59), 1}, TCase{At(14, 0, 59), 0},
                           TCase{At(14, 1, 1), 1}, TCase{At(14, 1, 0), 1}, TCase{At(10), 240}}) {
        EXPECT_EQ(MinutesToDeadline(4, opened, c.Now), c.Minutes) << FormatIsoDateTime(c.Now);
    }
    EXPECT_FALSE(SolvedLate(4, opened, At(14)));
    EXPECT_TRUE(SolvedLate(4, opened, At(14, 0, 1)));
    // From the 14:00 deadline to 15:30 is 90 minutes of delay. From 10:00 to 11:01:30 the
    // resolution takes 61 whole minutes.
    EXPECT_EQ(DelayMinutes(4, opened, At(15, 30)), 90);
    EXPECT_EQ(ResolutionMinutes(opened, At(11, 1, 30)), 61);
}

TEST(RequestLibrary, DeviceNamesAndStateTexts) {
    EXPECT_EQ(JoinDeviceNames(TRequestEndCameraList{}), "");
    // Names are joined with ", ", and an empty list gives an empty text.
    EXPECT_EQ(JoinDeviceNames(TRequestEndCameraList{{{0, 1, "A"}}, {{0, 2, "B"}}}), "A, B");
    std::string text = "unchanged";
    // A state with no text leaves the output as it was instead of clearing it.
    StateText(HelpDeskTexts, lgEnglish, 6, text);
    EXPECT_EQ(text, "unchanged");
    StateText(HelpDeskTexts, lgEnglish, rsNotApproved, text);
    EXPECT_EQ(text, "Request finalized but not approved");
    StateText(HelpDeskTexts, lgPortuguese, rsOpened, text);
    EXPECT_EQ(text, "Chamado técnico aberto");
}

}  // namespace
