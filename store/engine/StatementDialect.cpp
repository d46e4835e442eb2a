/*
 * Rewrites statements from the program's dialect into the engine's. MapLongTextTypes scans a
 * CREATE TABLE once, tracking parenthesis depth and the words of each column definition, and
 * appends TEXT after a NOTE or MEMO type word. PrepareStatement turns bracketed names into the
 * connection's identifier quote, doubling that quote inside a name and leaving text literals
 * untouched.
 */
#include "store/engine/StatementDialect.h"

#include "store/engine/StoreConnection.h"

#include <QRegularExpression>

#include <algorithm>

namespace kv {
namespace dialect {
namespace {

bool IsWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

} // namespace

// Only the word in the type position of a column definition changes; literals and
// quoted identifiers are left alone.
QString MapLongTextTypes(const QString& statement)
{
    // Compiled once; only a statement starting CREATE TABLE or CREATE TEMP/TEMPORARY TABLE, in any
    // letter case, is scanned, and any other statement comes back unchanged.
    static const QRegularExpression createTable(
        QStringLiteral("^\\s*CREATE\\s+(TEMP\\s+|TEMPORARY\\s+)?TABLE\\b"),
        QRegularExpression::CaseInsensitiveOption);
    if (!createTable.match(statement).hasMatch())
        return statement;
    QString out;
    out.reserve(statement.size() + 16);
    int depth = 0;
    int wordsInDefinition = 0; // words seen in the current column definition
    for (qsizetype i = 0; i < statement.size();) {
        const QChar c = statement[i];
        // A quoted span is copied whole; inside it a doubled closing character is part of the
        // text, except for ']', and an unclosed span runs to the end.
        if (c == u'\'' || c == u'"' || c == u'`' || c == u'[') {
            const QChar close = c == u'[' ? QChar(u']') : c;
            qsizetype end = i + 1;
            while (end < statement.size()) {
                if (statement[end] == close) {
                    if (close != u']' && end + 1 < statement.size() &&
                        statement[end + 1] == close) {
                        end += 2;
                        continue;
                    }
                    break;
                }
                ++end;
            }
            end = std::min(end + 1, statement.size());
            out += QStringView(statement).mid(i, end - i);
            // In the column list a quoted identifier counts as a word, so it can be a column name,
            // while a string literal does not.
            if (depth == 1 && c != u'\'')
                ++wordsInDefinition;
            i = end;
            continue;
        }
        if (IsWordChar(c)) {
            qsizetype end = i;
            while (end < statement.size() && IsWordChar(statement[end]))
                ++end;
            const QStringView word = QStringView(statement).mid(i, end - i);
            // CREATE TABLE ... AS SELECT: the parentheses hold a query, not columns.
            if (depth == 0 && word.compare(u"AS", Qt::CaseInsensitive) == 0)
                return statement;
            if (depth == 1) {
                ++wordsInDefinition;
                // The second word of a definition is its type: "(body MEMO, n INT)" becomes "(body
                // MEMO TEXT, n INT)", while a column named NOTE is a first word and stays.
                if (wordsInDefinition == 2 && (word.compare(u"NOTE", Qt::CaseInsensitive) == 0 ||
                                               word.compare(u"MEMO", Qt::CaseInsensitive) == 0)) {
                    out += word;
                    out += QStringLiteral(" TEXT");
                    i = end;
                    continue;
                }
            }
            out += word;
            i = end;
            continue;
        }
        // Only depth 1 is the column list; the parentheses of a type such as VARCHAR(10) go
        // deeper, and their words are not counted.
        if (c == u'(') {
            ++depth;
            if (depth == 1)
                wordsInDefinition = 0;
        } else if (c == u')') {
            --depth;
        } else if (c == u',' && depth == 1) {
            wordsInDefinition = 0;
        }
        out += c;
        ++i;
    }
    return out;
}

} // namespace dialect

QString StoreConnection::PrepareStatement(const QString& statement, QChar quote)
{
    QString out;
    out.reserve(statement.size());
    // A quote of ' ' is what the connection holds with no open handle; then quote characters
    // inside a name are not doubled.
    const bool canDouble = quote != u' ';
    bool inLiteral = false;
    bool inIdentifier = false;
    const qsizetype n = statement.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = statement[i];
        const bool pair = i + 1 < n && statement[i + 1] == c;
        if (inIdentifier) {
            if (c == u']') {
                if (pair) { // "]]" stands for a "]" inside the name
                    out += c;
                    ++i;
                } else {
                    out += quote;
                    inIdentifier = false;
                }
            } else if (c == quote && canDouble) {
                out += quote;
                out += quote;
            } else {
                out += c;
            }
        } else if (c == u'\'') {
            out += c;
            if (pair) {
                out += c;
                ++i;
            } else {
                inLiteral = !inLiteral;
            }
        } else if (inLiteral) {
            out += c;
        } else if (c == u'[') {
            out += quote;
            inIdentifier = true;
        } else if (c == u']') {
            out += quote;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace kv
