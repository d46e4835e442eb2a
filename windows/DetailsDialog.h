#pragma once

#include "store/RecordExtras.h"

#include <QDialog>
#include <QTimer>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace kv {

// 详细信息…: a record's further fields, shown and edited over the main window: its web
// address, its one-time-code URI with the current code and the seconds it has left, its
// tags, and custom fields (name, value, secret). Secret values and the code's URI stay
// masked until 显示机密内容 is ticked. 保存 hands what is typed to the window, which keeps
// it in the store; the dialog closes only when the window says so, so nothing typed is lost
// to a failure. Below, the record's earlier versions, latest first, with their times (their
// passwords masked like the secrets); 恢复此版本 hands the picked one to the window to put
// back.
class DetailsDialog : public QDialog
{
    Q_OBJECT
public:
    // Returns true when the dialog may close (saved, or nothing more to do with it).
    using Save = std::function<bool(const RecordExtras&)>;
    // Puts back the earlier version at that place of RecordExtras::history; true when the
    // dialog may close.
    using PutBack = std::function<bool(qsizetype version)>;
    DetailsDialog(QWidget* parent, const QString& title, const RecordExtras& extras, Save save,
                  PutBack putBack = {});

    // The fields as typed: blanks around the address and tags go, a bare base32 secret
    // becomes an otpauth URI, custom fields without a name and a value are left out.
    RecordExtras Typed() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AddCustomRow(const CustomField& field);
    void FillHistory(const QList<RecordVersion>& history);
    void ShowCode();
    void ApplyMasks();

    QLineEdit* 详细信息_网址编辑框 = nullptr;
    QLineEdit* 详细信息_验证码编辑框 = nullptr;
    QLabel* 详细信息_验证码标签 = nullptr; // the current code and its seconds left
    QLineEdit* 详细信息_标签编辑框 = nullptr;
    QTableWidget* 详细信息_自定义表格 = nullptr;
    QPushButton* 详细信息_添加字段按钮 = nullptr;
    QPushButton* 详细信息_删除字段按钮 = nullptr;
    QCheckBox* 详细信息_显示机密复选框 = nullptr;
    QTableWidget* 详细信息_历史表格 = nullptr;
    QPushButton* 详细信息_恢复版本按钮 = nullptr;
    QPushButton* 详细信息_保存按钮 = nullptr;
    QPushButton* 详细信息_取消按钮 = nullptr;

    QTimer tick_; // the code's seconds, once a second while the dialog lives
    Save save_;
    PutBack putBack_;
    QList<RecordVersion> history_; // oldest first, as kept
};

} // namespace kv
