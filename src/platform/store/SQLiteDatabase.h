#pragma once

// A thin layer over one SQLite connection for the object store: opening
// with the settings two processes need to share a file (write-ahead log, a
// busy time-out), statements prepared once and cached by their text, and
// values bound as parameters, never spliced into the SQL. Only identifiers
// that the model has checked (NSEntityDescription::isValidName) are put
// into SQL text, always quoted.
//
// The file is never opened through a symbolic link: the folder it lies in is
// taken by its real path (links on the way there are the application's),
// and the file itself is opened with SQLITE_OPEN_NOFOLLOW. A link standing
// in the file's place, or in the place of its "-wal", "-shm" or "-journal"
// file (SQLite never follows those, but would fail on them), is removed
// (the link itself, never what it leads to) and logged, so that the store
// is made anew beside it instead of being written wherever the link points.
//
// Not thread-safe: the store that owns it holds a lock around every use.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Error.h"
#include "platform/Value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace platform {

class SQLiteDatabase {
public:
    // How long a statement waits for another connection's lock before it
    // fails with SQLITE_BUSY.
    static constexpr int kBusyTimeoutMilliseconds = 10000;

    static Expected<std::unique_ptr<SQLiteDatabase>> open(const std::filesystem::path& path);
    ~SQLiteDatabase();
    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

    // A statement with its parameters bound; run() steps it to the end,
    // query() collects every row. Parameters and columns use the storage
    // forms: null, integer (signed; unsigned values are stored as their
    // 64-bit pattern), real, string (text) and data (blob); a bool is bound
    // as 0 or 1.
    Expected<void> run(std::string_view sql, const std::vector<Value>& parameters = {});
    Expected<std::vector<std::vector<Value>>> query(std::string_view sql, const std::vector<Value>& parameters = {});
    // Rows changed by the last INSERT, UPDATE or DELETE; the last row id.
    std::int64_t changes() const;
    std::int64_t lastInsertRowId() const;

    // "name" with embedded quotes doubled.
    static std::string quote(std::string_view identifier);

    // The error for a failed call: domain kCocoaErrorDomain, the given code,
    // the SQLite result code under kSQLiteErrorKey, the message as
    // description.
    Error error(std::int64_t code, std::string_view what) const;

private:
    explicit SQLiteDatabase(sqlite3* db) : db_(db) {}
    Expected<sqlite3_stmt*> prepare(std::string_view sql, const std::vector<Value>& parameters);

    sqlite3* db_;
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace platform
