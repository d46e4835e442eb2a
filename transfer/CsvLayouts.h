#pragma once

// The layouts of the CSV files that import reads: one table maps each layout's header
// names to the fields of an account, and a few small named steps beside the table do
// what a layout needs beyond that (a type column, secure notes, backslash escapes, a root
// group). A layout is recognised by its header row: every name it requires must be there,
// and each name it knows at most once. The table marks what a keeper's exports of other
// versions leave out as optional, and a column no layout knows is read by no field (the
// import names it): of the layouts that fit, the one that knows the most names is taken.
// Names are compared without regard to letter case or surrounding blanks.

#include "transfer/Csv.h"

#include <array>
#include <optional>

namespace kvcsv {

enum class Source
{
    Keyvora,   // our own export
    KeePassXC, // and our exports before the further fields
    Bitwarden,
    OnePassword,
    LastPass,
    Apple,
    ProtonPass,
    Dashlane,
    KeePass1x,
    Chrome,
    Firefox,
    Chinese, // a hand-made list with a Chinese header
};

// What a column holds.
enum class Field
{
    Title,
    UserName,
    Email,
    UserName2,
    UserName3,
    Password,
    Address,
    Notes,
    Group,
    Totp,
    Kind,       // the type of the item (login, note, card, ...)
    Tags,       // tags separated by commas
    Custom,     // custom fields as "name: value" lines
    Remark,     // Keyvora's own: the remark as written
    TagsJson,   // Keyvora's own: the tags as JSON
    CustomJson, // Keyvora's own: the custom fields as JSON
    Count
};

// The field a name of the layouts table stands for ("title", "user", "url", ...); Count for
// a name that is none.
Field FieldNamed(const QString& name);

struct LayoutEntry;

// A recognised header: where each field stands in a row (-1 when the layout lacks it).
struct Layout
{
    const LayoutEntry* entry = nullptr;
    std::array<int, int(Field::Count)> column{};
    QStringList names; // the header as the file writes it, blanks around each name taken off
    QList<int> unkept; // the columns no field reads, in the order of the file

    Source source() const;
    QString name() const;
    int operator[](Field field) const { return column[size_t(field)]; }
    // True when the row is an item other than a login (a secure note, an alias, a card).
    bool NotALogin(const Row& row) const;
    // The group or folder name, "" for none or for the layout's default (a root group, a
    // vault every account is in).
    QString Group(const Row& row) const;
    // True when the file writes a quote inside a quoted value as \" and a backslash as \\.
    bool BackslashEscapes() const;
};

// The layout of a header row, or nothing for a header of no known layout.
std::optional<Layout> Recognise(const QStringList& header);

// The names of the known layouts, for a refusal to list.
QStringList KnownLayoutNames();

// Rewrites a file that escapes with backslashes, as KeePass 1.x's CSV does, into RFC 4180
// (inside quotes: \" becomes "" and \\ becomes \). Line breaks stay where they were.
QByteArray BackslashToRfc4180(const QByteArray& text);

} // namespace kvcsv
