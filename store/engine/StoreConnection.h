#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QStringList>

#include "store/engine/Statements.h"
#include "store/engine/StoreStatus.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kv {

// The fixed database password of the program's store.
inline constexpr char kStorePassword[] = "rvk40817qz";
// File name of the store in the run directory.
inline constexpr char kStoreFileName[] = "management.mdb";

// The store path for a run directory: the directory, the native separator, the file name.
QString StorePath(const QString& runDirectory);

// Handle to the rows of one query. The connection owns the rows; a handle that the
// connection no longer holds (closed, replaced, released) reads as the empty result.
struct StoreResult
{
    int slot = -1;        // -1: the empty result
    std::uint64_t id = 0; // unique per query in the process, so stale handles never alias
    bool IsEmptyResult() const { return slot < 0; }
};

// The current row of a walk (StoreConnection::Walk), read in place: valid only while the
// visitor runs. Values come as UTF-8, formatted exactly as ReadText formats them.
class RowView
{
public:
    int Columns() const;
    // As StoreConnection::IsText, for the current row.
    bool IsText(int position) const;
    // The value at the position (from 1) as UTF-8; empty for a position that does not
    // exist. A stored text is handed over as stored, without a copy; other values are
    // formatted into a buffer of the view. Valid until the visitor returns.
    QByteArrayView Utf8(int position);
    // For the program's own tables, whose columns it knows: the value as a whole number, and
    // a blob's or text's bytes as stored, without a copy (nothing formatted).
    qint64 Int64(int position) const;
    QByteArrayView Bytes(int position) const;

private:
    friend class StoreConnection;
    RowView() = default;
    void* statement_ = nullptr;
    std::vector<int> kinds_;            // valueformat::Kind of each column
    std::vector<QByteArray> formatted_; // per column: the text of a value that is not text
};

class StoreHost;

// A window's connection to the store: at most 30 open results, automatic commit.
class StoreConnection : public QObject
{
    Q_OBJECT
public:
    static constexpr int kResultSlots = 30;
    static constexpr int kTimeoutSeconds = 15;

    explicit StoreConnection(QObject* parent = nullptr);
    ~StoreConnection() override;

    // Connects to the store file; replaces an open connection only when it succeeds.
    // A missing file or one that cannot be opened goes to the installed StoreHost (at
    // most once per process each); a failed Open never writes to an existing file.
    bool Open(const QString& path, const QString& password);
    // Connects to another copy of a store (one carried from another machine, to merge from):
    // as Open, but a missing or unopenable file only fails, with its reason in LastStatus;
    // nothing goes to the StoreHost.
    bool OpenCopy(const QString& path, const QString& password);
    // Disconnects and releases every result; nothing happens when closed.
    void Close();
    bool IsOpen() const;
    // Closes and opens again the store last opened (nothing to open: false).
    bool Reopen();
    // Open already, or opened again now.
    bool EnsureOpen();
    // The size in bytes of the store file last opened (0: none), the most a listing of its
    // records can hold.
    qint64 FileBytes() const;

    // What the last Open, Query, Execute or transaction step met: Ok, or Busy, NotOpen or
    // Failed with the engine's message. A query that found no rows is Ok.
    const StoreStatus& LastStatus() const;

    // Runs a statement that returns rows; the empty result on any failure. Only
    // statements that read are run here, and a text holding more than one statement
    // is refused (by Execute as well).
    StoreResult Query(const Statement& statement);
    // Runs a query and hands its rows to the visitor one at a time, keeping none of them
    // (no result slot is taken). The visitor returns false to stop early. True when every
    // row was visited or the visitor stopped; false, with LastStatus, on any failure
    // (rows visited before a failure were real rows, but the walk is incomplete).
    bool Walk(const Statement& statement, const std::function<bool(RowView&)>& visit);
    bool AtEnd(const StoreResult& result) const;
    void MoveNext(const StoreResult& result);
    // Runs a statement that returns no rows; true on success.
    bool Execute(const Statement& statement);
    // Runs one statement holding ? placeholders `count` times, each time with the values
    // `values` puts into the list for that run (index from 0), every value bound as text;
    // stops at the first failure. Prepared once, so it is for many rows of one kind
    // inside a transaction the caller holds.
    bool ExecuteForEach(const QString& statement, qsizetype count,
                        const std::function<void(qsizetype index, QStringList& values)>& values);
    // The same with the values as UTF-8 the caller keeps until the run is done (bound in
    // place, not copied): for many rows whose texts are at hand as bytes.
    bool ExecuteForEachUtf8(
        const QString& statement, qsizetype count,
        const std::function<void(qsizetype index, QList<QByteArrayView>& values)>& values);
    // Runs the statements as one transaction: all take effect, or none does.
    bool ExecuteTogether(const QList<Statement>& statements);
    // Rows changed by the last Execute that succeeded.
    qint64 Changes() const;

    // A transaction spanning several calls. BeginWrite takes the store's write lock at
    // once (waiting at most the busy timeout), so what is read inside it cannot change
    // before the commit; BeginRead reads one consistent state of the store.
    bool BeginWrite();
    bool BeginRead();
    bool Commit();
    void Rollback();
    // Ends a write by its outcome: commits when status is Ok (a failed commit becomes the
    // status), rolls back otherwise. Returns the final status.
    StoreStatus EndWrite(StoreStatus status);

    // Columns by name (exact, case matters) or by position (from 1).
    QString ReadText(const StoreResult& result, const QString& column) const;
    QString ReadText(const StoreResult& result, int position) const;
    // As ReadText, but a value that is not text goes to the installed StoreHost's
    // type-mismatch stop (the application ends the program there).
    QString ReadTextStrict(const StoreResult& result, const QString& column) const;
    QString ReadTextStrict(const StoreResult& result, int position) const;
    // Whether the value at the position may be read as text (text, or missing in a
    // column without a declared type); false for a position that does not exist.
    bool IsText(const StoreResult& result, int position) const;

    // Frees one result before the connection closes, so handlers never pile results up.
    void Release(const StoreResult& result);
    // How many of the result slots are taken.
    int OpenResults() const;

    // The identifier quote character the engine reports (a blank when it has none).
    QChar IdentifierQuote() const;

    // The statement deadline (15 s unless changed; tests shorten it).
    void SetStatementTimeout(std::chrono::milliseconds timeout);

    // Derives the key of the store file and starts the engine's cipher with one read-only
    // look at the file, so that the first Open finds both ready; an Open meanwhile waits
    // for the key. Slow by design (tens of milliseconds): the program calls it on a
    // thread of its own at start, beside the toolkit's own start.
    static void PrepareKey(const QString& path, const QString& password);

    // Closes every open connection of the process (the exit hook of ExitProgram).
    static void CloseAll();

    // The connection string for a path and password, built piece by piece. A value
    // holding ';', '{' or '}' is braced as ODBC does, so it cannot split the string.
    static QString ConnectionString(const QString& path, const QString& password);
    // What the engine adapter takes from a connection string: DBQ and PWD.
    struct ConnectionParameters
    {
        QString file;
        QString password;
    };
    static ConnectionParameters ParseConnectionString(const QString& connectionString);
    // Replaces [ and ] outside single-quoted literals with the quote character ('' inside
    // or outside a literal neither starts nor ends one). Inside a bracketed name "]]"
    // stands for "]" and the quote character is doubled, so any name stays one name.
    static QString PrepareStatement(const QString& statement, QChar identifierQuote);

private:
    bool OpenWith(const QString& path, const QString& password, StoreHost* host);

    struct State;
    std::unique_ptr<State> d;
};

// Releases a result when it goes out of scope.
class ScopedResult
{
public:
    ScopedResult(StoreConnection& connection, StoreResult result)
        : connection_(connection), result_(result)
    {
    }
    ~ScopedResult() { connection_.Release(result_); }
    ScopedResult(const ScopedResult&) = delete;
    ScopedResult& operator=(const ScopedResult&) = delete;
    const StoreResult& get() const { return result_; }
    operator const StoreResult&() const { return result_; }

private:
    StoreConnection& connection_;
    StoreResult result_;
};

} // namespace kv
