#pragma once

// Account records as CSV: the layout our export writes, and the exports of other password
// keepers, browsers and hand-made lists that import reads (see CsvLayouts.h). A file may
// come in any encoding CsvEncoding.h accepts, or as Dashlane's ZIP archive, whose
// credentials.csv is read.

#include "store/Record.h"
#include "store/RecordExtras.h"
#include "transfer/Csv.h"
#include "transfer/CsvLayouts.h"

namespace kvcsv {

// Why a row gives no record.
enum class Skip
{
    None,
    NotALogin,  // a secure note, an alias, a card
    NoPassword, // a login without a password
    NoName,     // a password with nothing to call its account by
};

// What one row gives a record of Keyvora (a record without an ID).
struct Account
{
    int line = 0;
    kv::Record record;
    kv::RecordExtras extras;
    Skip skip = Skip::None;
    QList<int> unkept; // the columns no field keeps that hold something in this row
    bool Complete() const { return skip == Skip::None; }
};

// The account user name is the first of these that is not empty: the user name column,
// the e-mail, a second (third) user-name column, the address's host, the title. The
// password is taken exactly as written. The remark is the title (unless it is the user
// name or only the address's host) and the notes, joined with " | "; Keyvora's own layout
// gives the remark as written. The address, the one-time code (a bare base32 secret made
// an otpauth:// URI), the tags (from a tags column, and the group or folder unless it is
// the layout's default or the importing login user's own name, which our earlier exports
// wrote) and the custom fields go into the record's further fields. An e-mail or further
// user name that is not the account user name becomes a custom field named by its column.
Account MapRow(const Layout& layout, const Row& row, const QString& loginUser = {});

// Whether a title goes into the remark: it adds something (not empty, not the account user
// name, and not just the host of the address, as browsers name their entries).
bool TitleKept(const QString& title, const QString& user, const QString& address);

struct Accounts
{
    Source source = Source::KeePassXC;
    QString layoutName;
    QString encoding;     // what the file was written in
    QString lineEncoding; // TwoEncodings: what the line named was written in
    QList<Account> accounts;
    QString error; // empty when the whole file was read
    int errorLine = 0;
    Fault fault = Fault::None;
    int values = 0; // Width: the values of the row, and of the first row
    int width = 0;
    QString header;    // UnknownHeader: the header row as read
    QStringList names; // the header row as read, for naming unkept columns
    bool ok() const { return error.isEmpty(); }
};

// The largest file import reads, and the most a ZIP archive's member may unpack to (64
// MiB: some hundreds of thousands of accounts). Read whole and parsed, a file takes some
// seven times its size in memory.
inline constexpr qint64 kMaxImportBytes = qint64(64) * 1024 * 1024;

// Reads an export: unpacks a ZIP, converts the encoding, recognises the header and maps
// every further row. An empty file, an unknown header, an encoding that cannot be told
// or a CSV fault is an error with its line; then no account is given.
Accounts ReadAccounts(const QByteArray& bytes, const QString& loginUser = {});

} // namespace kvcsv
