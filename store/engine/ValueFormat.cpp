/*
 * Turns stored values into display text in two steps: KindOfDeclaredType maps a column's declared
 * type to a Kind, and FormatCell then writes one cell's value by that Kind. Numbers are written in
 * the C locale through std::to_chars, so the text does not depend on the process locale.
 * IsTextKind applies the same Kind to decide whether a cell counts as text. Nothing here holds
 * state; each call depends only on its arguments.
 */
#include "store/engine/ValueFormat.h"

#include <array>
#include <charconv>
#include <utility>

namespace kv::valueformat {

// Null or empty gives Undeclared. Otherwise the type is trimmed and upper-cased, and its first
// word is matched exactly against the table; for example "varchar(50)" becomes the word "VARCHAR",
// which is Text.
Kind KindOfDeclaredType(const char* declared)
{
    if (!declared || !*declared)
        return Kind::Undeclared;
    const QByteArray type = QByteArray(declared).trimmed().toUpper();
    QByteArray word = type;
    // The word ends at the first blank or '(', so "DOUBLE PRECISION" is matched as DOUBLE and
    // "DECIMAL(10,2)" as DECIMAL. A type with neither keeps the whole string as its word.
    for (qsizetype i = 0; i < type.size(); ++i) {
        if (type[i] == ' ' || type[i] == '(') {
            word = type.left(i);
            break;
        }
    }
    static const std::array<std::pair<const char*, Kind>, 33> words{{
        {"TEXT", Kind::Text},         {"NOTE", Kind::Text},          {"MEMO", Kind::Text},
        {"CHAR", Kind::Text},         {"VARCHAR", Kind::Text},       {"LONGTEXT", Kind::Text},
        {"STRING", Kind::Text},       {"CLOB", Kind::Text},          {"INT", Kind::Integer},
        {"INTEGER", Kind::Integer},   {"SMALLINT", Kind::Integer},   {"TINYINT", Kind::Integer},
        {"BYTE", Kind::Integer},      {"SHORT", Kind::Integer},      {"LONG", Kind::Integer},
        {"COUNTER", Kind::Integer},   {"SINGLE", Kind::Single},      {"REAL", Kind::Single},
        {"FLOAT4", Kind::Single},     {"DOUBLE", Kind::Double},      {"FLOAT", Kind::Double},
        {"FLOAT8", Kind::Double},     {"NUMERIC", Kind::Double},     {"DECIMAL", Kind::Double},
        {"CURRENCY", Kind::Double},   {"BIT", Kind::Boolean},        {"BOOLEAN", Kind::Boolean},
        {"YESNO", Kind::Boolean},     {"LOGICAL", Kind::Boolean},    {"DATE", Kind::DateTime},
        {"DATETIME", Kind::DateTime}, {"TIMESTAMP", Kind::DateTime}, {"BLOB", Kind::Bytes},
    }};
    // An exact word match wins before any substring test, so "POINT" or "BIGINT", which are not in
    // the table, still reach the tests below.
    for (const auto& [name, kind] : words)
        if (word == name)
            return kind;
    // Anything else by the engine's own affinity rules.
    if (type.contains("INT"))
        return Kind::Integer;
    if (type.contains("CHAR") || type.contains("CLOB") || type.contains("TEXT"))
        return Kind::Text;
    if (type.contains("BLOB") || type.contains("BINARY"))
        return Kind::Bytes;
    // Partial stems also catch spellings such as "FLOAT16" or "DOUBLE_VALUE", which are not table
    // words.
    if (type.contains("REAL") || type.contains("FLOA") || type.contains("DOUB"))
        return Kind::Double;
    // A type that matches nothing, such as "JSON", falls back to Undeclared, so each of its values
    // is formatted by what the cell holds.
    return Kind::Undeclared;
}

namespace {

// printf's %.<precision>g in the C locale, whatever the process locale is.
QString GeneralNumber(double value, int precision)
{
    // The %g-style output for precision 13 needs at most a sign, 13 digits, a point and an
    // exponent, so 64 bytes is ample. to_chars writes no terminator, so the length comes from
    // result.ptr.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
    return QString::fromLatin1(buffer, int(result.ptr - buffer));
}

QString Decimal(qint64 value)
{
    return QString::number(value);
}

QString FromBytes(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes);
}

} // namespace

// A missing value still gets a text by kind: "0" for the numeric kinds, the false word for
// Boolean, and empty text for every other kind.
QString FormatCell(Kind kind, const Cell& cell)
{
    if (std::holds_alternative<std::monostate>(cell)) {
        switch (kind) {
        case Kind::Integer:
        case Kind::Single:
        case Kind::Double:
            return QStringLiteral("0");
        case Kind::Boolean:
            return QStringLiteral("假");
        default:
            return {};
        }
    }
    // Because this check comes before the kind switch, a text stored in an Integer column is
    // returned unchanged rather than parsed.
    if (const QString* text = std::get_if<QString>(&cell))
        return *text; // a text value stays as stored, whatever the column says
    // Bytes, whatever the column's kind, are read as UTF-8.
    if (const QByteArray* bytes = std::get_if<QByteArray>(&cell))
        return FromBytes(*bytes);
    // An integer cell is also converted to double, so the Single, Double and default cases can
    // format it as a real when the column asks for that.
    const bool isInteger = std::holds_alternative<qint64>(cell);
    const qint64 integer = isInteger ? std::get<qint64>(cell) : 0;
    const double real = isInteger ? double(integer) : std::get<double>(cell);
    switch (kind) {
    case Kind::Boolean:
        // Any non-zero value is true: 1, -1 and 0.5 all give the true word, and only 0 gives the
        // false word.
        return (isInteger ? integer != 0 : real != 0.0) ? QStringLiteral("真")
                                                        : QStringLiteral("假");
    case Kind::Single:
        // The value is first rounded to float precision, then written with 6 significant digits,
        // as %g does: 3.14159265 gives "3.14159", and 0.1 gives "0.1" rather than float noise.
        // Trailing zeros are dropped.
        return GeneralNumber(double(float(real)), 6);
    case Kind::Double:
        // 13 significant digits: 1.0/3 gives "0.3333333333333", 2.5 gives "2.5", and 1e20 gives
        // "1e+20".
        return GeneralNumber(real, 13);
    default:
        // The Integer, Text, DateTime, Bytes and Undeclared kinds reach this case with a numeric
        // cell. An integer is written in decimal (42 gives "42"); a double is written with 13
        // digits, so 2.5 in an Integer column gives "2.5".
        return isInteger ? Decimal(integer) : GeneralNumber(real, 13);
    }
}

// A Text column counts as text even for a numeric cell. An Undeclared column counts only a text or
// missing cell. Every other kind is never text, even when the cell holds a QString.
bool IsTextKind(Kind kind, const Cell& cell)
{
    if (kind == Kind::Text)
        return true;
    if (kind == Kind::Undeclared)
        return std::holds_alternative<QString>(cell) ||
               std::holds_alternative<std::monostate>(cell);
    return false;
}

} // namespace kv::valueformat
