#pragma once

// Account records as CSV: the layout our export writes, and the exports of other password
// keepers and browsers that import reads, each recognised by its header row.
//
//   ours, and older KeePassXC        Group,Title,Username,Password,URL,Notes
//   KeePassXC                         the same, then TOTP, Icon, Last Modified, Created
//   Chrome                            name,url,username,password[,note]
//   Firefox                           url,username,password,httpRealm,formActionOrigin,
//                                     guid,timeCreated,timeLastUsed,timePasswordChanged
//
// Header names are compared without regard to letter case or surrounding blanks.

#include "tools/Csv.h"

#include <optional>

namespace kvcsv {

enum class Source
{
    KeePass, // our own export reads as this one
    Chrome,
    Firefox,
};

// Where the values of an account stand in a row; -1 for a column the source lacks.
struct Layout
{
    Source source = Source::KeePass;
    int title = -1;
    int userName = -1;
    int password = -1;
    int address = -1;
    int notes = -1;
};

// The layout of a header row, or nothing for a header of no known source.
std::optional<Layout> Recognise(const QStringList& header);

// What one row gives a record of Keyvora.
struct Account
{
    int line = 0;
    QString userName;
    QString password;
    QString remark;
    // The program keeps no record without an account user name and a password.
    bool Complete() const { return !userName.isEmpty() && !password.isEmpty(); }
};

// The account user name is the user name column, or when that is empty the title (name),
// or else the address. The remark is the notes, preceded by the title and the address when
// they add something: when they are not empty, not taken as the user name, and (for the
// title) not just the host of the address. Parts are joined with " | ".
Account MapRow(const Layout& layout, const Row& row);

struct Accounts
{
    Source source = Source::KeePass;
    QList<Account> accounts;
    QString error; // empty when the whole file was read
    int errorLine = 0;
    bool ok() const { return error.isEmpty(); }
};

// Parses a CSV file, recognises its header and maps every further row. An empty file, an
// unknown header or a CSV fault is an error with its line; then no account is given.
Accounts ReadAccounts(const QByteArray& bytes);

// Our export: the header row, then one row per record (Group is the login user, Title and
// Username the account user name, URL empty, Notes the remark).
QByteArray ExportHeader();
QByteArray ExportRow(const QString& loginUser, const QString& userName, const QString& password,
                     const QString& remark);

} // namespace kvcsv
