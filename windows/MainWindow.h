#pragma once

#include "app/Window.h"
#include "store/UserRecords.h"
#include "windows/RecordPanel.h"

#include <QHash>
#include <QPointer>
#include <memory>

#include <optional>
#include <utility>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

namespace kv {

class CountdownNote;
class DetailsDialog;
class FindBox;
class HealthCheckDialog;
class ListView;
class OverlayPanel;
class Session;
class StoreConnection;

// The window a login user works in: the user's account records, with add, change,
// delete, delete all and the way back to the login window. It works through the session
// the login started, and ends it when it goes.
class MainWindow : public Window
{
    Q_OBJECT
public:
    explicit MainWindow(std::shared_ptr<Session> session);
    // However the window goes, a secret it copied does not stay on the clipboard, and the
    // login ends.
    ~MainWindow() override;

    void OnCreated() override;
    // Closing this window ends the program.
    std::optional<bool> OnCanBeClosed() override;

    // Lists every record of the logged-in user; selects the first row shown. Does not
    // empty the list itself. A list that cannot be read is said to be so.
    void FillRecordList(bool atLogin = false);
    // The list's column of a field (its place in kRecordFields): the ID comes first.
    static int ListColumn(std::size_t field) { return int(field) + 1; }
    // The record of a row of the list as shown (its ID and texts).
    Record RecordAt(int row) const;
    void OpenAddPanel();
    void AddRecord();
    void ReturnToLogin();
    // What 返回 does, when the person has left: every dialog, message box and menu opened
    // from the window is closed first (a question answered as Cancel), the window hides at
    // once, and whatever a handler still waiting does afterwards meets the ended session.
    void Lock();
    // The login this window works through.
    const std::shared_ptr<Session>& CurrentSession() const { return session_; }
    // The change panel of the list's right-click menu.
    void OpenChangePanel();
    // Ctrl+F: opens the find box over the list, or puts the focus back into it.
    void OpenFind();
    // The right-click menu's 导入… and 导出…: records of the logged-in user in from another
    // keeper's export, and out to a CSV file.
    void ImportRecords();
    void ExportRecords();
    void MergeRecords();
    // The health check of the records listed, in a small window of its own.
    void OpenHealthCheck();
    // 详细信息… (Ctrl+I): the selected record's further fields in a dialog of their own.
    void OpenDetails();
    // 复制验证码 (Ctrl+T): the selected record's current one-time code, copied as a secret;
    // the note counts the code's own seconds down.
    void CopySelectedCode();
    // 打开网址 (Ctrl+U): the selected record's web address in the desktop's browser, when it
    // is an http or https one.
    void OpenSelectedAddress();

signals:
    // The window has gone back to the login (返回, the lock, the user gone): the login has
    // ended and the window is on its way out.
    void leftForLogin();
    // The records were sealed or given back plain: what the lock watches changes.
    void sealingChanged();

private:
    void CloseAddPanel();
    void DeleteSelectedRecord();
    void DeleteAllRecords();
    void CloseChangePanel();
    void SaveChangedRecord();
    // Copies the selected record's account user name or password as a secret; nothing
    // happens without a selected record or while a panel is open.
    void CopySelectedUser();
    void CopySelectedPassword();
    // The menu's last item: seals the user's records, or gives them back plain.
    void ToggleSealing();
    // Selects the record in the list (showing every record if the find text hides it).
    void SelectRecord(const Record& record);

    // The right-click menu and its keys (MainWindowMenu.cpp).
    void MakeMenuAndKeys();
    QList<QWidget*> SideControls() const;
    void CopySelected(QString Record::*text, const QString& what);
    void Refill();
    // Tells the person why a change did not happen. Returns false when the window is
    // going back to the login (the user is no longer the same).
    bool ReportFailure(const StoreStatus& status, const QString& failedMessage);
    // The user logged in is gone or changed: say so and go back to the login window.
    void LeaveForLogin(const StoreStatus& status);
    // Wipes every decrypted text the window holds: the list and the change panel.
    void WipeShownTexts();

    // The selected record and what it keeps beyond its texts (MainWindowDetails.cpp); empty
    // when nothing is selected, a panel is open, or the store said why not (said already).
    std::optional<std::pair<Record, RecordExtras>> SelectedExtras(const QString& failedMessage);
    // Keeps what the details dialog typed for the record; true when the dialog may close.
    bool SaveExtras(const Record& seen, const RecordExtras& extras);
    // Keeps the person's choice of hidden passwords with their records.
    void KeepPasswordsHidden(bool hidden);
    // Puts back an earlier version of the record seen (from the details dialog).
    bool PutBackVersion(const Record& seen, qsizetype version);
    // What find matches in a row beyond its columns: the host of its address and its tags,
    // read from the store the first time find needs them after a change.
    QString FindTextOf(int row);
    void ForgetFindTexts();
    void WipeFindTexts();
    // A sealed user is told what the store holds that this program did not leave there,
    // from the sums the login's walk gave, before the rows show.
    void TellOfOutsideChanges(const StoredSums& walked);

    ListView* 主界面_超级列表框 = nullptr;
    QPushButton* 主界面_添加按钮 = nullptr;
    QPushButton* 主界面_删除按钮 = nullptr;
    QPushButton* 主界面_全部删除按钮 = nullptr;
    QPushButton* 主界面_返回按钮 = nullptr;

    RecordPanel addPanel_;    // 主界面_添加图片框 and its controls
    RecordPanel changePanel_; // 主界面_修改图片框 and its controls

    QLabel* 标签1 = nullptr; // the record table name: the logged-in user's name
    QLabel* 标签2 = nullptr; // the ID of the record being added
    QLabel* 标签3 = nullptr; // the ID of the record being changed
    QMenu* 主界面右击 = nullptr;
    QAction* 复制用户名 = nullptr; // right-click menu items after the separator
    QAction* 复制口令 = nullptr;
    QAction* 详细信息 = nullptr;
    QAction* 复制验证码 = nullptr;
    QAction* 打开网址 = nullptr;
    QAction* 加密我的记录 = nullptr; // the last group: "加密我的记录…" or "取消加密…"
    QAction* 隐藏口令 = nullptr;     // checkable: the 口令 column shows only a mask
    QAction* 口令体检 = nullptr;
    FindBox* 主界面_查找编辑框 = nullptr;
    CountdownNote* 主界面_复制提示标签 = nullptr; // counts down while a copied secret waits
    StoreConnection* 主界面_外部数据库 = nullptr;

    std::shared_ptr<Session> session_;
    std::optional<UserRecords> records_;
    Record changing_; // the record the change panel was opened on
    QPointer<HealthCheckDialog> healthCheck_;
    QPointer<DetailsDialog> details_;
    // By record ID, the host and tags find matches; empty until find needs them.
    std::optional<QHash<QString, QString>> findTexts_;
};

} // namespace kv
