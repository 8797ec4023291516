/*
 * Drives TQuorvexAPI against a TSimulatedQuorvex server on a local port. It checks how camera,
 * alarm-device and user lists are read from the server's line-based text replies, what each
 * request looks like on the wire, and how refused, unreadable, silent and unreachable servers are
 * reported through TQuorvexError. The fixture owns the simulated server, the API object and the
 * error record, so each test sets the server's reply, status or password first and then calls one
 * of the three Get methods. Call and kOperations let the request and failure tests run the same
 * checks over all three operations, each given a list that already holds a record.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "devices/QuorvexAPI.h"
#include "tests/support/SimulatedQuorvex.h"
#include "tests/support/TestPorts.h"

namespace {

using TNamed = std::vector<std::pair<std::string, std::string>>;

// Reduces any record list to its NAME and DESCRIPTION pairs, in list order, so that cameras, alarm
// devices and users can all be compared with one kind of expected vector.
template <class TList>
TNamed Named(const TList& list) {
    TNamed named;
    for (const auto& record : list)
        named.emplace_back(record.NAME, record.DESCRIPTION);
    return named;
}

// kOperations names each operation once, so a loop over it covers every command of the server.
enum class TOperation { Cameras, AlarmDevices, Users };
constexpr TOperation kOperations[] = {TOperation::Cameras, TOperation::AlarmDevices, TOperation::Users};

// Maps an operation to the command path of the simulated server, used both to set that command's
// reply and to check the path a request went to; the empty view after the switch is reached only
// by a value outside the enumeration.
std::string_view CommandOf(TOperation operation) {
    switch (operation) {
        case TOperation::Cameras:
            return TSimulatedQuorvex::kCameras;
        case TOperation::AlarmDevices:
            return TSimulatedQuorvex::kAlarmDevices;
        case TOperation::Users:
            return TSimulatedQuorvex::kUsers;
    }
    return {};
}

// Each test gets a fresh server, API object and error record; the server's port is read at each
// call, so a test may change the server's settings between calls.
class QuorvexAPITest : public ::testing::Test {
protected:
    // One call of the operation on a list that already holds one record, as a caller's list might; returns
    // the call's result and leaves the list's size in `size`.
    bool Call(TOperation operation, const std::string& password, size_t& size,
              const std::string& server = "127.0.0.1", int32_t port = -1) {
        // A negative port stands for the simulated server's own port; the unreachable-server test
        // passes a port with no listener instead.
        if (port < 0)
            port = Server.Port();
        switch (operation) {
            case TOperation::Cameras: {
                TCameraList list(1);
                const bool ok = Api.GetCameras(server, port, password, list, Error);
                size = list.size();
                return ok;
            }
            case TOperation::AlarmDevices: {
                TIOControllerList list(1);
                const bool ok = Api.GetAlarmDevices(server, port, password, list, Error);
                size = list.size();
                return ok;
            }
            case TOperation::Users: {
                TUserList list(1);
                const bool ok = Api.GetUsers(server, port, password, list, Error);
                size = list.size();
                return ok;
            }
        }
        // Reached only for a value outside the enumeration; it reports failure and leaves `size`
        // as the caller set it.
        return false;
    }

    TSimulatedQuorvex Server;
    TQuorvexAPI Api;
    // Shared by every call of the fixture; tests that check what a call writes into it reset or
    // preset it first.
    TQuorvexError Error;
};

// Each case pairs one raw reply with the name and description pairs it should yield, and its text
// states the reading rule it pins down. Between them the cases cover where COUNT is taken from,
// how items split at commas and line ends, which of several values for one key wins, which
// entities are skipped, and how the reply's bytes are turned into text.
TEST_F(QuorvexAPITest, CameraRepliesAreReadAsTheTextFormatDescribesThem) {
    struct TCase {
        const char* What;
        std::string Reply;
        TNamed Expected;
        // Defaults to a type without a charset, the case in which a reply that is not valid UTF-8
        // is read as Windows-1252.
        std::string ContentType = "text/plain";
    };
    // In the charset cases the expected strings show the conversion: with no charset named, single
    // bytes that are not valid UTF-8 become their Windows-1252 characters. With ISO-8859-1 named,
    // even a byte pair that would be valid UTF-8 is read as two characters, which is why the name
    // comes out as "PortÃ£o".
    const TCase cases[] = {
        {"a count of 0 holds nothing, whatever follows",
         QuorvexReply(0, {"CAMERA_1_NAME=Lobby,CAMERA_1_DESCRIPTION=Hall,CAMERA_1_DEVICETYPE=1"}),
         {}},
        {"COUNT counts only on the third line",
         "RESPONSE=OK\r\nCOUNT=1\r\nVERSION=1\r\nCAMERA_1_NAME=Lobby\r\nCAMERA_1_DESCRIPTION=Hall\r\n"
         "CAMERA_1_DEVICETYPE=1\r\n",
         {}},
        {"a missing DEVICETYPE skips the camera, an empty one is enough",
         QuorvexReply(2, {"CAMERA_1_NAME=Lobby", "CAMERA_1_DESCRIPTION=Hall", "CAMERA_2_NAME=Gate",
                          "CAMERA_2_DESCRIPTION=North", "CAMERA_2_DEVICETYPE="}),
         {{"Gate", "North"}}},
        {"a missing name or description skips the camera",
         QuorvexReply(3, {"CAMERA_1_DESCRIPTION=Hall,CAMERA_1_DEVICETYPE=1",
                          "CAMERA_2_NAME=Gate,CAMERA_2_DEVICETYPE=1",
                          "CAMERA_3_NAME=Yard,CAMERA_3_DESCRIPTION=Back,CAMERA_3_DEVICETYPE=1"}),
         {{"Yard", "Back"}}},
        {"a comma ends a value, a further = belongs to it",
         QuorvexReply(
             2, {"CAMERA_1_NAME=Gate,CAMERA_1_DESCRIPTION=North side, by the road,CAMERA_1_DEVICETYPE=1",
                 "CAMERA_2_NAME=Yard,CAMERA_2_DESCRIPTION=zoom=2x=max,CAMERA_2_DEVICETYPE=1"}),
         {{"Gate", "North side"}, {"Yard", "zoom=2x=max"}}},
        {"keys in any case, several items to a line, blanks trimmed",
         QuorvexReply(
             1, {" camera_1_name = Lobby ,  Camera_1_Description=Main entrance , CAMERA_1_devicetype=2"}),
         {{"Lobby", "Main entrance"}}},
        {"items on any line, the first two included, in any order; entities come in number order",
         "CAMERA_2_NAME=Yard,VERSION=1\r\nCAMERA_2_DESCRIPTION=Back\r\nCOUNT=2\r\nCAMERA_2_DEVICETYPE=1\r\n"
         "CAMERA_1_DEVICETYPE=1,CAMERA_1_DESCRIPTION=Hall\r\nCAMERA_1_NAME=Lobby\r\n",
         {{"Lobby", "Hall"}, {"Yard", "Back"}}},
        {"a key's first value counts, on an earlier line or further left",
         QuorvexReply(1, {"CAMERA_1_NAME=First,CAMERA_1_NAME=Second", "CAMERA_1_NAME=Third",
                          "CAMERA_1_DESCRIPTION=Hall,CAMERA_1_DEVICETYPE=1"}),
         {{"First", "Hall"}}},
        {"entities past the count are left out",
         QuorvexReply(1, {"CAMERA_1_NAME=Lobby,CAMERA_1_DESCRIPTION=Hall,CAMERA_1_DEVICETYPE=1",
                          "CAMERA_2_NAME=Yard,CAMERA_2_DESCRIPTION=Back,CAMERA_2_DEVICETYPE=1"}),
         {{"Lobby", "Hall"}}},
        {"a negative count holds nothing",
         QuorvexReply(-1, {"CAMERA_1_NAME=Lobby,CAMERA_1_DESCRIPTION=Hall,CAMERA_1_DEVICETYPE=1"}),
         {}},
        {"numbers as written by %d only: no leading zeros, no sign",
         QuorvexReply(1, {"CAMERA_01_NAME=Lobby,CAMERA_01_DESCRIPTION=Hall,CAMERA_01_DEVICETYPE=1",
                          "CAMERA_-1_NAME=Lobby,CAMERA_-1_DESCRIPTION=Hall,CAMERA_-1_DEVICETYPE=1"}),
         {}},
        {"an item without = is no item",
         QuorvexReply(1, {"CAMERA_1_NAME=Lobby,CAMERA_1_DESCRIPTION=Hall,CAMERA_1_DEVICETYPE"}),
         {}},
        {"an empty value is present",
         QuorvexReply(1, {"CAMERA_1_NAME=,CAMERA_1_DESCRIPTION=,CAMERA_1_DEVICETYPE=1"}),
         {{"", ""}}},
        {"lines end at CR, LF or CR LF, the last one without",
         "RESPONSE=OK\rVERSION=1\nCOUNT=1\r\nCAMERA_1_NAME=Lobby\rCAMERA_1_DESCRIPTION=Hall\n"
         "CAMERA_1_DEVICETYPE=1",
         {{"Lobby", "Hall"}}},
        {"another entity's keys are not a camera's",
         QuorvexReply(1,
                      {"USER_1_NAME=Ana,USER_1_DESCRIPTION=Desk,USER_1_DEVICETYPE=1",
                       "ALARMDEVICE_1_NAME=Door,ALARMDEVICE_1_DESCRIPTION=Front,ALARMDEVICE_1_DEVICETYPE=1"}),
         {}},
        {"a reply without a charset that is not UTF-8 is Windows-1252",
         QuorvexReply(
             1, {"CAMERA_1_NAME=Port\xE3o,CAMERA_1_DESCRIPTION=Pra\xE7\x61 \x80,CAMERA_1_DEVICETYPE=1"}),
         {{"Portão", "Praça €"}}},
        {"a UTF-8 reply stays as it is",
         QuorvexReply(1, {"CAMERA_1_NAME=Portão,CAMERA_1_DESCRIPTION=Praça,CAMERA_1_DEVICETYPE=1"}),
         {{"Portão", "Praça"}},
         "text/plain; charset=utf-8"},
        {"a charset named by the server is followed",
         QuorvexReply(1, {"CAMERA_1_NAME=Port\xC3\xA3o,CAMERA_1_DESCRIPTION=\xE9,CAMERA_1_DEVICETYPE=1"}),
         {{"PortÃ£o", "é"}},
         "text/plain; charset=ISO-8859-1"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.What);
        // The content type goes with each case, so only the charset cases name a charset.
        Server.SetReply(TSimulatedQuorvex::kCameras, test.Reply, test.ContentType);
        TCameraList list(1);
        // This marker record must still be first after the call, showing that parsed cameras are
        // appended after whatever the caller's list already held.
        list[0].NAME = "Already there";
        // Preset to a recognizable message, so a successful call can be shown to leave the error
        // record alone.
        Error = {TQuorvexFailure::None, "untouched"};
        ASSERT_TRUE(Api.GetCameras("127.0.0.1", Server.Port(), "", list, Error));
        EXPECT_EQ(Error.Message, "untouched");
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(list[0].NAME, "Already there");
        // Drops the marker so the remainder is compared with the expected cameras alone.
        list.erase(list.begin());
        EXPECT_EQ(Named(list), test.Expected);
        // Whatever DEVICETYPE held, every parsed camera comes out enabled, with a zero CODE_PK and
        // an empty PROPERTY.
        for (const TCameraData& camera : list) {
            EXPECT_TRUE(camera.ENABLED);
            EXPECT_EQ(camera.CODE_PK, 0);
            EXPECT_TRUE(camera.PROPERTY.empty());
        }
    }
}

// Entity 1 has no DEVICETYPE and is still kept, entity 2 lacks a description and is skipped, and
// the CAMERA_3 keys are ignored while the lower-case alarmdevice_3 name joins its upper-case
// description to make entity 3.
TEST_F(QuorvexAPITest, AlarmDevicesNeedANameAndADescriptionButNoDeviceType) {
    Server.SetReply(
        TSimulatedQuorvex::kAlarmDevices,
        QuorvexReply(3,
                     {"ALARMDEVICE_1_NAME=Door,ALARMDEVICE_1_DESCRIPTION=Front", "ALARMDEVICE_2_NAME=Window",
                      "CAMERA_3_NAME=Lobby,CAMERA_3_DESCRIPTION=Hall",
                      "alarmdevice_3_name=Siren,ALARMDEVICE_3_DESCRIPTION=Roof,ALARMDEVICE_3_DEVICETYPE=7"}));
    // The list starts empty here, so the result is exactly the parsed devices.
    TIOControllerList list;
    ASSERT_TRUE(Api.GetAlarmDevices("127.0.0.1", Server.Port(), "", list, Error)) << Error.Message;
    EXPECT_EQ(Named(list), (TNamed{{"Door", "Front"}, {"Siren", "Roof"}}));
    for (const TIOControllerData& controller : list) {
        EXPECT_TRUE(controller.ENABLED);
        EXPECT_EQ(controller.CODE_PK, 0);
        EXPECT_TRUE(controller.PROPERTY.empty());
    }
}

// Of eight users, user 2 has no description and user 8 no name, and users 3 to 5 are named admin
// in differing case or with surrounding blanks, so none of these comes; Administrador only begins
// with admin and is kept, and an empty description still counts.
TEST_F(QuorvexAPITest, UsersComeAsEnabledOperatorsUnderTheirOwnNameAndTheServersAdminNeverComes) {
    Server.SetReply(
        TSimulatedQuorvex::kUsers,
        QuorvexReply(
            8, {"USER_1_NAME=Ana Lima,USER_1_DESCRIPTION=Reception", "USER_2_NAME=Carlos",
                "USER_3_NAME=Admin,USER_3_DESCRIPTION=a", "USER_4_NAME= ADMIN ,USER_4_DESCRIPTION=b",
                "USER_5_NAME=admin,USER_5_DESCRIPTION=c", "USER_6_NAME=Administrador,USER_6_DESCRIPTION=d",
                "USER_7_NAME=Bruno,USER_7_DESCRIPTION=", "USER_8_DESCRIPTION=No name"}));
    TUserList list;
    ASSERT_TRUE(Api.GetUsers("127.0.0.1", Server.Port(), "", list, Error)) << Error.Message;
    EXPECT_EQ(Named(list), (TNamed{{"Ana Lima", "Reception"}, {"Administrador", "d"}, {"Bruno", ""}}));
    for (const TUserData& user : list) {
        SCOPED_TRACE(user.NAME);
        // Every user read from the server gets CODE -100 and a zero CODE_PK, its name as username,
        // the single operator type, and empty credentials with no forced password change.
        EXPECT_EQ(user.CODE, -100);
        EXPECT_EQ(user.CODE_PK, 0);
        EXPECT_EQ(user.USERNAME, user.NAME);
        EXPECT_TRUE(user.ENABLED);
        EXPECT_EQ(user.Types, TUserTypes{utOperator});
        EXPECT_TRUE(user.PASSWORD.empty());
        EXPECT_TRUE(user.EMAIL.empty());
        EXPECT_TRUE(user.QUESTION.empty());
        EXPECT_TRUE(user.ANSWER.empty());
        EXPECT_FALSE(user.CHANGE_PASSWORD);
    }
}

// For each operation and password the simulated server is set to expect that password and records
// the request. The Authorization column holds the exact header text expected for an empty
// password, a plain one, and one containing a colon and an equals sign.
TEST_F(QuorvexAPITest, EveryCommandIsOnePostWithTheFieldsFormAndBasicCredentialsOfAdmin) {
    const std::pair<std::string, std::string> passwords[] = {
        {"", "Basic YWRtaW46"},
        {"secret", "Basic YWRtaW46c2VjcmV0"},
        {"s3:cr=t", "Basic YWRtaW46czM6Y3I9dA=="},
    };
    // Counts requests over both loops, since the server's record keeps every request of the test
    // and is checked to grow by exactly one per call.
    size_t expected = 0;
    for (const TOperation operation : kOperations) {
        for (const auto& [password, authorization] : passwords) {
            SCOPED_TRACE(std::string(CommandOf(operation)) + " with password \"" + password + "\"");
            Server.SetPassword(password);
            size_t size = 0;
            ASSERT_TRUE(Call(operation, password, size)) << Error.Message;
            // The call succeeds yet the list keeps only its initial record, so this call appended
            // nothing.
            EXPECT_EQ(size, 1u);
            const auto requests = Server.Requests();
            ASSERT_EQ(requests.size(), ++expected);
            const TSimulatedQuorvex::TRequest& request = requests.back();
            EXPECT_EQ(request.Method, "POST");
            EXPECT_EQ(request.Path, CommandOf(operation));
            // Every command goes to its own path as a POST asking for the text format, with a form
            // body requesting the NAME, DESCRIPTION and DEVICETYPE fields, the commas between them
            // percent-encoded.
            EXPECT_EQ(request.Query, "ResponseFormat=Text");
            EXPECT_EQ(request.ContentType, "application/x-www-form-urlencoded");
            EXPECT_EQ(request.Body, "FIELDS=NAME%2CDESCRIPTION%2CDEVICETYPE");
            EXPECT_EQ(request.Authorization, authorization);
        }
    }
}

// Each case runs against every operation; all cases but the first send the empty password the
// server expects. Every call must fail, name its reason in the message, report the expected kind,
// and leave the one-record list untouched.
TEST_F(QuorvexAPITest, RefusedRequestsAndUnreadableRepliesFailWithTheirReasonAndAppendNothing) {
    const std::vector<std::string> entities = {
        "CAMERA_1_NAME=Lobby,CAMERA_1_DESCRIPTION=Hall,CAMERA_1_DEVICETYPE=1",
        "ALARMDEVICE_1_NAME=Door,ALARMDEVICE_1_DESCRIPTION=Front",
        "USER_1_NAME=Ana,USER_1_DESCRIPTION=Reception",
    };
    // One entity line of each kind, so that a reply whose COUNT is bad still carries items any of
    // the three operations could read.
    std::string itemLines;
    for (const std::string& line : entities)
        itemLines += line + "\r\n";
    struct TCase {
        const char* What;
        std::string Reply;
        int Status = 200;
        std::string Password;  // the one sent; the server wants ""
        std::string Reason;    // part of the error text
        // BadAnswer is the kind for every case but the wrong password, which expects LogInRefused.
        TQuorvexFailure Kind = TQuorvexFailure::BadAnswer;
    };
    // A status other than 200 fails with its status line, 302 included since a redirection is not
    // followed. A reply with fewer than three lines fails with its line count, a final line break
    // adding no empty line and items packed onto one line not helping. A third line whose COUNT is
    // words, has a tail, is empty or is out of range fails as not a number.
    const TCase cases[] = {
        {"a wrong password", QuorvexReply(1, entities), 200, "wrong", "401 Unauthorized",
         TQuorvexFailure::LogInRefused},
        {"an unknown command", QuorvexReply(1, entities), 404, "", "404 Not Found"},
        {"a server error", QuorvexReply(1, entities), 500, "", "500 Internal Server Error"},
        {"a redirection, not followed", QuorvexReply(1, entities), 302, "", "302 Found"},
        {"an empty reply", "", 200, "", "0 lines"},
        {"one line", "COUNT=1," + entities[0] + "," + entities[2], 200, "", "1 lines"},
        {"two lines", "RESPONSE=OK," + entities[0] + "," + entities[1] + "\r\nCOUNT=1," + entities[2], 200,
         "", "2 lines"},
        {"an empty third line ended by the last line break", "A\r\nB\r\n", 200, "", "2 lines"},
        {"COUNT in words", "A\r\nB\r\nCOUNT=one\r\n" + itemLines, 200, "",
         "COUNT that is not a number: \"one\""},
        {"COUNT with a tail", "A\r\nB\r\nCOUNT=1x\r\n" + itemLines, 200, "", "COUNT that is not a number"},
        {"COUNT empty", "A\r\nB\r\nCOUNT=\r\n" + itemLines, 200, "", "COUNT that is not a number"},
        {"COUNT too large for a number", "A\r\nB\r\nCOUNT=99999999999\r\n" + itemLines, 200, "",
         "COUNT that is not a number"},
    };
    for (const TOperation operation : kOperations) {
        for (const TCase& test : cases) {
            SCOPED_TRACE(std::string(CommandOf(operation)) + ": " + test.What);
            Server.SetReply(CommandOf(operation), test.Reply);
            Server.SetStatus(test.Status);
            // Cleared per case, so Message and Kind reflect this call only.
            Error = {};
            size_t size = 0;
            EXPECT_FALSE(Call(operation, test.Password, size));
            EXPECT_NE(Error.Message.find(test.Reason), std::string::npos) << Error.Message;
            EXPECT_EQ(Error.Kind, test.Kind);
            // A size of 1 shows that the failed call left the caller's record and appended
            // nothing.
            EXPECT_EQ(size, 1u);
        }
    }
}

// The simulated server takes the request and never answers. With a one-second timeout the call
// must fail after about that long: the 900 ms floor allows for timer slack, and the 5 s ceiling
// shows the configured timeout ended the wait.
TEST_F(QuorvexAPITest, AServerThatNeverAnswersFailsWhenTheRequestTimesOut) {
    Server.SetSilent(true);
    Api.RequestTimeout = std::chrono::seconds(1);
    TUserList list;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Api.GetUsers("127.0.0.1", Server.Port(), "", list, Error));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_NE(Error.Message.find("timed out"), std::string::npos) << Error.Message;
    EXPECT_EQ(Error.Kind, TQuorvexFailure::TimeOut);
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    EXPECT_TRUE(list.empty());
    // Exactly one request shows the call was made once, not repeated after the timeout.
    EXPECT_EQ(Server.Requests().size(), 1u);
}

TEST_F(QuorvexAPITest, AServerThatCannotBeReachedFailsWithTheConnectionsReason) {
    const std::tuple<std::string, std::string, TQuorvexFailure> cases[] = {
        {"127.0.0.1", "connect", TQuorvexFailure::Refused},
        {"no-such-host.invalid", "resolve", TQuorvexFailure::HostNotFound},
    };
    for (const auto& [server, reason, kind] : cases) {
        SCOPED_TRACE(server);
        for (const TOperation operation : kOperations) {
            Error = {};
            size_t size = 0;
            EXPECT_FALSE(Call(operation, "", size, server, FreePort()));
            EXPECT_NE(Error.Message.find(reason), std::string::npos) << Error.Message;
            EXPECT_EQ(Error.Kind, kind);
            EXPECT_EQ(size, 1u);
        }
    }
}

}  // namespace
