#pragma once

// How stored values become text: the kind of a column from its declared type, and the
// text of a value of that kind. Internal to store/.

#include <QByteArray>
#include <QString>

#include <variant>

namespace kv::valueformat {

// The kinds a value can have, taken from the declared column type (the engine's storage
// class alone would report a boolean as an integer and cannot tell single from double).
enum class Kind
{
    Text,
    Integer,
    Single,
    Double,
    Boolean,
    DateTime,
    Bytes,
    Undeclared, // an expression column: the kind of each value is its storage class
};

using Cell = std::variant<std::monostate, qint64, double, QString, QByteArray>;

Kind KindOfDeclaredType(const char* declared);
// Text of a value of a column of the given kind.
QString FormatCell(Kind kind, const Cell& cell);
// Whether a value of a column of the kind counts as text.
bool IsTextKind(Kind kind, const Cell& cell);

} // namespace kv::valueformat
