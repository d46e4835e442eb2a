// Floor of the fresh-process login: a process of its own that opens a store file with the
// engine's C API and a raw key (no key derivation), walks every row of one table reading
// all columns as text, and prints the rows and how long that took inside the process.
// Links the engine only.
//
//   floor_walk STORE_FILE TABLE KEY_PRAGMA     prints "rows <n> walk_ms <t>"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: floor_walk STORE_FILE TABLE KEY_PRAGMA\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return 1;
    }
    sqlite3_exec(db, argv[3], nullptr, nullptr, nullptr);
    const std::string query = std::string("select * from \"") + argv[2] + "\"";
    sqlite3_stmt* statement = nullptr;
    long long rows = -1;
    long long bytes = 0;
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        const int columns = sqlite3_column_count(statement);
        rows = 0;
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            for (int column = 0; column < columns; ++column) {
                sqlite3_column_text(statement, column);
                bytes += sqlite3_column_bytes(statement, column);
            }
            ++rows;
        }
        if (rc != SQLITE_DONE)
            rows = -1;
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("rows %lld walk_ms %.3f bytes %lld\n", rows, ms, bytes);
    return rows < 0 ? 1 : 0;
}
