#pragma once

// Records out to and in from CSV files for one logged-in user: what both the store tool
// and the main window do, so that both follow the same rules. Nothing here shows or
// prints anything: the callers say what happened in their own words.

#include "transfer/CsvAccounts.h"
#include "transfer/CsvExport.h"

#include "store/UserRecords.h"

namespace kvtransfer {

// What an import did (or, previewed, would do), with the lines of the rows left out.
struct ImportSummary
{
    QList<kv::Record> added; // with their IDs, in the order of the file
    QList<int> duplicates;   // lines of rows the user already holds (or given earlier)
    // Lines of rows that are accounts held already (or given earlier) under another remark,
    // or bringing fields the record lacks: joined into that record, never added again.
    QList<int> joined;
    QList<int> notALogin;  // secure notes, aliases, cards
    QList<int> noPassword; // logins without a password
    QList<int> noName;     // a password with nothing to call its account by
    // What the file holds that no field keeps: each column by its name in the file, with
    // the lines of the added rows that have something in it.
    struct Unkept
    {
        QString column;
        QList<int> lines;
    };
    QList<Unkept> unkept;
    // Lines of added rows whose password begins or ends with blanks: kept as written (they
    // may be part of it), and counted so that the person can look.
    QList<int> spacedPasswords;
};

// The file an import reads, read whole: a regular file only (a link to one is followed),
// never more than kvcsv::kMaxImportBytes, and nothing else is opened (a FIFO would wait
// for a writer, /dev/zero would never end).
struct ImportFile
{
    enum class Kind
    {
        Read,
        Missing,
        Directory,
        Fifo,
        Device,
        Socket,
        TooLarge,   // larger than kvcsv::kMaxImportBytes, or grew past it while read
        Unreadable, // `reason` says why
    };
    Kind kind = Kind::Read;
    QByteArray bytes;
    QString reason;
};
// Memory that runs out while the file is read throws std::bad_alloc, as everything after
// it (parsing, the preview) may: the caller says so instead of ending.
ImportFile ReadImportFile(const QString& path);

// Adds every complete account of the file to the user's list in one transaction, rows
// already held skipped; with `preview` the same work is done and nothing changes.
kv::StoreOutcome<ImportSummary> AddAccounts(kv::UserRecords& records, const kvcsv::Accounts& read,
                                            bool preview);

// Writes the user's records with every field as CSV in the layout chosen to the file, readable by
// its owner only: as a file without a name, made whole on disk, then given the file's name (under a
// temporary name first where the file system has no unnamed files). An existing file is replaced
// only when `replace` is true; otherwise it is left alone and the export refused (FileExists). On
// failure nothing is left behind, and what killed exports to the same file left under a temporary
// name is removed first.
struct ExportResult
{
    enum class Kind
    {
        Done,
        FileExists, // the file (or a link of that name) is there and was not to be replaced
        FileFailed, // the file could not be written; `reason` says why
        StoreFailed // the records could not be read; `status` says why
    };
    Kind kind = Kind::Done;
    int records = 0;
    QString reason;
    kv::StoreStatus status;
};
ExportResult ExportRecords(kv::UserRecords& records, const QString& path, bool replace,
                           kvcsv::ExportLayout layout = kvcsv::ExportLayout::Keyvora);

} // namespace kvtransfer
