#pragma once

#include <QString>

namespace kvtool {

// A name or message as one printable line: control characters (C0, DEL, C1, the line
// and paragraph separators) and the direction marks that reorder what a terminal shows
// are written as \xHH or \uHHHH, and a backslash as two, so that no stored text can
// break a line of the report or forge one.
QString Printable(const QString& text);

} // namespace kvtool
