/*
 * Runs the main window's import and export commands, wrapping the kvtransfer work in file dialogs,
 * questions and messages. Import reads the file and parses it, then runs AddAccounts once as a
 * preview to tell the user what would be added and skipped. Only after Confirm does it run
 * AddAccounts again for real. Export first has the login password checked by MayExport and warns
 * that the file is plain text. It then lets the chosen file type pick the layout and calls
 * ExportRecords. Store failures go to the caller's FailureReport; every other outcome is shown
 * with ShowMessage.
 */
#include "windows/ImportExport.h"

#include "app/Dialogs.h"
#include "store/LoginUsers.h"
#include "store/UserRecords.h"
#include "store/engine/StoreConnection.h"
#include "transfer/RecordTransfer.h"
#include "windows/StoreMessages.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>

#include <new>

namespace kv {
namespace {

// Qt's own dialog (in Chinese through Qt's translation), the same on every desktop.
constexpr QFileDialog::Options kDialogOptions = QFileDialog::DontUseNativeDialog;

// "第 2、4、7 行", the first few lines, then how many more.
QString LineList(const QList<int>& lines)
{
    // With 12 lines, the text lists the first 10 and then adds the total of 12.
    constexpr int kShown = 10;
    QStringList shown;
    for (qsizetype i = 0; i < lines.size() && i < kShown; ++i)
        shown << QString::number(lines[i]);
    QString text = QStringLiteral("第 %1 行").arg(shown.join(u'、'));
    if (lines.size() > kShown)
        text += QStringLiteral("等，共 %1 行").arg(lines.size());
    return text;
}

// Turns a parse fault into the whole refusal message: the file name, the failing line when
// errorLine is positive, and a reason chosen by fault; Fault::None falls back to the reader's own
// error text.
QString RefusalText(const QString& file, const kvcsv::Accounts& read)
{
    using kvcsv::Fault;
    QString reason;
    switch (read.fault) {
    case Fault::NotUtf8:
    case Fault::Encoding:
        reason = QStringLiteral("无法确定文件的编码（%1），为免导入乱码，没有读取。请在原程序或"
                                "电子表格中把文件另存为“CSV UTF-8”格式后再导入。")
                     .arg(read.encoding.isEmpty() ? QStringLiteral("未知") : read.encoding);
        break;
    case Fault::TwoEncodings:
        reason =
            QStringLiteral("这一行的编码（%1）与文件其余部分（%2）不同，为免导入乱码，没有读取。"
                           "请在原程序或电子表格中把文件另存为“CSV UTF-8”格式后再导入。")
                .arg(read.lineEncoding, read.encoding);
        break;
    case Fault::StrayQuote:
        reason = QStringLiteral("引号的位置不对（值中的引号应写成两个引号）。");
        break;
    case Fault::UnclosedQuote:
        reason = QStringLiteral("从这一行开始的引号没有结束。");
        break;
    case Fault::Width:
        reason =
            QStringLiteral("这一行有 %1 个值，而表头有 %2 个。").arg(read.values).arg(read.width);
        break;
    case Fault::Empty:
        reason = QStringLiteral("文件是空的，需要一行表头。");
        break;
    case Fault::UnknownHeader:
        reason = QStringLiteral("无法识别表头“%1”。\n可以导入的格式：%2。\n表头为 用户名,口令,备注 "
                                "的文件总可以导入。")
                     .arg(read.header, kvcsv::KnownLayoutNames().join(u'、'));
        break;
    case Fault::Archive:
        reason = QStringLiteral("无法读取这个 ZIP 文件。");
        break;
    case Fault::ArchiveMember:
        reason = QStringLiteral("这个 ZIP 文件里没有 credentials.csv（Dashlane 导出的登录项）。");
        break;
    case Fault::ArchiveTooLarge:
        reason = QStringLiteral("这个 ZIP 文件里的 credentials.csv 解压后大于 %1 MiB，"
                                "不像是账号列表，没有读取。")
                     .arg(kvcsv::kMaxImportBytes / (1024 * 1024));
        break;
    case Fault::OutOfMemory:
        reason = QStringLiteral("内存不足。");
        break;
    case Fault::None:
        reason = read.error;
        break;
    }
    const QString where =
        read.errorLine > 0 ? QStringLiteral("第 %1 行：").arg(read.errorLine) : QString();
    return QStringLiteral("无法导入 %1\n%2%3\n没有添加任何记录。").arg(file, where, reason);
}

// What importing adds and leaves out, for the question before and the note after.
QString SkippedText(const kvtransfer::ImportSummary& summary)
{
    // A category gives a line only when it has rows, so a file with nothing skipped yields an
    // empty string, which callers test to leave the list out; joined rows are worded apart because
    // their content is merged rather than dropped.
    QStringList lines;
    const auto add = [&](const QList<int>& rows, const QString& why) {
        if (!rows.isEmpty())
            lines << QStringLiteral("跳过 %1 行%2（%3）").arg(rows.size()).arg(why, LineList(rows));
    };
    add(summary.duplicates, QStringLiteral("已有的记录"));
    if (!summary.joined.isEmpty())
        lines << QStringLiteral("%1 行是已有的账号，新的内容并入原记录，不另加记录（%2）")
                     .arg(summary.joined.size())
                     .arg(LineList(summary.joined));
    add(summary.notALogin, QStringLiteral("不是登录项（安全笔记、别名、卡片等）"));
    add(summary.noPassword, QStringLiteral("没有口令"));
    add(summary.noName, QStringLiteral("有口令但没有用户名"));
    for (const kvtransfer::ImportSummary::Unkept& column : summary.unkept)
        lines << QStringLiteral("不保存“%1”列（%2）").arg(column.column, LineList(column.lines));
    if (!summary.spacedPasswords.isEmpty())
        lines << QStringLiteral("%1 个口令首尾有空格（%2），照原样保存")
                     .arg(summary.spacedPasswords.size())
                     .arg(LineList(summary.spacedPasswords));
    return lines.join(u'\n');
}

QString ShownName(const QString& path)
{
    // Paths are shown with the platform's own separators, for example backslashes on Windows.
    return QDir::toNativeSeparators(path);
}

// Only a regular file of at most kvcsv::kMaxImportBytes is read; anything else is refused
// with what it is, before it is opened.
QString NotReadText(const kvtransfer::ImportFile& file)
{
    using Kind = kvtransfer::ImportFile::Kind;
    switch (file.kind) {
    case Kind::Missing:
        return QStringLiteral("文件不存在。");
    case Kind::Directory:
        return QStringLiteral("这是一个文件夹，不是可以导入的文件。");
    case Kind::Fifo:
        return QStringLiteral("这是一个命名管道（FIFO），不是可以导入的文件。");
    case Kind::Device:
        return QStringLiteral("这是一个设备，不是可以导入的文件。");
    case Kind::Socket:
        return QStringLiteral("这是一个套接字，不是可以导入的文件。");
    case Kind::TooLarge:
        return QStringLiteral("文件大于 %1 MiB，不像是账号列表，没有读取。")
            .arg(kvcsv::kMaxImportBytes / (1024 * 1024));
    case Kind::Unreadable:
        return QStringLiteral("无法读取文件：%1").arg(file.reason);
    case Kind::Read:
        break;
    }
    // Read is not a refusal and gives an empty text; ImportFile never asks for it.
    return {};
}

bool ImportFile(const QString& path, UserRecords& records, const FailureReport& report)
{
    // Returns true only when records were really added, so the caller knows whether the list
    // changed; every refusal, cancel or failure returns false with nothing added.
    kvtransfer::ImportFile file = kvtransfer::ReadImportFile(path);
    if (file.kind != kvtransfer::ImportFile::Kind::Read) {
        ShowMessage(QStringLiteral("无法导入 %1\n%2\n没有添加任何记录。")
                        .arg(ShownName(path), NotReadText(file)));
        return false;
    }
    const kvcsv::Accounts read = kvcsv::ReadAccounts(file.bytes, records.User().name);
    // The raw bytes are dropped once parsed, so they are not held through the preview and the real
    // run.
    file.bytes.clear();
    if (!read.ok()) {
        ShowMessage(RefusalText(ShownName(path), read));
        return false;
    }

    // The preview does the full work without changing anything, so the question can give exact
    // counts and skipped lines; a store failure here stops before anything is asked.
    const StoreOutcome<kvtransfer::ImportSummary> preview =
        kvtransfer::AddAccounts(records, read, true);
    if (!preview.ok()) {
        report(preview.status, QStringLiteral("无法读取记录列表，没有导入"));
        return false;
    }
    const QString skipped = SkippedText(*preview);
    const QString source = QStringLiteral("%1（%2 格式）").arg(ShownName(path), read.layoutName);
    // A file that adds nothing still lists what was skipped, so the user sees why.
    if (preview->added.isEmpty()) {
        ShowMessage(QStringLiteral("%1 中没有可以添加的记录。").arg(source) +
                    (skipped.isEmpty() ? QString() : u'\n' + skipped));
        return false;
    }
    if (!Confirm(QStringLiteral("将从 %1 添加 %2 条记录。").arg(source).arg(preview->added.size()) +
                 (skipped.isEmpty() ? QString() : u'\n' + skipped) +
                 QStringLiteral("\n确定导入吗？")))
        return false;

    // The real run comes only after the user confirms, and the count shown afterwards comes from
    // its own summary.
    const StoreOutcome<kvtransfer::ImportSummary> done =
        kvtransfer::AddAccounts(records, read, false);
    if (!done.ok()) {
        report(done.status, QStringLiteral("导入失败，没有添加任何记录"));
        return false;
    }
    ShowMessage(QStringLiteral("已添加 %1 条记录。").arg(done->added.size()));
    return !done->added.isEmpty();
}

} // namespace

bool ImportRecordsFromFile(QWidget* window, UserRecords& records, const FailureReport& report)
{
    const QString path = QFileDialog::getOpenFileName(
        window, QStringLiteral("导入记录"), QDir::homePath(),
        QStringLiteral("CSV 文件 (*.csv *.txt);;Dashlane 导出的 ZIP 文件 (*.zip);;所有文件 (*)"),
        nullptr, kDialogOptions);
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return false;
    // Reading, parsing and the preview hold the file several times over: memory that runs
    // out is said, and nothing is added.
    try {
        return ImportFile(path, records, report);
    } catch (const std::bad_alloc&) {
        ShowMessage(
            QStringLiteral("无法导入 %1\n内存不足。\n没有添加任何记录。").arg(ShownName(path)));
        return false;
    }
}

void ExportRecordsToFile(QWidget* window, UserRecords& records, const FailureReport& report)
{
    // given stays false when the password dialog is cancelled, and the export then ends without a
    // message.
    bool given = false;
    const QString password =
        QInputDialog::getText(window, QStringLiteral("导出记录"),
                              QStringLiteral("请再次输入 %1 的登录口令：").arg(records.User().name),
                              QLineEdit::Password, QString(), &given);
    if (!given)
        return;
    // The login window's own rules decide, for this same login (no second one starts).
    const StoreOutcome<LoginVerdict> verdict = records.MayExport(password);
    if (!verdict.ok()) {
        report(verdict.status, QStringLiteral("无法核对口令，没有导出"));
        return;
    }
    switch (*verdict) {
    case LoginVerdict::Accepted:
        break;
    case LoginVerdict::NotCreated:
    case LoginVerdict::NoName:
        // NotCreated and NoName mean the user can no longer be checked; they are reported as
        // UserGone, with no text of this dialog's own.
        report(StoreStatus::Failure(StoreStatus::Kind::UserGone, QString()), QString());
        return;
    case LoginVerdict::WrongPassword:
        ShowMessage(QStringLiteral("您输入的口令错误！没有导出。"));
        return;
    case LoginVerdict::NoPassword:
        ShowMessage(QStringLiteral("请输入口令！没有导出。"));
        return;
    }
    // The plain-text warning comes only after the password check has passed.
    if (!Confirm(QStringLiteral("导出的文件没有加密：其中每一个口令都是明文，"
                                "任何能读到这个文件的人都能看到全部口令。\n"
                                "请把文件放在安全的地方，用完后删除。确定导出吗？")))
        return;

    // The suggested file is the user's name followed by -keyvora.csv, in the home folder.
    const QString suggested =
        QDir::home().filePath(QStringLiteral("%1-keyvora.csv").arg(records.User().name));
    // The file type chooses the layout: Keyvora's own, or another keeper's to leave for.
    const QString bitwarden = QStringLiteral("Bitwarden CSV (*.csv)");
    const QString keepassxc = QStringLiteral("KeePassXC CSV (*.csv)");
    QString chosen;
    const QString path = QFileDialog::getSaveFileName(
        window, QStringLiteral("导出记录"), suggested,
        QStringList{QStringLiteral("CSV 文件 (*.csv)"), bitwarden, keepassxc}.join(
            QStringLiteral(";;")),
        &chosen, kDialogOptions);
    if (path.isEmpty())
        return;
    // The filter the user picked decides the layout; the plain CSV filter, or any text that
    // matches neither of the other two, gives Keyvora's own.
    const kvcsv::ExportLayout layout = chosen == bitwarden   ? kvcsv::ExportLayout::Bitwarden
                                       : chosen == keepassxc ? kvcsv::ExportLayout::KeePassXC
                                                             : kvcsv::ExportLayout::Keyvora;
    // The dialog has asked before an existing file is replaced.
    const kvtransfer::ExportResult done = kvtransfer::ExportRecords(records, path, true, layout);
    // FileExists and FileFailed share one message built from done.reason; only store failures go
    // to report.
    switch (done.kind) {
    case kvtransfer::ExportResult::Kind::Done:
        ShowMessage(QStringLiteral("已导出 %1 条记录到 %2\n文件只有您自己能读。")
                        .arg(done.records)
                        .arg(ShownName(path)));
        break;
    case kvtransfer::ExportResult::Kind::FileExists:
    case kvtransfer::ExportResult::Kind::FileFailed:
        ShowMessage(
            QStringLiteral("无法写入 %1\n%2\n没有导出。").arg(ShownName(path), done.reason));
        break;
    case kvtransfer::ExportResult::Kind::StoreFailed:
        report(done.status, QStringLiteral("无法读取记录列表，没有导出"));
        break;
    }
}

} // namespace kv
