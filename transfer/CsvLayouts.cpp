#include "transfer/CsvLayouts.h"

namespace kvcsv {

// One layout: its source, the name a person knows it by, its header and its steps. The
// header lists the columns, comma-separated, each as "Name=field", "Name" for a column
// that is read by no field, with "?" after the name when the column may be left out, and
// "A|B" for names that mean the same column.
struct LayoutEntry
{
    Source source;
    const char* name;
    const char* header;
    bool (*notALogin)(const Layout&, const Row&) = nullptr;
    QString (*group)(const QString&) = nullptr;
    bool backslashEscapes = false;
};

Field FieldNamed(const QString& name)
{
    static const QStringList names{"title",  "user",   "email",    "user2",     "user3", "password",
                                   "url",    "notes",  "group",    "totp",      "kind",  "tags",
                                   "custom", "remark", "tagsjson", "customjson"};
    const qsizetype field = names.indexOf(name);
    return field < 0 ? Field::Count : Field(field);
}

namespace {

QString Value(const Row& row, int column)
{
    return column >= 0 && column < row.fields.size() ? row.fields[column] : QString();
}

// Bitwarden and Proton Pass: the type column names the kind of item; only "login" is one.
bool TypeIsNotLogin(const Layout& layout, const Row& row)
{
    return Value(row, layout[Field::Kind]).trimmed().compare(u"login", Qt::CaseInsensitive) != 0;
}

// LastPass writes its secure notes as rows whose URL is "http://sn".
bool LastPassSecureNote(const Layout& layout, const Row& row)
{
    return Value(row, layout[Field::Address])
               .trimmed()
               .compare(u"http://sn", Qt::CaseInsensitive) == 0;
}

// KeePassXC names every group by its path from the root group "Root": the root itself
// is no group, and the path is shown without it.
QString KeePassXCGroup(const QString& path)
{
    if (path == u"Root")
        return {};
    if (path.startsWith(u"Root/"))
        return path.mid(5);
    return path;
}

// Proton Pass puts every account in a vault; the one it makes by itself is no choice of
// the person's.
QString ProtonPassGroup(const QString& vault)
{
    return vault == u"Personal" ? QString() : vault;
}

const LayoutEntry kLayouts[] = {
    {Source::Keyvora, "Keyvora",
     "用户名=user,口令=password,备注=remark,网址=url,验证码=totp,标签=tagsjson,"
     "自定义字段=customjson"},
    {Source::KeePassXC, "KeePassXC",
     "Group=group,Title=title,Username=user,Password=password,URL=url,Notes=notes,"
     "TOTP?=totp,Icon?,Last Modified?,Created?,Tags?=tags,Custom Fields?=custom",
     nullptr, KeePassXCGroup},
    // A person's vault has folders, an organisation's collections.
    {Source::Bitwarden, "Bitwarden",
     "folder|collections?=group,favorite?,type=kind,name=title,notes?=notes,fields?=custom,"
     "reprompt?,login_uri=url,login_username=user,login_password=password,login_totp?=totp,"
     "login_fido2Credentials?",
     TypeIsNotLogin},
    {Source::OnePassword, "1Password",
     "Title=title,Url=url,Username=user,Password=password,OTPAuth?=totp,Favorite,Archived,"
     "Tags?=tags,Notes?=notes"},
    {Source::LastPass, "LastPass",
     "url=url,username=user,password=password,totp?=totp,extra=notes,name=title,"
     "grouping?=group,fav?",
     LastPassSecureNote},
    {Source::Apple, "Apple Passwords / Safari",
     "Title=title,URL=url,Username=user,Password=password,Notes?=notes,OTPAuth?=totp"},
    {Source::ProtonPass, "Proton Pass",
     "type=kind,name=title,url=url,email?=email,username=user,password=password,note?=notes,"
     "totp?=totp,createTime?,modifyTime?,vault?=group",
     TypeIsNotLogin, ProtonPassGroup},
    {Source::Dashlane, "Dashlane",
     "username=user,username2=user2,username3=user3,title=title,password=password,"
     "note?=notes,url=url,category?=group,otpSecret?=totp,otpUrl?=totp"},
    {Source::KeePass1x, "KeePass (KeePass CSV 1.x)",
     "Account=title,Login Name=user,Password=password,Web Site=url,Comments?=notes", nullptr,
     nullptr, true},
    {Source::Chrome, "Chrome / Edge",
     "name=title,url=url,username=user,password=password,note?=notes"},
    {Source::Firefox, "Firefox",
     "url=url,username=user,password=password,httpRealm?,formActionOrigin?,guid?,timeCreated?,"
     "timeLastUsed?,timePasswordChanged?"},
    {Source::Chinese, "中文表头",
     // Simplified words, then the traditional ones of Big5 files.
     "网站|名称|标题|站点|網站|名稱|標題|站點?=title,网址|链接|地址|網址|鏈接|連結?=url,"
     "用户名|账号|帐号|账户|帐户|登录名|用戶名|賬號|帳號|賬戶|帳戶|登錄名?=user,"
     "邮箱|电子邮箱|电子邮件|郵箱|電子郵箱|電子郵件?=email,密码|口令|密碼=password,"
     "备注|说明|備註|說明?=notes,分组|分类|文件夹|分組|分類|文件夾?=group"},
};

struct Column
{
    QStringList names; // lower case
    int field = -1;    // a Field, or -1 for a column no field reads
    bool optional = false;
};

int FieldIndex(const QString& name)
{
    const Field field = FieldNamed(name);
    Q_ASSERT(field != Field::Count); // a misspelt field in the table
    return int(field);
}

QList<Column> Columns(const LayoutEntry& entry)
{
    QList<Column> columns;
    for (const QString& item : QString::fromUtf8(entry.header).split(u',')) {
        Column column;
        QString names = item.section(u'=', 0, 0);
        if (item.contains(u'='))
            column.field = FieldIndex(item.section(u'=', 1));
        if (names.endsWith(u'?')) {
            column.optional = true;
            names.chop(1);
        }
        for (const QString& name : names.split(u'|'))
            column.names << name.toLower();
        columns << column;
    }
    return columns;
}

const QList<QList<Column>>& AllColumns()
{
    static const QList<QList<Column>> all = [] {
        QList<QList<Column>> columns;
        for (const LayoutEntry& entry : kLayouts)
            columns << Columns(entry);
        return columns;
    }();
    return all;
}

bool IsIdentity(int field)
{
    return field == int(Field::Title) || field == int(Field::UserName) ||
           field == int(Field::Email) || field == int(Field::UserName2) ||
           field == int(Field::UserName3) || field == int(Field::Address);
}

// The header as the layout reads it, and how many of its names the layout does not know.
struct Match
{
    Layout layout;
    int unknown = 0;
};

std::optional<Match> MatchLayout(const LayoutEntry& entry, const QList<Column>& columns,
                                 const QStringList& names)
{
    Match match;
    Layout& layout = match.layout;
    layout.entry = &entry;
    layout.column.fill(-1);
    QList<bool> seen(columns.size(), false);
    bool password = false;
    bool identity = false;
    for (int at = 0; at < names.size(); ++at) {
        qsizetype c = 0;
        while (c < columns.size() && !columns[c].names.contains(names[at]))
            ++c;
        // A column the layout does not know (a keeper's export gains columns over time) is
        // read by no field and named in the summary; a known one twice is no such header.
        if (c == columns.size()) {
            layout.unkept << at;
            ++match.unknown;
            continue;
        }
        if (seen[c])
            return std::nullopt;
        seen[c] = true;
        const int field = columns[c].field;
        if (field < 0)
            layout.unkept << at;
        if (field >= 0 && layout.column[size_t(field)] < 0)
            layout.column[size_t(field)] = at;
        password = password || field == int(Field::Password);
        identity = identity || IsIdentity(field);
    }
    for (qsizetype c = 0; c < columns.size(); ++c) {
        if (!seen[c] && !columns[c].optional)
            return std::nullopt;
    }
    // A header that names no password or nothing to call the account by is no list of
    // logins (only the Chinese header leaves these out).
    if (!password || !identity)
        return std::nullopt;
    return match;
}

} // namespace

Source Layout::source() const
{
    return entry->source;
}

QString Layout::name() const
{
    return QString::fromUtf8(entry->name);
}

bool Layout::NotALogin(const Row& row) const
{
    return entry->notALogin && entry->notALogin(*this, row);
}

QString Layout::Group(const Row& row) const
{
    const QString group = Value(row, (*this)[Field::Group]);
    return entry->group ? entry->group(group) : group;
}

bool Layout::BackslashEscapes() const
{
    return entry->backslashEscapes;
}

std::optional<Layout> Recognise(const QStringList& header)
{
    QStringList names;
    for (const QString& name : header)
        names << name.trimmed().toLower();
    // The layout that knows the most of the header's names; the first of the table when two
    // know as many.
    std::optional<Match> best;
    const QList<QList<Column>>& columns = AllColumns();
    for (qsizetype i = 0; i < columns.size(); ++i) {
        std::optional<Match> match = MatchLayout(kLayouts[i], columns[i], names);
        if (match && (!best || match->unknown < best->unknown))
            best = std::move(match);
    }
    if (!best)
        return std::nullopt;
    for (const QString& name : header)
        best->layout.names << name.trimmed();
    return best->layout;
}

QStringList KnownLayoutNames()
{
    QStringList names;
    for (const LayoutEntry& entry : kLayouts) {
        const QString name = QString::fromUtf8(entry.name);
        if (entry.source != Source::Chinese && !names.contains(name))
            names << name;
    }
    return names;
}

QByteArray BackslashToRfc4180(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size() + text.size() / 16);
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted && c == '\\' && i + 1 < text.size() &&
            (text[i + 1] == '"' || text[i + 1] == '\\')) {
            out += text[i + 1] == '"' ? QByteArrayView("\"\"") : QByteArrayView("\\");
            ++i;
        } else {
            if (c == '"')
                quoted = !quoted;
            out += c;
        }
    }
    return out;
}

} // namespace kvcsv
