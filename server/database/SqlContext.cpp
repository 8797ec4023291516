/*
 * Runs statements for TSqlContext on a SOCI session over SQLite or PostgreSQL. Each statement gets
 * its "?" marks numbered, its values bound from a per-call TBinds store, and a one-time prepare.
 * Query converts rows through ReadColumn, QueryKeys pulls one column in batches, Execute counts
 * changed rows, and Scalar and InsertReturningKey build on Query. Query, QueryKeys and Execute run
 * under TWatched, which arms the shared deadline of the pool's watch, and under Guarded, which
 * rethrows SOCI errors with the SQL attached. ExecuteScript runs only under TWatched and hands the
 * script to each backend's native API.
 */
#include "database/SqlContext.h"

#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <chrono>
#include <ctime>
#include <deque>
#include <libpq-fe.h>

#include "common/DateTime.h"
#include "common/Utf8.h"

namespace {

// Storage for bound values: SOCI keeps references, so each value lives here until the statement ends.
struct TBinds {
    // Deques, not vectors: emplace_back on a deque never moves stored elements, so references
    // given to earlier soci::use bindings stay valid.
    std::deque<long long> Integers;
    std::deque<double> Floats;
    std::deque<std::string> Texts;
    std::deque<soci::indicator> Indicators;
};

// Statements run once: PostgreSQL then gets one round trip instead of prepare, execute and deallocate.
void Prepare(soci::statement& statement, std::string_view sql) {
    statement.alloc();
    statement.prepare(NumberPlaceholders(sql), soci::details::st_one_time_query);
    // Attaches only the into and use elements already exchanged, so any into and the Bind call
    // must come first.
    statement.define_and_bind();
}

void Bind(soci::statement& statement, TBinds& binds, const std::vector<TDbValue>& values) {
    for (const TDbValue& value : values) {
        // The indicator lives in the deque too, since SOCI keeps a reference to it.
        soci::indicator& indicator = binds.Indicators.emplace_back(soci::i_ok);
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::monostate>) {
                    indicator = soci::i_null;
                    // A NULL still needs a bound element: a dummy 0 with i_null makes the
                    // parameter NULL.
                    statement.exchange(soci::use(binds.Integers.emplace_back(0), indicator));
                } else if constexpr (std::is_same_v<T, int64_t>) {
                    statement.exchange(soci::use(binds.Integers.emplace_back(v), indicator));
                } else if constexpr (std::is_same_v<T, double>) {
                    statement.exchange(soci::use(binds.Floats.emplace_back(v), indicator));
                } else if constexpr (std::is_same_v<T, std::string>) {
                    statement.exchange(soci::use(binds.Texts.emplace_back(v), indicator));
                } else {
                    // The remaining alternative is bound through its Value as ISO text, not as a
                    // date type.
                    statement.exchange(soci::use(binds.Texts.emplace_back(FormatIsoDateTime(v.Value)), indicator));
                }
            },
            value);
    }
}

TDbValue ReadColumn(const soci::row& row, size_t i) {
    // NULL is tested before the type, so a NULL of any column type reads as monostate.
    if (row.get_indicator(i) == soci::i_null) return std::monostate{};
    switch (row.get_properties(i).get_data_type()) {
        case soci::dt_string:
        case soci::dt_xml:
        case soci::dt_blob:
            return row.get<std::string>(i);
        case soci::dt_double:
            return row.get<double>(i);
        case soci::dt_integer:
            return static_cast<int64_t>(row.get<int>(i));
        case soci::dt_long_long:
            return static_cast<int64_t>(row.get<long long>(i));
        case soci::dt_unsigned_long_long:
            return static_cast<int64_t>(row.get<unsigned long long>(i));
        case soci::dt_date: {
            const std::tm t = row.get<std::tm>(i);
            // std::tm counts years from 1900 and months from 0, hence the shifts; it has no
            // fraction of a second, so the last part is 0.
            return TDbTimestamp{EncodeDateTime(
                {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, 0})};
        }
    }
    return std::monostate{};
}

// Rethrows a soci_error as TDatabaseError ending in up to 200 characters of the statement, so the
// message shows which SQL failed; other exceptions pass unchanged.
template <class Action>
auto Guarded(std::string_view sql, Action&& action) {
    try {
        return action();
    } catch (const soci::soci_error& e) {
        throw TDatabaseError(std::string(e.what()) + " [" + std::string(sql.substr(0, 200)) + "]");
    }
}


}  // namespace

// Marks a statement as running for the pool's watch, with the deadline after which the pool cuts it off.
class TSqlContext::TWatched {
public:
    // Without a watch, or with a Limit of 0 or less, the guard disarms and the destructor leaves
    // Deadline alone; otherwise a limit of 2 000 000 000 at now = 7 000 000 000 sets Deadline to 9
    // 000 000 000.
    explicit TWatched(TStatementWatch* watch) : Watch_(watch) {
        if (!Watch_) return;
        const int64_t limit = Watch_->Limit.load();
        if (limit <= 0) {
            Watch_ = nullptr;
            return;
        }
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        Watch_->Deadline.store(now + limit);
    }
    ~TWatched() {
        // Back to 0, meaning no statement runs, also when the statement ended by exception.
        if (Watch_) Watch_->Deadline.store(0);
    }
    TWatched(const TWatched&) = delete;
    TWatched& operator=(const TWatched&) = delete;

private:
    TStatementWatch* Watch_;
};

// Counts the marks from 1 and leaves quoted runs alone, so SELECT ? FROM T WHERE A = '?' AND B = ?
// becomes SELECT :p1 FROM T WHERE A = '?' AND B = :p2; a doubled quote closes and reopens its run,
// leaving the state unchanged.
std::string NumberPlaceholders(std::string_view sql) {
    std::string out;
    out.reserve(sql.size() + 16);
    int number = 0;
    char quote = 0;
    for (char c : sql) {
        if (quote) {
            if (c == quote) quote = 0;
            out += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            out += c;
        } else if (c == '?') {
            out += ":p" + std::to_string(++number);
        } else {
            out += c;
        }
    }
    return out;
}


TResultSet TSqlContext::Query(std::string_view sql, const std::vector<TDbValue>& values) {
    const TWatched watched(Watch_);
    return Guarded(sql, [&] {
        soci::row row;
        TBinds binds;
        soci::statement statement(Session_);
        statement.exchange(soci::into(row));
        Bind(statement, binds, values);
        Prepare(statement, sql);
        bool got = statement.execute(true);
        TResultSet result;
        bool described = false;
        while (got) {
            // Column names come from the first row, so a query returning no rows yields a result
            // with no columns, which Scalar reads as NULL.
            if (!described) {
                std::vector<std::string> columns;
                for (size_t i = 0; i < row.size(); ++i) columns.push_back(row.get_properties(i).get_name());
                result = TResultSet(std::move(columns));
                described = true;
            }
            std::vector<TDbValue> values(row.size());
            for (size_t i = 0; i < row.size(); ++i) values[i] = ReadColumn(row, i);
            result.AddRow(std::move(values));
            got = statement.fetch();
        }
        return result;
    });
}

std::vector<int32_t> TSqlContext::QueryKeys(std::string_view sql, const std::vector<TDbValue>& values) {
    const TWatched watched(Watch_);
    return Guarded(sql, [&] {
        constexpr size_t kBatch = 8192;
        std::vector<long long> batch(kBatch);
        TBinds binds;
        soci::statement statement(Session_);
        statement.exchange(soci::into(batch));
        Bind(statement, binds, values);
        Prepare(statement, sql);
        std::vector<int32_t> keys;
        // execute(false) fetches nothing; each fetch fills up to 8192 keys and shrinks batch to
        // the count actually read, so batch is grown back before the next fetch.
        statement.execute(false);
        while (statement.fetch()) {
            keys.insert(keys.end(), batch.begin(), batch.end());
            batch.resize(kBatch);
        }
        return keys;
    });
}

int64_t TSqlContext::Execute(std::string_view sql, const std::vector<TDbValue>& values) {
    const TWatched watched(Watch_);
    return Guarded(sql, [&] {
        TBinds binds;
        soci::statement statement(Session_);
        Bind(statement, binds, values);
        Prepare(statement, sql);
        statement.execute(true);
        return static_cast<int64_t>(statement.get_affected_rows());
    });
}

TDbValue TSqlContext::Scalar(std::string_view sql, const std::vector<TDbValue>& values) {
    const TResultSet result = Query(sql, values);
    if (result.IsEmpty() || result.Columns().empty()) return std::monostate{};
    return result.FieldAt(0, result.Columns().front()).Value();
}

int64_t TSqlContext::InsertReturningKey(std::string_view sql, const std::vector<TDbValue>& values) {
    const TDbValue key = Scalar(sql, values);
    if (IsNull(key)) throw TDatabaseError("the insert returned no key [" + std::string(sql.substr(0, 200)) + "]");
    return DbValueAsInt64(key);
}

void TSqlContext::LockTable(std::string_view table) {
    // SHARE ROW EXCLUSIVE conflicts with itself and with row writes but not with plain reads, so
    // two lockers of one table take turns until their transactions end.
    if (Backend_ == TDatabaseBackend::PostgreSQL) {
        Execute("LOCK TABLE " + std::string(table) + " IN SHARE ROW EXCLUSIVE MODE");
    }
}

void TSqlContext::ExecuteScript(std::string_view script) {
    const TWatched watched(Watch_);
    const std::string text(script);
    if (Backend_ == TDatabaseBackend::SQLite) {
        auto* backend = static_cast<soci::sqlite3_session_backend*>(Session_.get_backend());
        char* message = nullptr;
        // sqlite3_exec runs the statements of the text in turn, stopping at the first error; its
        // message is copied before sqlite3_free releases it.
        if (sqlite_api::sqlite3_exec(backend->conn_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            std::string error = message ? message : "unknown error";
            sqlite_api::sqlite3_free(message);
            throw TDatabaseError("script failed: " + error);
        }
        return;
    }
    auto* backend = static_cast<soci::postgresql_session_backend*>(Session_.get_backend());
    PGresult* result = PQexec(backend->conn_, text.c_str());
    const ExecStatusType status = PQresultStatus(result);
    // PQexec gives back only the last command's result; the message is copied before PQclear frees
    // the result it points into.
    std::string error = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK ? "" : PQresultErrorMessage(result);
    PQclear(result);
    if (!error.empty()) throw TDatabaseError("script failed: " + error);
}
