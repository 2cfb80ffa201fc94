/*
 * Opens one SQLite connection, removing symbolic links found at the store path or its side files,
 * and switches it to the write-ahead log. Statements go through a per-connection cache of prepared
 * statements keyed by SQL text. run() and query() both call prepare(), which reuses or prepares a
 * statement and binds Values by position, and each resets the statement after stepping so it is
 * ready for the next call. The destructor finalizes every cached statement before closing the
 * connection.
 */
#include "SQLiteDatabase.h"

#include <fmt/format.h>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "CoreDataErrors.h"
#include "platform/Files.h"
#include "platform/Log.h"

namespace platform {

namespace {

// With a handle, the connection's extended code and latest message are used; without one, the
// result code rc and SQLite's generic text for it.
Error sqliteError(sqlite3* db, int rc, std::int64_t code, std::string_view what) {
    int extended = db ? sqlite3_extended_errcode(db) : rc;
    const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    Value info = Value::dictionary();
    info.set(kSQLiteErrorKey, Value(static_cast<std::int64_t>(extended)));
    info.set(kLocalizedDescriptionKey, Value(fmt::format("{}: {}", what, message ? message : "unknown error")));
    return Error(std::string(kCocoaErrorDomain), code, info);
}

}  // namespace

Expected<std::unique_ptr<SQLiteDatabase>> SQLiteDatabase::open(const std::filesystem::path& given) {
    // The folder by its real path; the file's own name is never a link.
    std::error_code ec;
    // canonical() needs the folder to exist; if it fails, the given path is used unchanged. For
    // "data/store.sqlite" where data links to /var/x, path becomes /var/x/store.sqlite.
    const std::filesystem::path folder = std::filesystem::canonical(
        given.has_parent_path() ? given.parent_path() : std::filesystem::path("."), ec);
    const std::filesystem::path path = ec ? given : folder / given.filename();
    // The empty suffix checks the store file itself. Only links are removed, and an unlink that
    // fails because the link is already gone (ENOENT) is not an error.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::filesystem::path file = path;
        file += suffix;
        if (files::typeOf(file) != files::FileType::SymbolicLink) continue;
        log("SQLiteDatabase: {} is a symbolic link, not a store; it is removed and not followed", file.string());
        if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
            return Unexpected(Error::withDescription(std::string(kCocoaErrorDomain), NSPersistentStoreOpenError,
                                                     fmt::format("cannot open the store: {} is a symbolic link that "
                                                                 "cannot be removed", file.string())));
        }
    }
    sqlite3* db = nullptr;
    // NOMUTEX drops SQLite's own per-connection locking, since the owner locks around every use;
    // NOFOLLOW makes the open fail if the file is still a link.
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                             nullptr);
    if (rc != SQLITE_OK) {
        Error e = sqliteError(db, rc, NSPersistentStoreOpenError, "cannot open the store");
        // sqlite3_open_v2 can return a handle even when it fails, so the handle is closed; closing
        // null is a no-op.
        sqlite3_close_v2(db);
        return Unexpected(e);
    }
    // Turns on extended result codes, so the code stored under kSQLiteErrorKey carries the
    // detailed variant.
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMilliseconds);
    std::unique_ptr<SQLiteDatabase> out(new SQLiteDatabase(db));
    // The write-ahead log lets one connection read while another writes, and
    // survives a process killed in the middle of a transaction. NORMAL
    // synchronisation keeps every committed transaction across a crash of
    // the process (not of the machine) without a flush per commit.
    auto mode = out->query("PRAGMA journal_mode=WAL");
    if (!mode) {
        Error e = mode.error();
        // A failure to switch the journal is reported as an open error; returning destroys out,
        // which closes the connection.
        e.code = NSPersistentStoreOpenError;
        return Unexpected(e);
    }
    if (auto r = out->run("PRAGMA synchronous=NORMAL"); !r) return Unexpected(r.error());
    return out;
}

// Statements are finalized first, since sqlite3_close_v2 otherwise postpones the real close until
// they are.
SQLiteDatabase::~SQLiteDatabase() {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
}

// For example, a"b becomes "a""b".
std::string SQLiteDatabase::quote(std::string_view identifier) {
    std::string out = "\"";
    for (char c : identifier) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

Error SQLiteDatabase::error(std::int64_t code, std::string_view what) const {
    return sqliteError(db_, sqlite3_errcode(db_), code, what);
}

std::int64_t SQLiteDatabase::changes() const { return sqlite3_changes(db_); }
std::int64_t SQLiteDatabase::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

// A cached statement is reset and its bindings cleared before reuse, so no value from an earlier
// call remains bound. A new statement is cached before binding, so it is reused even if this call
// then fails to bind. The cache keeps every distinct SQL text for the life of the connection.
Expected<sqlite3_stmt*> SQLiteDatabase::prepare(std::string_view sql, const std::vector<Value>& parameters) {
    sqlite3_stmt* stmt = nullptr;
    auto it = statements_.find(std::string(sql));
    if (it != statements_.end()) {
        stmt = it->second;
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    } else {
        // The length is passed, so the view need not end in a zero byte.
        int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                    nullptr);
        if (rc != SQLITE_OK) return Unexpected(error(NSSQLiteError, "cannot prepare a statement"));
        statements_.emplace(std::string(sql), stmt);
    }
    // The count is checked first, so a missing or extra parameter fails instead of a placeholder
    // silently staying NULL.
    if (static_cast<std::size_t>(sqlite3_bind_parameter_count(stmt)) != parameters.size())
        return Unexpected(Error::withDescription(std::string(kCocoaErrorDomain), NSSQLiteError,
                                                 "parameter count does not match the statement"));
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const Value& v = parameters[i];
        // SQLite parameter indexes start at 1.
        int index = static_cast<int>(i + 1);
        int rc = SQLITE_OK;
        switch (v.type()) {
            case Value::Type::Null: rc = sqlite3_bind_null(stmt, index); break;
            case Value::Type::Bool: rc = sqlite3_bind_int64(stmt, index, v.asBool() ? 1 : 0); break;
            case Value::Type::Integer:
                rc = sqlite3_bind_int64(stmt, index,
                                        v.isUnsigned() ? static_cast<sqlite3_int64>(v.asUInt()) : v.asInt());
                break;
            case Value::Type::Real: rc = sqlite3_bind_double(stmt, index, v.asReal()); break;
            case Value::Type::String:
                rc = sqlite3_bind_text64(stmt, index, v.asString().data(), v.asString().size(), SQLITE_TRANSIENT,
                                         SQLITE_UTF8);
                break;
            case Value::Type::Data: {
                // An empty blob gets a non-null pointer, because SQLite binds a null pointer as
                // SQL NULL rather than as a zero-length blob.
                static const std::uint8_t empty = 0;
                const Data& d = v.asData();
                rc = sqlite3_bind_blob64(stmt, index, d.empty() ? &empty : d.data(), d.size(), SQLITE_TRANSIENT);
                break;
            }
            default:
                return Unexpected(Error::withDescription(std::string(kCocoaErrorDomain), NSSQLiteError,
                                                         "a value of this kind cannot be stored"));
        }
        if (rc != SQLITE_OK) return Unexpected(error(NSSQLiteError, "cannot bind a parameter"));
    }
    return stmt;
}

Expected<void> SQLiteDatabase::run(std::string_view sql, const std::vector<Value>& parameters) {
    auto stmt = prepare(sql, parameters);
    if (!stmt) return Unexpected(stmt.error());
    int rc;
    // Any rows produced are stepped over and dropped; only completion matters.
    while ((rc = sqlite3_step(*stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        Error e = sqliteError(db_, rc, NSSQLiteError, "statement failed");
        // The statement is reset on both paths, so the cached statement gives up its locks and can
        // be stepped again.
        sqlite3_reset(*stmt);
        return Unexpected(e);
    }
    sqlite3_reset(*stmt);
    return {};
}

Expected<std::vector<std::vector<Value>>> SQLiteDatabase::query(std::string_view sql,
                                                                const std::vector<Value>& parameters) {
    auto stmt = prepare(sql, parameters);
    if (!stmt) return Unexpected(stmt.error());
    std::vector<std::vector<Value>> rows;
    int rc;
    while ((rc = sqlite3_step(*stmt)) == SQLITE_ROW) {
        int n = sqlite3_column_count(*stmt);
        std::vector<Value> row;
        row.reserve(static_cast<std::size_t>(n));
        for (int c = 0; c < n; ++c) {
            switch (sqlite3_column_type(*stmt, c)) {
                // Columns map back by their stored type, so a bool bound as 1 reads back as
                // integer 1 and a large unsigned as its signed pattern; NULL and any other type
                // give a null Value.
                case SQLITE_INTEGER: row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(*stmt, c))); break;
                case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(*stmt, c)); break;
                case SQLITE_TEXT: {
                    auto p = reinterpret_cast<const char*>(sqlite3_column_text(*stmt, c));
                    // The length comes from column_bytes, called after column_text, so embedded
                    // zero bytes are kept.
                    row.emplace_back(std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(*stmt, c))));
                    break;
                }
                case SQLITE_BLOB: {
                    auto p = static_cast<const std::uint8_t*>(sqlite3_column_blob(*stmt, c));
                    auto n2 = static_cast<std::size_t>(sqlite3_column_bytes(*stmt, c));
                    // A zero-length blob may come back as a null pointer; with n2 equal to 0 the
                    // range is empty.
                    row.emplace_back(Data(p, p + n2));
                    break;
                }
                default: row.emplace_back(); break;
            }
        }
        rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
        // Rows already collected are discarded, so a failure partway through returns only the
        // error.
        Error e = sqliteError(db_, rc, NSSQLiteError, "query failed");
        sqlite3_reset(*stmt);
        return Unexpected(e);
    }
    sqlite3_reset(*stmt);
    return rows;
}

}  // namespace platform
