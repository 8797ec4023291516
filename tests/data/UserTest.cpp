/*
 * Exercises the user store through a fixture that builds a new TUser on the shared test connection
 * for every test. Helpers insert a user and read its key back by user name, fetch a stored user
 * with its types from the full list, count table rows, and seed occurrence and request rows that
 * refer to users. The tests then check insert and update results, duplicate refusal, log-in
 * outcomes, password storage, deletion refusals, listing filters, change counters, reading a user
 * from view columns, and concurrent inserts. They build on rows the schema already holds,
 * including the administrator with key 1, user name "admin" and code 1.
 */
#include <gtest/gtest.h>

#include <functional>

#include <atomic>
#include <set>
#include <thread>

#include "data/DatabaseManager.h"
#include "common/DateTime.h"
#include "tests/support/TestDatabase.h"
#include "data/User.h"
#include "common/Utils.h"

namespace {

// Independently computed digests of Windows-1252 texts.
constexpr const char* kSecretDigest = "5EF50BDFAEBA5BE9DABDC9804099A663";  // "secret"
constexpr const char* kNovoDigest = "42323E3211ED4478B2B8BA87D4185A03";    // "novo"
constexpr const char* kAcaoDigest = "E0C67102FEA0B86F6CAB71744B625AAD";    // "AÇÃO"

// Builds a user record without setting CODE_PK, so callers that update set it to an existing key
// first. The description is derived from the name: "Ana" gives "descrição de Ana", which the first
// test reads back.
TUserData MakeUser(int32_t code, const std::string& name, const std::string& userName, TUserTypes types,
                   bool enabled = true) {
    TUserData user;
    user.CODE = code;
    user.NAME = name;
    user.DESCRIPTION = "descrição de " + name;
    user.ENABLED = enabled;
    user.USERNAME = userName;
    user.Types = std::move(types);
    return user;
}

// SetUp returns early when the base skipped the backend or failed fatally, leaving Users null;
// gtest then does not run the test body.
class UserTest : public TBackendTest {
protected:
    void SetUp() override {
        TBackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Users = std::make_unique<TUser>(Connection());
    }

    void TearDown() override {
        // Users is dropped before the base tears down, because it was built on the base's
        // connection.
        Users.reset();
        TBackendTest::TearDown();
    }

    // Inserts and gives the new user's key.
    int32_t Add(const TUserData& user) {
        // Insert reports only a store result and not the key, so the new row is looked up by user
        // name. If that lookup fails, the key of the default record is returned.
        EXPECT_EQ(Users->Insert(user), usStored) << user.USERNAME;
        TUserData stored;
        EXPECT_NE(Users->GetByUserName(user.USERNAME, stored), lrNotFound) << user.USERNAME;
        return stored.CODE_PK;
    }

    // The stored row of a user, with its types.
    TUserData Stored(int32_t key) {
        // Select(0, true) yields every user with its types, as the listing test shows. IndexOfUser
        // gives -1 when the key is absent, and then an empty record is returned after the failure
        // is recorded.
        const TUserList all = Users->Select(0, true);
        const int index = IndexOfUser(key, all);
        EXPECT_GE(index, 0) << "no user " << key;
        return index < 0 ? TUserData{} : all[index];
    }

    int64_t Count(const std::string& table) {
        // The table name is spliced into the SQL text, so only the fixed table names these tests
        // use go here.
        return Connection().Query("SELECT COUNT(*) AS N FROM " + table).FieldAt(0, "N").AsInt64();
    }

    void AddOccurrence(int32_t operatorKey, int32_t ownerKey) {
        // An occurrence type is seeded only while the table is empty, so repeated calls reuse it;
        // the insert takes the lowest type key.
        if (Count("T_OCCURRENCE_TYPES") == 0) {
            Connection().Execute(
                "INSERT INTO T_OCCURRENCE_TYPES (CODE, NAME, ENABLED) VALUES (1, 'Intrusão', 1)");
        }
        // An owner key of zero or less is stored as NULL, giving an occurrence nobody owns, which
        // the view test reads back as an empty user.
        Connection().Execute(
            "INSERT INTO T_OCCURRENCES (OCCURRENCE_DATE, OCCURRENCE_TYPE, OPERATOR, OWNER, DATE) "
            "VALUES (?, (SELECT MIN(CODE_PK) FROM T_OCCURRENCE_TYPES), ?, ?, ?)",
            {TDbTimestamp{EncodeDate(2024, 3, 1)}, int64_t{operatorKey},
             ownerKey > 0 ? TDbValue{int64_t{ownerKey}} : TDbValue{}, TDbTimestamp{EncodeDate(2024, 3, 1)}});
    }

    void AddRequest(int32_t operatorKey, int32_t reservedKey) {
        // A request type is seeded only while the table is empty; each request takes the lowest
        // type key.
        if (Count("T_REQUEST_TYPES") == 0) {
            Connection().Execute(
                "INSERT INTO T_REQUEST_TYPES (CODE, NAME, ENABLED, SOLVE_TIME) VALUES (1, 'Câmera', 1, 4)");
        }
        // A reserved key of zero or less leaves RESERVED NULL.
        Connection().Execute(
            "INSERT INTO T_REQUESTS (REQUEST_TYPE, DATE, OPERATOR, TITLE, RESERVED) "
            "VALUES ((SELECT MIN(CODE_PK) FROM T_REQUEST_TYPES), ?, ?, 't', ?)",
            {TDbTimestamp{EncodeDate(2024, 3, 1)}, int64_t{operatorKey},
             reservedKey > 0 ? TDbValue{int64_t{reservedKey}} : TDbValue{}});
    }

    // Store under test, rebuilt on the fixture's connection for every test.
    std::unique_ptr<TUser> Users;
};

TEST_P(UserTest, ANewUserHasNoPasswordMustChooseOneAndGetsTheNextFreeCode) {
    // Code -100 asks for the next free code. With the administrator at 1, Ana gets 2; after Bruno
    // takes 10, Carla gets 11, so the next code is one above the highest and gaps are not filled.
    const int32_t first = Add(MakeUser(-100, "Ana", "ana", {utOperator, utTechnician}));
    Add(MakeUser(10, "Bruno", "bruno", {utOperator}));
    const int32_t third = Add(MakeUser(-100, "Carla", "carla", {utTechnician}));

    const TUserData ana = Stored(first);
    EXPECT_GT(ana.CODE_PK, 1);
    EXPECT_EQ(ana.CODE, 2);  // the built-in administrator holds code 1
    EXPECT_EQ(ana.DESCRIPTION, "descrição de Ana");
    EXPECT_EQ(ana.PASSWORD, "");
    EXPECT_TRUE(ana.CHANGE_PASSWORD);
    EXPECT_EQ(ana.Types, (TUserTypes{utOperator, utTechnician}));
    EXPECT_EQ(Stored(third).CODE, 11);

    // A user without a password logs in with a blank one, and only with that, and must then choose one.
    TUserData loggedIn;
    // The last argument false passes the password as plain text rather than as a digest.
    EXPECT_EQ(Users->Login("ana", "", loggedIn, false), lrMustChangePassword);
    EXPECT_EQ(loggedIn.CODE_PK, first);
    EXPECT_TRUE(loggedIn.Types.empty());  // the log-in reads no types
    EXPECT_EQ(Users->Login("ana", "anything", loggedIn, false), lrNotFound);
}

TEST_P(UserTest, DuplicatesAreRefusedWithoutRegardToCaseOrAccentsAndStoreNothing) {
    const int32_t jose = Add(MakeUser(20, "José Silva", "josé", {utOperator}));
    const int32_t other = Add(MakeUser(21, "Outro", "outro", {utTechnician}));
    const int64_t users = Count("T_USERS");
    const int64_t typeRows = Count("T_USERS_USER_TYPES");

    struct TCase {
        int32_t code;
        std::string name;
        std::string userName;
        TUserStoreResult expected;
    };
    // Each case clashes with Jose, with the administrator, or with both. "ADMIN" meets "admin"
    // regardless of case, "Jose" meets "josé" regardless of accents, code 20 is Jose's, and both
    // names match regardless of case and accents. When all three values clash, the user name is
    // the result reported.
    const TCase cases[] = {
        {30, "Novo", "ADMIN", usUserNameExists},
        {30, "Novo", "Jose", usUserNameExists},
        {20, "Novo", "novo", usCodeExists},
        {30, "JOSE SILVA", "novo", usNameExists},
        {30, "administrador do sistema", "novo", usNameExists},
        {20, "josé silva", "JOSE", usUserNameExists},  // every value clashes: the user name is reported
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name + " / " + c.userName);
        EXPECT_EQ(Users->Insert(MakeUser(c.code, c.name, c.userName, {utOperator})), c.expected);

        // An update meeting another user's values is refused the same way and keeps the user's types.
        TUserData update = MakeUser(c.code, c.name, c.userName, {utAdministrator});
        // Pointing the update at the other user means the clash check must leave out only the row
        // being updated, not every row.
        update.CODE_PK = other;
        EXPECT_EQ(Users->Update(update), c.expected);
    }
    // Neither the refused inserts nor the refused updates leave rows in either table, and the
    // administrator type the updates carried was never written.
    EXPECT_EQ(Count("T_USERS"), users);
    EXPECT_EQ(Count("T_USERS_USER_TYPES"), typeRows);
    EXPECT_EQ(Stored(other).Types, TUserTypes{utTechnician});

    // The user's own values do not clash with themselves.
    TUserData same = MakeUser(20, "JOSÉ SILVA", "JOSÉ", {utOperator});
    // Jose's own key, so values that differ from his stored ones only in case and accents are
    // accepted.
    same.CODE_PK = jose;
    EXPECT_EQ(Users->Update(same), usStored);
}

TEST_P(UserTest, UpdateReplacesTheRowAndTheWholeTypeSet) {
    const int32_t key = Add(MakeUser(40, "Dora", "dora", {utAdministrator, utTechnician}));
    TUserData changed = MakeUser(41, "Dora Lima", "dlima", {utOperator}, false);
    changed.CODE_PK = key;
    // The update changes code, name, user name, enabled flag and types together.
    ASSERT_EQ(Users->Update(changed), usStored);

    const TUserData stored = Stored(key);
    EXPECT_EQ(stored.CODE, 41);
    EXPECT_EQ(stored.NAME, "Dora Lima");
    EXPECT_EQ(stored.USERNAME, "dlima");
    EXPECT_FALSE(stored.ENABLED);
    EXPECT_EQ(stored.Types, TUserTypes{utOperator});
    EXPECT_TRUE(stored.CHANGE_PASSWORD);  // the register does not touch the password state

    // A user deleted meanwhile is not reported as stored.
    changed.CODE_PK = 9999;
    changed.USERNAME = "ghost";
    changed.NAME = "Ghost";
    changed.CODE = 99;
    EXPECT_THROW(Users->Update(changed), TDatabaseError);
}

TEST_P(UserTest, TheRowAndItsTypesStandOrFallTogether) {
    const int32_t key = Add(MakeUser(50, "Eva", "eva", {utOperator}));
    // With type 3 gone from the reference table, storing it fails after the row and type 1 are written.
    Connection().Execute("DELETE FROM T_USER_TYPES WHERE CODE_PK = 3");
    const int64_t users = Count("T_USERS");

    // One of Fabio's two types was just removed from the reference table, so writing the types
    // fails partway. The T_USERS count and the lookup show the user row was undone as well.
    EXPECT_ANY_THROW(Users->Insert(MakeUser(51, "Fabio", "fabio", {utAdministrator, utTechnician})));
    EXPECT_EQ(Count("T_USERS"), users);
    TUserData none;
    EXPECT_EQ(Users->GetByUserName("fabio", none), lrNotFound);

    TUserData changed = MakeUser(52, "Eva Nova", "eva", {utAdministrator, utTechnician});
    changed.CODE_PK = key;
    // The update fails the same way, and Eva keeps her old name and her single type, because the
    // row and the types are rolled back together.
    EXPECT_ANY_THROW(Users->Update(changed));
    const TUserData stored = Stored(key);
    EXPECT_EQ(stored.NAME, "Eva");
    EXPECT_EQ(stored.Types, TUserTypes{utOperator});
}

TEST_P(UserTest, PasswordUpdateClearsTheMustChangeFlagAndKeepsTheQuestionUnlessAsked) {
    const int32_t key = Add(MakeUser(60, "Gil", "gil", {utOperator}));

    // The last argument is the switch that decides whether question, answer and e-mail are
    // written; with it on, all three are stored.
    Users->UpdatePassword(key, "secret", "Cor favorita?", "  ação \t", "gil@example.com", true);
    TUserData user = Stored(key);
    // The password is kept as its digest, in upper-case hex as the constant is written, not as the
    // plain text.
    EXPECT_EQ(user.PASSWORD, kSecretDigest);
    EXPECT_FALSE(user.CHANGE_PASSWORD);
    EXPECT_EQ(user.QUESTION, "Cor favorita?");
    EXPECT_EQ(user.ANSWER, kAcaoDigest);  // trimmed and upper-cased, accents included
    EXPECT_EQ(user.EMAIL, "gil@example.com");

    // The recovery page stores a new password with the switch off: the rest stays.
    Users->UpdatePassword(key, "novo", "", "", "", false);
    user = Stored(key);
    EXPECT_EQ(user.PASSWORD, kNovoDigest);
    EXPECT_EQ(user.QUESTION, "Cor favorita?");
    EXPECT_EQ(user.ANSWER, kAcaoDigest);
    EXPECT_EQ(user.EMAIL, "gil@example.com");

    // With the switch on, empty values clear them.
    Users->UpdatePassword(key, "novo", "", "", "", true);
    // Storing "novo" again still succeeds, and the empty values now overwrite the question, answer
    // and e-mail.
    user = Stored(key);
    EXPECT_EQ(user.QUESTION, "");
    EXPECT_EQ(user.ANSWER, "");
    EXPECT_EQ(user.EMAIL, "");
}

TEST_P(UserTest, LoginResults) {
    const int32_t key = Add(MakeUser(70, "Hugo", "hugo", {utOperator}));
    // Hugo and Iris share a password; Iris is disabled, and Joao never gets a password.
    Users->UpdatePassword(key, "secret", "", "", "", false);
    const int32_t disabled = Add(MakeUser(71, "Iris", "iris", {utOperator}, false));
    Users->UpdatePassword(disabled, "secret", "", "", "", false);
    Add(MakeUser(72, "Joao", "joao", {utOperator}));  // no password yet

    struct TCase {
        std::string userName;
        std::string password;
        bool isDigest;
        TLoginResult expected;
    };
    // User names match regardless of case. With isDigest true, the given text is compared as a
    // digest and the hex case is ignored. A wrong password on disabled Iris gives lrNotFound, so
    // lrDisabled comes only after the password matches. A user without a password matches only an
    // empty one.
    const TCase cases[] = {
        {"hugo", "secret", false, lrLoggedIn},
        {"HUGO", "secret", false, lrLoggedIn},
        {"hugo", "5ebe2294ecd0e0f08eab7690d2a6ee69", true, lrLoggedIn},  // a digest in lower case
        {"hugo", "Secret", false, lrNotFound},
        {"hugo", "", false, lrNotFound},  // no password never matches a stored one
        {"hugo", std::string(kSecretDigest) + "FF", true, lrNotFound},
        {"nobody", "secret", false, lrNotFound},
        {"iris", "secret", false, lrDisabled},
        {"iris", "wrong", false, lrNotFound},
        {"joao", "", false, lrMustChangePassword},
        {"joao", "secret", false, lrNotFound},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.userName + " / " + c.password);
        TUserData user;
        EXPECT_EQ(Users->Login(c.userName, c.password, user, c.isDigest), c.expected);
        // Every found outcome fills the record, and its user name equals the typed one up to case.
        if (c.expected != lrNotFound) {
            EXPECT_TRUE(SameText(user.USERNAME, c.userName));
        }
    }

    TUserData found;
    // GetByUserName reports the same states as Login without any password check: Hugo counts as
    // logged in, and Joao as having to choose a password.
    EXPECT_EQ(Users->GetByUserName("Hugo", found), lrLoggedIn);
    EXPECT_EQ(found.CODE_PK, key);
    EXPECT_EQ(Users->GetByUserName("iris", found), lrDisabled);
    EXPECT_EQ(Users->GetByUserName("nobody", found), lrNotFound);
    EXPECT_EQ(Users->GetByUserName("joao", found), lrMustChangePassword);
}

TEST_P(UserTest, DeleteRefusesUsersInUseAndTheBuiltInAdministrator) {
    const int32_t operatorKey = Add(MakeUser(80, "Lia", "lia", {utOperator}));
    const int32_t ownerKey = Add(MakeUser(81, "Max", "max", {utOperator}));
    const int32_t openerKey = Add(MakeUser(82, "Nina", "nina", {utOperator}));
    const int32_t technicianKey = Add(MakeUser(83, "Otto", "otto", {utTechnician}));
    const int32_t freeKey = Add(MakeUser(84, "Paula", "paula", {utOperator, utTechnician}));
    // Lia operates an occurrence that Max owns; Nina opened a request on which Otto is reserved;
    // Paula is referenced nowhere.
    AddOccurrence(operatorKey, ownerKey);
    AddRequest(openerKey, technicianKey);

    // Delete answers with a code, not a count: 1 for users an occurrence refers to and for the
    // administrator with key 1, 2 for users a request refers to, and 0 once the user is gone.
    EXPECT_EQ(Users->Delete(operatorKey), 1);
    EXPECT_EQ(Users->Delete(ownerKey), 1);
    EXPECT_EQ(Users->Delete(openerKey), 2);
    EXPECT_EQ(Users->Delete(technicianKey), 2);
    EXPECT_EQ(Users->Delete(1), 1);
    const int64_t typeRows = Count("T_USERS_USER_TYPES");

    EXPECT_EQ(Users->Delete(freeKey), 0);
    const TUserList left = Users->Select(0, true);
    EXPECT_EQ(IndexOfUser(freeKey, left), -1);
    // Five users remain: the administrator and the four in use.
    EXPECT_EQ(left.size(), 5u);
    // Paula's two type rows went with her.
    EXPECT_EQ(Count("T_USERS_USER_TYPES"), typeRows - 2);
}

TEST_P(UserTest, SelectFiltersByTypeAndEnabledAndReadsEachUsersTypes) {
    Add(MakeUser(90, "beatriz", "bea", {utOperator}));
    Add(MakeUser(91, "Álvaro", "alvaro", {utOperator, utTechnician}, false));
    Add(MakeUser(92, "Carlos", "carlos", {utTechnician}));
    Add(MakeUser(93, "Alberto", "alberto", {utOperator, utAdministrator}));

    const auto names = [](const TUserList& list) {
        std::vector<std::string> result;
        for (const TUserData& user : list)
            result.push_back(user.NAME);
        return result;
    };
    // The second argument decides whether disabled users are included, so false leaves out Álvaro.
    // Names sort regardless of case and accents: Alberto, Álvaro, beatriz.
    EXPECT_EQ(names(Users->Select(utOperator, false)), (std::vector<std::string>{"Alberto", "beatriz"}));
    EXPECT_EQ(names(Users->Select(utOperator, true)),
              (std::vector<std::string>{"Alberto", "Álvaro", "beatriz"}));
    EXPECT_EQ(names(Users->Select(utTechnician, false)), (std::vector<std::string>{"Carlos"}));

    // The register's list: everyone, each with the types it holds.
    TDatabaseManager manager(Connection());
    // The manager's Users works on the same connection, so the difference in CallsMade counts only
    // the reads the listing makes.
    const uint64_t callsBefore = Connection().CallsMade();
    const TUserList all = manager.Users->Select(0, true);
    // The users and the types of all of them in two reads, however many users there are.
    EXPECT_EQ(Connection().CallsMade() - callsBefore, 2u);
    EXPECT_EQ(names(all), (std::vector<std::string>{"Administrador do sistema", "Alberto", "Álvaro",
                                                    "beatriz", "Carlos"}));
    const std::vector<TUserTypes> types{{utAdministrator},
                                        {utAdministrator, utOperator},
                                        {utOperator, utTechnician},
                                        {utOperator},
                                        {utTechnician}};
    ASSERT_EQ(all.size(), types.size());
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i].Types, types[i]) << all[i].NAME;
    // A type of -1 applies no type filter, yet false still drops Álvaro: four of the five users.
    EXPECT_EQ(names(Users->Select(-1, false)).size(), 4u);
}

TEST_P(UserTest, EveryWriteToAUserOrItsTypesMovesItsChangeCounter) {
    const int32_t key = Add(MakeUser(95, "Rita", "rita", {utAdministrator}));
    const int32_t other = Add(MakeUser(96, "Paulo", "paulo", {utOperator}));
    // The counter starts non-negative and must grow after every write below. That includes type
    // rows deleted directly and SQL run outside TUser, so the counter follows writes this class
    // does not make.
    int32_t last = Users->ChangeCount(key);
    ASSERT_GE(last, 0);
    const int32_t otherCount = Users->ChangeCount(other);
    struct TCase {
        const char* What;
        std::function<void()> Write;
    };
    const TCase cases[] = {
        {"an update of the row and its types",
         [&] {
             TUserData rita = Stored(key);
             rita.Types = {utOperator};
             ASSERT_EQ(Users->Update(rita), usStored);
         }},
        {"a new password", [&] { Users->UpdatePassword(key, "nova", "", "", "", false); }},
        {"a type added alone", [&] { Users->Types().Insert(key, utTechnician); }},
        {"a type row deleted", [&] { Connection().Execute("DELETE FROM T_USERS_USER_TYPES WHERE USER_CODE = ?", {int64_t{key}}); }},
        {"a change made with SQL of its own", [&] { Connection().Execute("UPDATE T_USERS SET ENABLED = 0 WHERE CODE_PK = ?", {int64_t{key}}); }},
    };
    for (const TCase& test : cases) {
        test.Write();
        const int32_t count = Users->ChangeCount(key);
        EXPECT_GT(count, last) << test.What;
        last = count;
    }
    // Each user has its own counter.
    EXPECT_EQ(Users->ChangeCount(other), otherCount) << "another user's writes moved the counter";

    TUserData read;
    ASSERT_TRUE(Users->GetByKey(key, read));
    EXPECT_EQ(read.NAME, "Rita");
    EXPECT_FALSE(read.ENABLED);
    // The type rows were all deleted by the fourth case, and ENABLED was cleared by the last.
    EXPECT_TRUE(read.Types.empty());
    ASSERT_EQ(Users->Delete(key), 0);
    // A key no row holds gives -1.
    EXPECT_EQ(Users->ChangeCount(key), -1);
    EXPECT_FALSE(Users->GetByKey(key, read));
}

TEST_P(UserTest, AUserIsReadFromTheRoleColumnsOfAView) {
    const int32_t key = Add(MakeUser(100, "Quésia", "quesia", {utOperator}));
    Users->UpdatePassword(key, "secret", "Pergunta", "resposta", "q@example.com", true);
    // The first occurrence is owned by the administrator with key 1; the second has owner 0, which
    // is stored as NULL.
    AddOccurrence(key, 1);
    AddOccurrence(key, 0);

    TResultSet rows = Connection().Query("SELECT * FROM V_OCCURRENCES ORDER BY T_OCCURRENCES_CODE");
    TUserData operatorUser;
    // ReadUserPrefixed fills the record from the current row's columns for the given role. The
    // result set starts on the first row, ordered by occurrence code.
    ReadUserPrefixed(rows, urOccurrenceOperator, operatorUser);
    EXPECT_EQ(operatorUser.CODE_PK, key);
    EXPECT_EQ(operatorUser.CODE, 100);
    EXPECT_EQ(operatorUser.NAME, "Quésia");
    EXPECT_EQ(operatorUser.USERNAME, "quesia");
    EXPECT_EQ(operatorUser.PASSWORD, kSecretDigest);
    EXPECT_EQ(operatorUser.EMAIL, "q@example.com");
    EXPECT_EQ(operatorUser.QUESTION, "Pergunta");
    EXPECT_TRUE(operatorUser.ENABLED);
    EXPECT_FALSE(operatorUser.CHANGE_PASSWORD);

    TUserData owner;
    ReadUserPrefixed(rows, urOccurrenceOwner, owner);
    EXPECT_EQ(owner.CODE_PK, 1);
    EXPECT_EQ(owner.USERNAME, "admin");

    // An occurrence nobody recorded: the owner's columns are NULL and read as an empty user.
    rows.Next();
    ReadUserPrefixed(rows, urOccurrenceOwner, owner);
    EXPECT_EQ(owner.CODE_PK, 0);
    EXPECT_EQ(owner.NAME, "");
}

TEST_P(UserTest, ConcurrentInsertsGetDistinctKeysAndCodes) {
    constexpr int kThreads = 4;
    constexpr int kEach = 5;
    std::vector<std::thread> threads;
    std::atomic<int> stored{0};
    // Four threads, each with its own TUser on the shared connection, insert five users that ask
    // for the next free code. Exceptions are swallowed, so lost inserts show up in the count
    // below.
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            TUser users(Connection());
            for (int i = 0; i < kEach; ++i) {
                const std::string name = "user" + std::to_string(t) + "_" + std::to_string(i);
                try {
                    if (users.Insert(MakeUser(-100, name, name, {utOperator})) == usStored)
                        ++stored;
                } catch (const std::exception&) {
                    // Two writers chose the same key or code; counted as missing below.
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(stored, kThreads * kEach);
    // The administrator holds no operator type, so the list holds exactly the 20 new users.
    const TUserList all = Users->Select(utOperator, true);
    ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    std::set<int32_t> codes;
    for (const TUserData& user : all)
        codes.insert(user.CODE);
    // Distinct codes show that no two concurrent inserts were handed the same next code.
    EXPECT_EQ(codes.size(), all.size());
}

// Instantiates the parameterized suite; gtest runs TEST_P tests only through such an
// instantiation.
TELVORA_INSTANTIATE_BACKENDS(UserTest);

}  // namespace
