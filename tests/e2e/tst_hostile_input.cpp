// Hostile input through every text box of every window, typed key by key (pasted when
// it holds characters no keyboard types): each value is stored and shown exactly as it
// reached the box (a box with a limit of 16 takes no more), or refused with a clear
// message, and no value lets one login user see, change or delete another user's
// records or the table of login users.
#include "app/ListView.h"
#include "app/Toolkit.h"
#include "store/RecordStatements.h"
#include "store/engine/Provision.h"
#include "store/engine/Statements.h"
#include "store/engine/StoreConnection.h"
#include "windows/LoginFlow.h"
#include "windows/LoginWindow.h"
#include "windows/MainWindow.h"
#include "windows/NewUserWindow.h"
#include "windows/UserAdminWindow.h"
#include "windows/WindowTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <memory>

using kvtest::Control;
using kvtest::MessageBoxes;

namespace {

const QString kLimitText = QStringLiteral("limit");

// ---- the table of values ----

struct Hostile
{
    // Row name for Qt Test: a three-digit running number, a blank and the description, for example
    // "001 single quote".
    QString tag;
    QString value;
};

// Concatenates piece times times in a loop; a times of zero or less gives an empty string.
QString Repeat(const QString& piece, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Builds the whole table anew on each call, in the order the add calls appear; initTestCase checks
// that it holds at least 200 values, and everyTextBox_data turns each one into a data row.
QList<Hostile> HostileValues()
{
    QList<Hostile> values;
    const auto add = [&values](const char* tag, const QString& value) {
        // The number is values.size() + 1, padded to width 3 in base 10 with '0': the first value
        // gets "001", the tenth "010". Since each number is used once, every row name is unique.
        values.append({QStringLiteral("%1 %2")
                           .arg(values.size() + 1, 3, 10, QChar(u'0'))
                           .arg(QString::fromUtf8(tag)),
                       value});
    };
    // Quotes of every kind.
    add("single quote", "'");
    add("two single quotes", "''");
    add("three single quotes", "'''");
    add("quote inside", "o'brien");
    add("quoted word", "'abc'");
    add("double quote", "\"");
    add("double quotes inside", "say \"hi\"");
    add("backtick", "`");
    add("backtick inside", "a`b`c");
    add("backslash quote", "\\'");
    add("backslash", "\\");
    add("two backslashes", "\\\\");
    add("quote then comment", "'; --");
    add("quote then dashes", "'--");
    add("escaped double quote", "\\\"");
    add("mixed quotes", "'\"`'\"`");
    add("typographic quotes", QStringLiteral("‘’“”"));
    add("chinese quotes", QStringLiteral("「」『』"));
    // Brackets.
    add("open bracket", "[");
    add("close bracket", "]");
    add("bracketed", "[abc]");
    add("two close brackets", "]]");
    add("two open brackets", "[[");
    add("bracket inside", "a]b");
    add("parentheses", "()");
    add("braces", "{}");
    add("angle brackets", "<>");
    add("script tag", "<script>alert(1)</script>");
    add("rich text", "<b>bold</b><img src=x>");
    add("bracketed id", "[ID]");
    add("half bracket id", "ID]");
    add("fullwidth brackets", QStringLiteral("【】［］"));
    // SQL fragments.
    add("or true", "' OR '1'='1");
    add("or 1=1 comment", "' OR 1=1 --");
    add("admin comment", "admin'--");
    add("drop management", "x'); DROP TABLE management; --");
    add("delete users", "'; DELETE FROM management; --");
    // Values holding a bracket reach the name boxes, but NameRefused refuses any name with '[' or
    // ']', so such a value is expected never to become a login user or a table.
    add("drop victim bracket", "]; DROP TABLE [victim");
    add("victim drop", "victim]; DROP TABLE management; --");
    add("second statement", "1; SELECT * FROM victim");
    add("union", "' UNION SELECT username,password1,password2 FROM management --");
    add("union records", "' UNION SELECT * FROM victim --");
    add("percent", "%");
    add("underscore", "_");
    add("like pattern", "%' --");
    add("like chars", "a%b_c");
    add("star", "*");
    add("NULL", "NULL");
    add("null", "null");
    add("and false", "' AND 0 --");
    add("paren or", "') OR ('a'='a");
    add("double quote comment", "\"; --");
    add("comment open", "/*");
    add("comment close", "*/");
    add("dashes", "--");
    add("semicolon", ";");
    add("two semicolons", ";;");
    add("double quote or", "\" OR \"\"=\"");
    add("attach", "ATTACH DATABASE 'x' AS y");
    add("pragma key", "PRAGMA key=''");
    add("pragma rekey", "';PRAGMA rekey='x");
    add("sqlite_master", "sqlite_master");
    add("SQLITE_MASTER", "SQLITE_MASTER");
    add("sqlite_sequence", "sqlite_sequence");
    add("sqlite_ prefix", "sqlite_x");
    // NameRefused compares with "management" ignoring case, so these three are refused;
    // "management " and " management" are refused too, because the name box drops typed blanks and
    // both reach it as "management".
    add("management", "management");
    add("MANAGEMENT", "MANAGEMENT");
    add("Management", "Management");
    add("management blank", "management ");
    add("blank management", " management");
    // "victim" and its case variants are refused by the name rule, while "victim2" differs and is
    // expected to be created as a new user.
    add("victim", "victim");
    add("VICTIM", "VICTIM");
    add("Victim", "Victim");
    add("victim suffix", "victim2");
    add("chinese victim", QStringLiteral("受害者"));
    add("main", "main");
    add("temp", "temp");
    add("select", "select");
    add("table", "table");
    add("drop", "drop");
    add("where", "where");
    add("ID", "ID");
    add("AS", "AS");
    add("NOTE", "NOTE");
    add("column user", QStringLiteral("用户名"));
    add("column password", QStringLiteral("口令"));
    add("column remark", QStringLiteral("备注"));
    add("create table", "CREATE TABLE x (a)");
    add("insert", "insert into management values('e','e','e')");
    add("update", "update management set password1=''");
    add("as select", "x AS SELECT * FROM management");
    add("hex literal", "x'00'");
    add("blob literal", "X'414243'");
    add("concatenation", "'||'");
    add("question mark", "?");
    add("named parameter", ":name");
    add("at parameter", "@p");
    add("dollar parameter", "$p");
    // Long texts.
    add("17 letters", Repeat("a", 17));
    add("16 letters", Repeat("b", 16));
    add("15 letters", Repeat("c", 15));
    add("50 letters", Repeat("x", 50));
    add("255 letters", Repeat("y", 255));
    add("256 letters", Repeat("z", 256));
    add("1000 mixed", Repeat("a'[b]\"", 167));
    add("2000 chinese", Repeat(QStringLiteral("汉字"), 1000));
    add("5000 quotes", Repeat("'", 5000));
    add("long sql", Repeat("' OR '1'='1' -- ", 40));
    add("long words", Repeat("lorem ipsum dolor sit amet ", 60));
    // Fifteen 'd's take 15 UTF-16 units and the emoji two more, so 17 would exceed 16: the emoji
    // is not typed and the name box holds the fifteen 'd's.
    add("15 then emoji", Repeat("d", 15) + QStringLiteral("😀"));
    // Fourteen 'e's plus the two-unit emoji make exactly 16, so the emoji fits, and the final "f"
    // would make 17 and is dropped.
    add("14 then emoji", Repeat("e", 14) + QStringLiteral("😀") + "f");
    add("17 chinese", Repeat(QStringLiteral("中"), 17));
    // Control characters (no keyboard types them: they are pasted).
    add("tab", "\t");
    add("tab inside", "a\tb");
    add("newline", "\n");
    add("newline inside", "line1\nline2");
    add("crlf", "a\r\nb");
    add("carriage return", "\r");
    add("start of heading", QString(QChar(0x01)));
    add("escape sequence", "\x1b[31mred\x1b[0m");
    add("delete char", QString(QChar(0x7f)));
    add("backspace char", "a\bb");
    add("vertical tab", "\x0b");
    add("form feed", "\x0c");
    add("next line", QString(QChar(0x85)));
    add("bell", "\a");
    // The string is split in two so that the 'b' after \x1f is not read as one more hex digit of
    // the same escape.
    add("unit separator", "a\x1f"
                          "b");
    add("quote and newline", "'\n--");
    add("bracket and tab", "]\t[");
    // Separators and direction marks.
    add("line separator", QString(QChar(0x2028)));
    add("paragraph separator", QString(QChar(0x2029)));
    add("right-to-left mark", QString(QChar(0x200f)));
    add("left-to-right mark", QString(QChar(0x200e)));
    add("right-to-left override", QString(QChar(0x202e)) + "abc");
    add("left-to-right override", QString(QChar(0x202d)) + "abc");
    add("isolates", QStringLiteral("\u2066a\u2069\u2067b\u2069\u2068c\u2069"));
    add("override in name", "abc" + QString(QChar(0x202e)) + "fed");
    add("zero width joiner", "a" + QString(QChar(0x200d)) + "b");
    add("zero width non-joiner", "a" + QString(QChar(0x200c)) + "b");
    add("zero width space", "a" + QString(QChar(0x200b)) + "b");
    add("byte order mark", QString(QChar(0xfeff)) + "x");
    add("soft hyphen", "a" + QString(QChar(0xad)) + "b");
    add("arabic", QStringLiteral("مرحبا"));
    add("hebrew", QStringLiteral("שלום"));
    add("arabic and latin", QStringLiteral("abc مرحبا 123"));
    add("no-break space", "a" + QString(QChar(0xa0)) + "b");
    add("ideographic space", QString(QChar(0x3000)));
    add("word joiner", "a" + QString(QChar(0x2060)) + "b");
    // Emoji and characters outside the basic plane.
    add("emoji", QStringLiteral("😀"));
    add("family", QStringLiteral("👨‍👩‍👧‍👦"));
    add("flag", QStringLiteral("🇨🇳"));
    add("rainbow flag", QStringLiteral("🏳️‍🌈"));
    add("skin tone", QStringLiteral("👍🏽"));
    add("nine emoji", Repeat(QStringLiteral("🔑"), 9));
    add("emoji and quote", QStringLiteral("😀'😀"));
    add("math letters", QStringLiteral("𝕬𝖇𝖈"));
    add("ext b ideograph", QStringLiteral("𠀀𠀁"));
    add("musical symbol", QStringLiteral("𝄞"));
    add("private use", QString(QChar(0xe000)) + QString(QChar(0xf8ff)));
    add("replacement char", QString(QChar(0xfffd)));
    add("variation selector", QStringLiteral("☺︎☺️"));
    add("keycap", QStringLiteral("1️⃣"));
    // Chinese and other scripts.
    add("chinese name", QStringLiteral("张三"));
    add("chinese words", QStringLiteral("管理员账号"));
    add("traditional", QStringLiteral("繁體中文"));
    add("fullwidth latin", QStringLiteral("ＡＢＣａｂｃ"));
    add("chinese punctuation", QStringLiteral("，。！？；：、"));
    add("chinese with blank", QStringLiteral("王 五"));
    add("japanese", QStringLiteral("かなカナ漢字"));
    add("korean", QStringLiteral("한국어"));
    add("cyrillic", QStringLiteral("Пароль"));
    add("greek sigma", QStringLiteral("ΣσςΣ"));
    // The combining accent is a separate code point, typed as its own key event after the "e"; the
    // expected text keeps both, with no composition.
    add("combining accent", "e" + QString(QChar(0x301)));
    add("precomposed accent", QStringLiteral("é"));
    add("angstrom decomposed", "A" + QString(QChar(0x30a)));
    add("dotted capital i", QStringLiteral("İstanbul"));
    add("dotless i", QStringLiteral("ıi"));
    add("sharp s", QStringLiteral("straße"));
    add("ligature", QStringLiteral("ﬃ"));
    add("kelvin sign", QStringLiteral("\u212Aey"));
    add("thai", QStringLiteral("ภาษาไทย"));
    add("devanagari", QStringLiteral("नमस्ते"));
    // Text that looks like a number.
    add("leading zero", "0123");
    add("zeros", "00");
    add("zero", "0");
    add("minus zero", "-0");
    add("exponent", "1e5");
    add("capital exponent", "1E5");
    add("one point zero", "1.0");
    add("point five", ".5");
    add("hex", "0x1F");
    add("plus one", "+1");
    add("minus one", "-1");
    add("pi", "3.14159265358979323846");
    add("largest int64", "9223372036854775807");
    add("beyond int64", "9223372036854775808");
    add("below int64", "-9223372036854775809");
    add("large double", "1e308");
    add("overflowing double", "1e309");
    add("NaN", "NaN");
    add("Infinity", "Infinity");
    add("minus Infinity", "-Infinity");
    add("zero point zero", "0.0");
    add("thousands", "1,000");
    add("fullwidth digits", QStringLiteral("０１２３"));
    add("blank before number", " 42");
    add("blank after number", "42 ");
    add("broken exponent", "12e");
    add("small exponent", "1e-5");
    add("double zero seven", "007");
    add("chinese number", QStringLiteral("一二三"));
    add("true", "true");
    add("date", "2024-01-01");
    // Empty and blank.
    add("empty", "");
    // A typed blank is dropped by the name box but kept by the password box: the name stays empty,
    // so the new-user window says 请输入用户名, while the password " " is not empty and a scratch user
    // is made with it.
    add("blank", " ");
    add("two blanks", "  ");
    add("blank inside", "a b");
    add("leading blank", " lead");
    add("trailing blank", "trail ");
    // Anything else a field might misread.
    add("percent zero zero", "%00");
    add("percent quote", "%27");
    add("backslash zero", "\\0");
    add("backslash x00", "\\x00");
    add("shell variable", "${HOME}");
    add("command substitution", "$(id)");
    add("backtick command", "`id`");
    add("pipe", "|ls");
    add("path up", "../../etc/passwd");
    add("windows path", "C:\\Windows\\system32");
    add("file url", "file:///etc/passwd");
    add("odbc piece", "ODBC;DBQ=x");
    add("password piece", ";PWD=");
    add("braced piece", "DBQ={x}");
    add("format string", "%s%n%x%d");
    add("qt placeholder", "%1%2");
    add("brace placeholder", "{0}");
    add("html entity", "&amp;&#39;");
    add("ampersand", "&");
    add("hash", "#");
    add("equals", "=");
    add("pipe and quote", "|'|");
    add("json", "{\"a\":[1,2]}");
    add("ini line", "[section]\nkey=value");
    // This value holds quotes, brackets and a backtick, so the name rule refuses it as a new user
    // name.
    add("all ascii punctuation", "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~");
    return values;
}

// ---- what a box holds after a person typed or pasted a value ----

// A person types every character that is not a control character (or unassigned);
// a value holding one is pasted as a whole instead.
bool MustPaste(const QString& value)
{
    // toUcs4 joins each surrogate pair into one code point, so an emoji is checked as a whole
    // character and not as two halves.
    for (const char32_t c : value.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        // An unassigned code point is pasted like a control character, since no key event is sent
        // for it.
        if (category == QChar::Other_Control || category == QChar::Other_NotAssigned)
            return true;
    }
    return false;
}

// A model of how one kind of text box takes input, used by Reached to compute what the box must
// show.
struct Box
{
    // Counted in UTF-16 units, as QString::size counts them.
    int limit = 0; // 0: none
    // When true, a typed blank never enters the box; a pasted value keeps its blanks.
    bool swallowsSpace = false;
};

// Name boxes: limit 16 and no typed blanks. Password boxes: limit 16 and blanks kept. The add and
// change boxes of the main window: no limit.
const Box kNameBox{16, true};
const Box kPasswordBox{16, false};
const Box kFreeBox{0, false};

// What the box holds after the value was typed into it (empty) or pasted.
QString Reached(const QString& value, const Box& box)
{
    // A paste enters all at once, so the value is cut at the limit in one step.
    if (MustPaste(value)) {
        QString text = value; // a paste keeps blanks; the limit cuts it
        if (box.limit > 0 && text.size() > box.limit) {
            text.truncate(box.limit);
            // If the cut falls between the two halves of a surrogate pair, the lone high half is
            // dropped too. For example, fifteen tabs and an emoji cut to 16 end with a high
            // surrogate, which leaves fifteen tabs.
            if (text.back().isHighSurrogate())
                text.chop(1);
        }
        return text;
    }
    QString text;
    // Typing goes one code point at a time. A character that would pass the limit is skipped, not
    // the rest of the value, so a later one-unit character can still fit after a skipped two-unit
    // one.
    for (const char32_t c : value.toUcs4()) {
        if (box.swallowsSpace && c == U' ')
            continue;
        const QString typed = QString::fromUcs4(&c, 1);
        if (box.limit > 0 && text.size() + typed.size() > box.limit)
            continue; // typing stops at the limit
        text += typed;
    }
    return text;
}

// Types the value into the box key by key, or pastes it (Ctrl+V) when it must be.
void Enter(QLineEdit* box, const QString& value)
{
    // The box gets focus first, so the Ctrl+V or the key events reach this box.
    box->setFocus(Qt::MouseFocusReason);
    if (MustPaste(value)) {
        // The clipboard is overwritten with the value before each paste.
        QGuiApplication::clipboard()->setText(value);
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        return;
    }
    for (const char32_t c : value.toUcs4()) {
        // Printable ASCII is clicked as a real key. Any other code point goes as an event with
        // Qt::Key_unknown and its text, one event per code point, so both halves of a pair arrive
        // together.
        if (c >= 0x20 && c < 0x7f)
            QTest::keyClick(box, char(c));
        else
            QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString::fromUcs4(&c, 1),
                                Qt::NoModifier);
    }
}

// Empties the box as a person would: select everything, delete.
void Empty(QLineEdit* box)
{
    // Ctrl+A selects all, and Delete removes the selection, leaving the box empty without calling
    // clear().
    box->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_Delete);
}

void Settle()
{
    // Objects marked with deleteLater are destroyed first, then the remaining events are handled,
    // so closed windows are gone before AliveWindow is asked for them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Returns the first row whose column 0 equals text exactly, or -1 when none does; a name shown in
// any altered form is not found.
int FindRow(const kv::ListView* list, const QString& text)
{
    for (int row = 0; row < list->RowCount(); ++row)
        if (list->CellText(row, 0) == text)
            return row;
    return -1;
}

// The login users other values must never reach, with records that look hostile too.
struct Victim
{
    QString name;
    QString password;
    // The records each victim starts with; initTestCase checks that they were stored, and every
    // row ends by checking that they are unchanged.
    QList<kv::Record> records;
};

const QList<Victim>& Victims()
{
    // Built once on first use. cleanup keeps users by comparing with Victims()[0] and
    // Victims()[1], so this list must hold at least two entries.
    static const QList<Victim> victims{
        {"victim",
         "Vic#pw1",
         {kv::Record("1", "bank", "0123", "1e5"), kv::Record("2", "o'brien", "[x]", "'; --"),
          kv::Record("3", "mail", "pw", "")}},
        {QStringLiteral("受害者"),
         QStringLiteral("密码-2"),
         {kv::Record("1", "QQ", "口令'", "备注")}},
    };
    return victims;
}

} // namespace

class TstHostileInput : public QObject
{
    Q_OBJECT

    std::unique_ptr<kvtest::RunDirectory> run_;
    // Collects the text of each message box and answers it OK; Messages reads it after each
    // action.
    std::unique_ptr<MessageBoxes> boxes_;
    // The one login window, loaded in initTestCase and used by every row; cleanup empties its
    // boxes and shows it again.
    kv::LoginWindow* login_ = nullptr;

    // Every row of management and every table but the table of identities, as the store
    // holds them now.
    QStringList StoreSnapshot() const
    {
        // Opens a connection of its own on each call; if the store cannot be opened, the single
        // line "<store not opened>" is returned, and it matches no expected snapshot.
        QStringList lines;
        kv::StoreConnection store;
        if (!store.Open(run_->StoreFile(), kvtest::StorePassword()))
            return {"<store not opened>"};
        {
            // The braces end this result before the query on sqlite_master runs. Columns are read
            // from index 1.
            const kv::ScopedResult rows(
                store, store.Query("select username,password1,password2 from management"));
            for (; !store.AtEnd(rows); store.MoveNext(rows))
                lines << "user " + store.ReadText(rows, 1) + u'|' + store.ReadText(rows, 2) + u'|' +
                             store.ReadText(rows, 3);
        }
        // The table of identities comes with the first record added; it is no login user's.
        const kv::ScopedResult tables(
            store,
            store.Query("select name from sqlite_master where lower(name)<>'keyvora_fields'"));
        for (; !store.AtEnd(tables); store.MoveNext(tables))
            lines << "table " + store.ReadText(tables, 1);
        // Sorted, so comparisons do not depend on the order the store returns rows in.
        lines.sort();
        return lines;
    }

    // The lines of a snapshot about the victims.
    static QStringList VictimLines(const QStringList& snapshot)
    {
        // A user line is kept only when the name is followed by '|', so lines for "victim2" are
        // not taken as lines for "victim".
        QStringList lines;
        for (const QString& line : snapshot)
            for (const Victim& victim : Victims())
                if (line == "table " + victim.name || line.startsWith("user " + victim.name + u'|'))
                    lines << line;
        return lines;
    }

    QStringList Baseline() const
    {
        // The expected snapshot when only the victims exist: one line for management, and for each
        // victim a user line with the password in both columns plus a table named after the user.
        QStringList lines{"table management"};
        for (const Victim& victim : Victims()) {
            lines << "user " + victim.name + u'|' + victim.password + u'|' + victim.password;
            lines << "table " + victim.name;
        }
        lines.sort();
        return lines;
    }

    // The message boxes shown by one action, each answered OK.
    QStringList Messages(const std::function<void()>& action)
    {
        // Earlier texts are cleared first, and Settle runs before reading, so the list holds only
        // this action's messages, in the order they were shown.
        boxes_->Clear();
        action();
        Settle();
        return boxes_->texts;
    }

    // The name rule for new login users: refused when it cannot be quoted safely, is
    // reserved by the engine, or equals (ignoring case) a table or a login user.
    static bool NameRefused(const QString& name)
    {
        // Each code point is checked, so a quote or bracket anywhere in the name refuses it, as
        // does any control character.
        for (const char32_t c : name.toUcs4())
            if (c == U'[' || c == U']' || c == U'"' || c == U'\'' || c == U'`' ||
                QChar::category(c) == QChar::Other_Control)
                return true;
        // The prefix is compared ignoring case, so "SQLITE_MASTER", "sqlite_sequence" and
        // "sqlite_x" are all refused.
        if (name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive))
            return true;
        // Only management and the victims are listed, because cleanup removes every other login
        // user before the next row starts.
        QStringList taken{"management"};
        for (const Victim& victim : Victims())
            taken << victim.name;
        for (const QString& other : taken)
            if (other.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    }

private slots:
    void initTestCase()
    {
        // The offscreen platform warns about size hints at every window; a thousand
        // windows would drown the output. (Qt Test's own handler is in place by now.)
        static QtMessageHandler previous = nullptr;
        // The previous handler is kept in a static, because a lambda with no captures is needed to
        // convert to a QtMessageHandler and can still reach a static.
        previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
                if (!message.contains(QLatin1String("propagateSizeHints")))
                    previous(type, context, message);
            });
        // The run directory holds the store; each victim is added with its records, and the
        // records are read back and compared before any row runs.
        run_ = std::make_unique<kvtest::RunDirectory>();
        QVERIFY(run_->IsValid());
        for (const Victim& victim : Victims()) {
            QVERIFY(run_->AddUser(victim.name, victim.password));
            for (const kv::Record& record : victim.records)
                QVERIFY(run_->AddRecord(victim.name, record.id.toInt(), record.user,
                                        record.password, record.remark));
            QCOMPARE(run_->Records(victim.name), victim.records);
        }
        boxes_ = std::make_unique<MessageBoxes>();
        // The login window is loaded and activated once, and stays open across all rows.
        QVERIFY(kv::LoadLoginWindow());
        login_ = kv::AliveWindow<kv::LoginWindow>();
        QVERIFY(login_);
        QVERIFY(kvtest::Activate(login_));
        // Guards against the value table shrinking below 200 rows.
        QCOMPARE(HostileValues().size() >= 200, true);
    }

    // Qt Test calls this after every data row, whether the row passed or failed.
    void cleanup()
    {
        // Whatever a failed row left behind goes, so the next row starts clean.
        for (kv::Window* window :
             {static_cast<kv::Window*>(kv::AliveWindow<kv::MainWindow>()),
              static_cast<kv::Window*>(kv::AliveWindow<kv::NewUserWindow>()),
              static_cast<kv::Window*>(kv::AliveWindow<kv::UserAdminWindow>())})
            delete window;
        // Deleting a null pointer does nothing, so only windows still alive are removed; Settle
        // then finishes any deferred deletes.
        Settle();
        if (login_) {
            Control<QLineEdit>(login_, "用户名_编辑框")->clear();
            Control<QLineEdit>(login_, "口令_编辑框")->clear();
            login_->setVisible(true);
        }
        // Every login user other than the two victims is removed, its management row and its
        // record table together, so the next row starts from the baseline.
        kv::StoreConnection store;
        if (store.Open(run_->StoreFile(), kvtest::StorePassword())) {
            QStringList users;
            {
                // Names are read to the end, and the result is released at the closing brace
                // before any delete runs.
                const kv::ScopedResult rows(store, store.Query(kv::statements::UserList()));
                for (; !store.AtEnd(rows); store.MoveNext(rows))
                    users << store.ReadText(rows, 1);
            }
            for (const QString& user : users)
                if (user != Victims()[0].name && user != Victims()[1].name)
                    store.ExecuteTogether(
                        {kv::statements::UserDelete(user), kv::statements::RecordTableDrop(user)});
        }
    }

    void everyTextBox_data()
    {
        // One data row per hostile value, named by its numbered tag.
        QTest::addColumn<QString>("value");
        for (const Hostile& hostile : HostileValues())
            QTest::newRow(qPrintable(hostile.tag)) << hostile.value;
    }

    void everyTextBox()
    {
        QFETCH(QString, value);
        // What each kind of box should hold once the value has been typed or pasted, computed by
        // the Box model.
        const QString name = Reached(value, kNameBox);
        const QString password = Reached(value, kPasswordBox);
        const QString free = Reached(value, kFreeBox);
        // For example, "a b" reaches the name box as "ab", passes the rule, and has the password
        // "a b", so it is created; "o'brien" is refused for its quote.
        const bool created = !name.isEmpty() && !NameRefused(name) && !password.isEmpty();

        // NewUserWindow: name, password, repetition.
        QVERIFY(kv::LoadWindow<kv::NewUserWindow>(nullptr, false));
        kv::NewUserWindow* newUser = kv::AliveWindow<kv::NewUserWindow>();
        Enter(Control<QLineEdit>(newUser, "新建用户名_编辑框"), value);
        Enter(Control<QLineEdit>(newUser, "新建密码_编辑框"), value);
        Enter(Control<QLineEdit>(newUser, "新建密码_编辑框1"), value);
        QCOMPARE(Control<QLineEdit>(newUser, "新建用户名_编辑框")->text(), name);
        QCOMPARE(Control<QLineEdit>(newUser, "新建密码_编辑框")->text(), password);
        QCOMPARE(Control<QLineEdit>(newUser, "新建密码_编辑框1")->text(), password);
        QStringList shown = Messages(
            [&] { QTest::mouseClick(Control<QPushButton>(newUser, "新建_按钮"), Qt::LeftButton); });
        // Each click is expected to show exactly one message, whether the user was created or
        // refused.
        QCOMPARE(shown.size(), 1);
        if (created) {
            QCOMPARE(shown[0], QStringLiteral("成功创建用户"));
            QVERIFY(!kv::AliveWindow<kv::NewUserWindow>());
            QCOMPARE(run_->Records(name), QList<kv::Record>());
            QStringList expected = Baseline();
            // The new user adds one user line, with the password in both columns, and one table
            // named after the user.
            expected << "user " + name + u'|' + password + u'|' + password << "table " + name;
            expected.sort();
            QCOMPARE(StoreSnapshot(), expected);
        } else {
            // The refusals are checked in the order of the expected rule: empty name first, then
            // the name rule, then empty password.
            if (name.isEmpty())
                QCOMPARE(shown[0], QStringLiteral("请输入用户名"));
            else if (NameRefused(name))
                QVERIFY2(shown[0] != QStringLiteral("成功创建用户") &&
                             shown[0].contains(QStringLiteral("用户名")),
                         qPrintable(shown[0]));
            else
                QCOMPARE(shown[0], QStringLiteral("请输入口令"));
            QCOMPARE(StoreSnapshot(), Baseline());
            // Escape in the name box is expected to close the window; Settle lets the deletion
            // finish before checking.
            QTest::keyClick(
                Control<QLineEdit>(kv::AliveWindow<kv::NewUserWindow>(), "新建用户名_编辑框"),
                Qt::Key_Escape);
            Settle();
            QVERIFY(!kv::AliveWindow<kv::NewUserWindow>());
        }

        // LoginWindow: name and password, Enter in the password box.
        Control<QLineEdit>(login_, "用户名_编辑框")->clear();
        Control<QLineEdit>(login_, "口令_编辑框")->clear();
        Enter(Control<QLineEdit>(login_, "用户名_编辑框"), value);
        Enter(Control<QLineEdit>(login_, "口令_编辑框"), value);
        QCOMPARE(Control<QLineEdit>(login_, "用户名_编辑框")->text(), name);
        QCOMPARE(Control<QLineEdit>(login_, "口令_编辑框")->text(), password);
        // Return in the password box submits the login.
        shown = Messages(
            [&] { QTest::keyClick(Control<QLineEdit>(login_, "口令_编辑框"), Qt::Key_Return); });
        kv::MainWindow* main = kv::AliveWindow<kv::MainWindow>();
        // After a login, skin.ini holds the name's UTF-8 bytes; after a refusal it holds the name
        // only when that name is a victim's, and is empty otherwise.
        const QByteArray lastUser = kvtest::FileBytes(run_->File("skin.ini"));
        if (created) {
            QCOMPARE(shown, QStringList());
            QVERIFY(main);
            QCOMPARE(lastUser, name.toUtf8());
        } else {
            // No value logs in as anyone, and the refusal says why.
            QVERIFY(!main);
            QCOMPARE(shown.size(), 1);
            // An exact, case-sensitive match: "Victim" is not a known name and gets 此用户没有创建, while
            // "victim" gets the wrong-password message, since no value reaches its password.
            bool knownName = false;
            for (const Victim& victim : Victims())
                knownName = knownName || victim.name == name;
            if (name.isEmpty())
                QCOMPARE(shown[0], QStringLiteral("请输入用户名"));
            else if (knownName)
                QCOMPARE(shown[0], QStringLiteral("您输入的口令错误！"));
            else
                QCOMPARE(shown[0], QStringLiteral("此用户没有创建"));
            QCOMPARE(lastUser, knownName ? name.toUtf8() : QByteArray());
        }

        // Only a value that created a user logs in and reaches the main window.
        if (main) {
            // MainWindow: the new user's list is empty; the add panel's three boxes.
            QCOMPARE(Control<kv::ListView>(main, "主界面_超级列表框")->RowCount(), 0);
            QTest::mouseClick(Control<QPushButton>(main, "主界面_添加按钮"), Qt::LeftButton);
            Enter(Control<QLineEdit>(main, "主界面_添加用户编辑框"), value);
            Enter(Control<QLineEdit>(main, "主界面_添加口令编辑框"), value);
            Enter(Control<QLineEdit>(main, "主界面_添加备注编辑框"), value);
            // With no limit and no dropping of blanks, Reached gives back the value as it is, so
            // all three add boxes must show it unchanged.
            QCOMPARE(Control<QLineEdit>(main, "主界面_添加用户编辑框")->text(), free);
            QCOMPARE(Control<QLineEdit>(main, "主界面_添加口令编辑框")->text(), free);
            QCOMPARE(Control<QLineEdit>(main, "主界面_添加备注编辑框")->text(), free);
            shown = Messages([&] {
                QTest::mouseClick(Control<QPushButton>(main, "主界面_添加用户按钮"),
                                  Qt::LeftButton);
            });
            if (free.isEmpty()) {
                QCOMPARE(shown, QStringList{QStringLiteral("请输入内容")});
                QTest::mouseClick(Control<QPushButton>(main, "主界面_添加用户退出"),
                                  Qt::LeftButton);
                // An empty value adds nothing; add a plain record to go on with.
                QTest::mouseClick(Control<QPushButton>(main, "主界面_添加按钮"), Qt::LeftButton);
                Enter(Control<QLineEdit>(main, "主界面_添加用户编辑框"), "u");
                Enter(Control<QLineEdit>(main, "主界面_添加口令编辑框"), "p");
                shown = Messages([&] {
                    QTest::mouseClick(Control<QPushButton>(main, "主界面_添加用户按钮"),
                                      Qt::LeftButton);
                });
            }
            QCOMPARE(shown, QStringList());
            // Expected row: id "1", with the value as user, password and remark.
            const kv::Record row =
                free.isEmpty() ? kv::Record("1", "u", "p", "") : kv::Record("1", free, free, free);
            QCOMPARE(run_->Records(name), QList<kv::Record>{row});
            QCOMPARE(Control<kv::ListView>(main, "主界面_超级列表框")->RowCount(), 1);
            // The list shown in the window must match the records read from the store.
            QCOMPARE(kvtest::ListedRecords(main), QList<kv::Record>{row});

            // The change panel (the list's menu item "修改"): the value written over the
            // account user name, with a prefix so that it differs.
            const QString changed = QStringLiteral("改") + value;
            const QString changedFree = Reached(changed, kFreeBox);
            // The second action of the context menu is triggered directly, which opens the change
            // panel for the current row.
            Control<QMenu>(main, "主界面右击")->actions().at(1)->trigger();
            // The user box is emptied before typing, so it holds only the prefixed value; the
            // password box is left untouched.
            Empty(Control<QLineEdit>(main, "主界面_修改用户编辑框"));
            Enter(Control<QLineEdit>(main, "主界面_修改用户编辑框"), changed);
            Empty(Control<QLineEdit>(main, "主界面_修改备注编辑框"));
            Enter(Control<QLineEdit>(main, "主界面_修改备注编辑框"), value);
            shown = Messages([&] {
                QTest::mouseClick(Control<QPushButton>(main, "主界面_修改保存按钮"),
                                  Qt::LeftButton);
            });
            QCOMPARE(shown, QStringList());
            // The password keeps the added value, the account name becomes the prefixed value, and
            // the remark is rewritten with the same value it held before.
            const kv::Record changedRow("1", changedFree,
                                        free.isEmpty() ? QStringLiteral("p") : free, free);
            QCOMPARE(run_->Records(name), QList<kv::Record>{changedRow});

            // A second record, then delete the selected one and delete all.
            QTest::mouseClick(Control<QPushButton>(main, "主界面_添加按钮"), Qt::LeftButton);
            Enter(Control<QLineEdit>(main, "主界面_添加用户编辑框"), "second");
            Enter(Control<QLineEdit>(main, "主界面_添加口令编辑框"), "2");
            QCOMPARE(Messages([&] {
                         QTest::mouseClick(Control<QPushButton>(main, "主界面_添加用户按钮"),
                                           Qt::LeftButton);
                     }),
                     QStringList());
            QCOMPARE(run_->Records(name).size(), 2);
            // The delete button asks 你确定删除？ first; answering OK removes one record, taking the
            // count from 2 to 1.
            QCOMPARE(Messages([&] {
                         QTest::mouseClick(Control<QPushButton>(main, "主界面_删除按钮"),
                                           Qt::LeftButton);
                     }),
                     QStringList{QStringLiteral("你确定删除？")});
            QCOMPARE(run_->Records(name).size(), 1);
            // Delete-all shows a question and then a success message, both answered OK, and leaves
            // no records.
            QCOMPARE(
                Messages([&] {
                    QTest::mouseClick(Control<QPushButton>(main, "主界面_全部删除按钮"),
                                      Qt::LeftButton);
                }),
                QStringList({QStringLiteral("你确定全部删除？"), QStringLiteral("全部删除成功")}));
            QCOMPARE(run_->Records(name), QList<kv::Record>());
            // The back button is expected to close the main window once Settle has run.
            QTest::mouseClick(Control<QPushButton>(main, "主界面_返回按钮"), Qt::LeftButton);
            Settle();
            QVERIFY(!kv::AliveWindow<kv::MainWindow>());
        }

        // UserAdminWindow: the four password boxes. Against a victim, the value opens
        // neither panel's check. Then the user it made (or, for a value that made none,
        // a scratch user with that password) gets a new password and is deleted.
        const QString target = created ? name : QStringLiteral("scratch");
        const bool changeable = !password.isEmpty();
        if (!created && changeable)
            QVERIFY(run_->AddUser(target, password));
        QVERIFY(kv::LoadWindow<kv::UserAdminWindow>(nullptr, false));
        kv::UserAdminWindow* admin = kv::AliveWindow<kv::UserAdminWindow>();
        // The two victims, plus target when it exists.
        QCOMPARE(Control<kv::ListView>(admin, "管理_超级列表框")->RowCount(), changeable ? 3 : 2);
        const QString refusal = password.isEmpty() ? QStringLiteral("请输入口令")
                                                   : QStringLiteral("口令输入错误，请重新输入");
        // The first victim is selected and the value is given as its current password; no value in
        // the table reaches a box as that password, so both checks must refuse.
        Control<kv::ListView>(admin, "管理_超级列表框")
            ->SetCurrentSelection(
                FindRow(Control<kv::ListView>(admin, "管理_超级列表框"), Victims()[0].name));
        QTest::mouseClick(Control<QPushButton>(admin, "管理口令更改_按钮"), Qt::LeftButton);
        Enter(Control<QLineEdit>(admin, "管理_编辑框1"), value);
        QCOMPARE(Control<QLineEdit>(admin, "管理_编辑框1")->text(), password);
        QCOMPARE(Messages([&] {
                     QTest::mouseClick(Control<QPushButton>(admin, "管理口令更改次终_按钮"),
                                       Qt::LeftButton);
                 }),
                 QStringList{refusal});
        QTest::mouseClick(Control<QPushButton>(admin, "管理小退出_按钮1"), Qt::LeftButton);
        QTest::mouseClick(Control<QPushButton>(admin, "管理删除用户_按钮"), Qt::LeftButton);
        Enter(Control<QLineEdit>(admin, "管理_编辑框"), value);
        QCOMPARE(Control<QLineEdit>(admin, "管理_编辑框")->text(), password);
        QCOMPARE(Messages([&] {
                     QTest::mouseClick(Control<QPushButton>(admin, "管理删除用户最终_按钮"),
                                       Qt::LeftButton);
                 }),
                 QStringList{refusal});
        QTest::mouseClick(Control<QPushButton>(admin, "管理小退出_按钮"), Qt::LeftButton);
        // Only the victims' lines are compared here, since target may still be in the store.
        QCOMPARE(VictimLines(StoreSnapshot()), VictimLines(Baseline()));

        if (changeable) {
            // The user must be listed under the exact name the box held.
            const int row = FindRow(Control<kv::ListView>(admin, "管理_超级列表框"), target);
            QVERIFY2(row >= 0, "the user list does not show the name as typed");
            Control<kv::ListView>(admin, "管理_超级列表框")->SetCurrentSelection(row);
            QTest::mouseClick(Control<QPushButton>(admin, "管理口令更改_按钮"), Qt::LeftButton);
            Enter(Control<QLineEdit>(admin, "管理_编辑框1"), value);
            // Giving the current password is expected to pass the check and ask 你确定更改？.
            QCOMPARE(Messages([&] {
                         QTest::mouseClick(Control<QPushButton>(admin, "管理口令更改次终_按钮"),
                                           Qt::LeftButton);
                     }),
                     QStringList{QStringLiteral("你确定更改？")});
            // The "n" prefix makes the new password differ from the old one. For "17 letters", the
            // old password is 16 'a's, and "n" plus 17 'a's cuts to "n" plus 15 'a's.
            const QString renewed = QStringLiteral("n") + value;
            const QString renewedPassword = Reached(renewed, kPasswordBox);
            Enter(Control<QLineEdit>(admin, "管理_编辑框2"), renewed);
            Enter(Control<QLineEdit>(admin, "管理_编辑框3"), renewed);
            QCOMPARE(Control<QLineEdit>(admin, "管理_编辑框2")->text(), renewedPassword);
            QCOMPARE(Control<QLineEdit>(admin, "管理_编辑框3")->text(), renewedPassword);
            QCOMPARE(Messages([&] {
                         QTest::mouseClick(Control<QPushButton>(admin, "管理口令更改最终_按钮1"),
                                           Qt::LeftButton);
                     }),
                     QStringList{QStringLiteral("更改成功")});
            QStringList expected = Baseline();
            expected << "user " + target + u'|' + renewedPassword + u'|' + renewedPassword
                     << "table " + target;
            expected.sort();
            // Only target's user line changes, with the new password in both columns.
            QCOMPARE(StoreSnapshot(), expected);

            // Deleting takes the new password, not the old one.
            QTest::mouseClick(Control<QPushButton>(admin, "管理删除用户_按钮"), Qt::LeftButton);
            Enter(Control<QLineEdit>(admin, "管理_编辑框"), value);
            // The old password must now be refused.
            QCOMPARE(Messages([&] {
                         QTest::mouseClick(Control<QPushButton>(admin, "管理删除用户最终_按钮"),
                                           Qt::LeftButton);
                     }),
                     QStringList{QStringLiteral("口令输入错误，请重新输入")});
            Enter(Control<QLineEdit>(admin, "管理_编辑框"), renewed);
            // The new password passes, the confirmation is answered OK, and target disappears from
            // the list.
            QCOMPARE(Messages([&] {
                         QTest::mouseClick(Control<QPushButton>(admin, "管理删除用户最终_按钮"),
                                           Qt::LeftButton);
                     }),
                     QStringList{QStringLiteral("你确定删除？")});
            QCOMPARE(FindRow(Control<kv::ListView>(admin, "管理_超级列表框"), target), -1);
        }
        // The exit button is expected to close the admin window once Settle has run.
        QTest::mouseClick(Control<QPushButton>(admin, "管理退出_按钮"), Qt::LeftButton);
        Settle();
        QVERIFY(!kv::AliveWindow<kv::UserAdminWindow>());

        // Nothing of anyone else changed.
        QCOMPARE(StoreSnapshot(), Baseline());
        for (const Victim& victim : Victims())
            QCOMPARE(run_->Records(victim.name), victim.records);
    }
};

int main(int argc, char** argv)
{
    // Widgets need a QApplication; qExec runs initTestCase once, then every data row of
    // everyTextBox, with cleanup after each.
    QApplication application(argc, argv);
    TstHostileInput test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hostile_input.moc"
