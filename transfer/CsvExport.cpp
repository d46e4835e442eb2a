/*
 * Turns a layout name into an ExportLayout, then writes records as CSV rows in Keyvora's own,
 * Bitwarden's or KeePassXC's column order; ExportHeader's names follow the same order as
 * ExportRow's cells. For the two foreign layouts, SplitRemark divides the remark into a name and
 * notes. Keyvora's layout writes the remark whole, with tags and custom fields as JSON. WriteRow
 * turns every row into bytes.
 */
#include "transfer/CsvExport.h"

#include "transfer/Csv.h"
#include "transfer/CsvAccounts.h"
#include "transfer/CsvExtras.h"

namespace kvcsv {
namespace {

// Only the first occurrence splits: "a | b | c" gives name "a" and notes "b | c".
const QString kSeparator = QStringLiteral(" | ");

} // namespace

std::optional<ExportLayout> ExportLayoutNamed(const QString& name)
{
    // Matching is on the lower-cased name, so "KeePassXC" and "KEEPASSXC" both choose a layout;
    // any other name, the empty one included, gives nothing.
    const QString lower = name.toLower();
    if (lower == u"keyvora")
        return ExportLayout::Keyvora;
    if (lower == u"bitwarden")
        return ExportLayout::Bitwarden;
    if (lower == u"keepassxc")
        return ExportLayout::KeePassXC;
    return std::nullopt;
}

NameAndNotes SplitRemark(const kv::Record& record, const QString& address)
{
    const QString& remark = record.remark;
    const qsizetype at = remark.indexOf(kSeparator);
    if (at >= 0) {
        const QString title = remark.left(at);
        const QString notes = remark.mid(at + kSeparator.size());
        // "Mail | " has empty notes, so it falls through to the last return: the user name is the
        // name and the whole remark, separator included, is the notes.
        if (TitleKept(title, record.user, address) && !notes.isEmpty())
            return {title, notes};
    } else if (TitleKept(remark, record.user, address)) {
        return {remark, QString()};
    }
    return {record.user, remark};
}

QByteArray ExportHeader(ExportLayout layout)
{
    switch (layout) {
    case ExportLayout::Keyvora:
        return WriteRow({"用户名", "口令", "备注", "网址", "验证码", "标签", "自定义字段"});
    case ExportLayout::Bitwarden:
        return WriteRow({"folder", "favorite", "type", "name", "notes", "fields", "reprompt",
                         "login_uri", "login_username", "login_password", "login_totp"});
    case ExportLayout::KeePassXC:
        return WriteRow({"Group", "Title", "Username", "Password", "URL", "Notes", "TOTP", "Icon",
                         "Last Modified", "Created", "Tags", "Custom Fields"});
    }
    // Reached only for a value outside the three named layouts.
    return {};
}

QByteArray ExportRow(ExportLayout layout, const kv::Record& record, const kv::RecordExtras& extras)
{
    const NameAndNotes split = SplitRemark(record, extras.address);
    // Columns the other keepers have and a record has nothing for stay empty, so that
    // reading the file back names no column as not kept.
    switch (layout) {
    case ExportLayout::Keyvora:
        // The remark is written whole, unsplit, and tags and custom fields as JSON, so that the
        // secret flags come back too.
        return WriteRow({record.user, record.password, record.remark, extras.address,
                         extras.oneTimeCode, TagsJson(extras.tags), CustomJson(extras.custom)});
    case ExportLayout::Bitwarden:
        // Bitwarden keeps one folder: the tags go into it together.
        return WriteRow({JoinTags(extras.tags), QString(), QStringLiteral("login"), split.name,
                         split.notes, WriteNamedLines(extras.custom), QString(), extras.address,
                         record.user, record.password, extras.oneTimeCode});
    case ExportLayout::KeePassXC:
        // Every entry in KeePassXC's root group; the tags in a column of their own.
        return WriteRow({QStringLiteral("Root"), split.name, record.user, record.password,
                         extras.address, split.notes, extras.oneTimeCode, QString(), QString(),
                         QString(), JoinTags(extras.tags), WriteNamedLines(extras.custom)});
    }
    return {};
}

} // namespace kvcsv
