#pragma once

// One account record, and the one table that describes its fields: how each is stored,
// sealed, checked, shown in the list and the panels, found, exported and imported. Every
// part of the program that handles a record's texts reads kRecordFields; adding a field is
// a member here and a row in that table (see CONTRIBUTING.md).

#include <QByteArrayView>
#include <QHashFunctions>
#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>
#include <utility>

namespace kv {

// A record as the store lists it: its ID as text, and its texts. A record to be added has
// no ID yet.
struct Record
{
    // Every text given, so that a list of texts never lands one member off.
    Record() = default;
    Record(QString recordId, QString userName, QString accountPassword, QString remarkText)
        : id(std::move(recordId)), user(std::move(userName)), password(std::move(accountPassword)),
          remark(std::move(remarkText))
    {
    }

    QString id;
    QString user;
    QString password;
    QString remark;

    friend bool operator==(const Record&, const Record&) = default;
};

// A record as the store holds it, as UTF-8 read in place: valid only while the visitor
// that receives it runs.
struct RecordUtf8
{
    QByteArrayView id;
    QByteArrayView user;
    QByteArrayView password;
    QByteArrayView remark;
};

// One field of a record beyond its ID.
struct RecordField
{
    // Stored: its column in a login user's record table, after ID (UTF-8), and how the
    // table declares it (the text that follows ID's declaration). The list's column shows
    // the same word.
    const char* column;
    const char* declaration;
    // Where a Record and a RecordUtf8 hold it.
    QString Record::*text;
    QByteArrayView RecordUtf8::*utf8;
    // Sealed: the byte a sealed value of it is bound to (never changes for a field; 64,
    // kExtrasSealedAs, is taken by a record's further fields).
    unsigned char sealedAs;
    // Checked: no record is stored without it ("请输入内容").
    bool required;
    // A secret: copied as one, masked by 隐藏口令, never searched, never named in the
    // health check.
    bool secret;
    // Shown: the list column's width, and whether a cell shows its whole text as a
    // tooltip.
    int listWidth;
    bool tooltip;
    // Shown: the part of its panel controls' names, 主界面_添加<box>编辑框 and
    // 主界面_添加<label>透明标签 (修改 for the change panel).
    const char* box;
    const char* label;
};

inline constexpr std::array<RecordField, 3> kRecordFields{{
    {"用户名", ",用户名 TEXT ", &Record::user, &RecordUtf8::user, 1, true, false, 110, true, "用户",
     "用户"},
    {"口令", ", 口令 TEXT ", &Record::password, &RecordUtf8::password, 2, true, true, 110, false,
     "口令", "密码"},
    {"备注", ", 备注 NOTE", &Record::remark, &RecordUtf8::remark, 3, false, false, 80, true, "备注",
     "备注"},
}};
inline constexpr std::size_t kRecordFieldCount = kRecordFields.size();

// The record's texts in the order of kRecordFields.
QStringList FieldTexts(const Record& record);
// A record with the ID and the texts in the order of kRecordFields.
Record MakeRecord(const QString& id, const QStringList& texts);
RecordUtf8 MakeRecordUtf8(QByteArrayView id, const QByteArrayView* texts);
// The record a walk hands over, as text.
Record ToRecord(const RecordUtf8& utf8);
// The same record without its ID: what a record to be added holds, and what tells two
// records with the same texts apart from two different ones.
Record WithoutId(Record record);
// Whether the record has every field a record needs ("请输入内容" otherwise).
bool HasRequiredFields(const Record& record);

size_t qHash(const Record& record, size_t seed = 0);

// Zeroes the record's texts (see kv::Wipe) and empties them.
void Wipe(Record& record);

} // namespace kv
