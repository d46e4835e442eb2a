#pragma once

#include "PinyinKeys.h"

#include <QLineEdit>
#include <QList>
#include <QSortFilterProxyModel>

#include <functional>
#include <vector>

namespace kv {

class ListView;

// Keeps the rows whose text in one of the given columns (or their further text) contains
// the needle, ignoring letter case; every row while the needle is empty. A needle of Latin
// letters also matches a Chinese text by its pinyin (PinyinText: every reading of each
// character). Rows keep the list's own order.
class RowFilter : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    RowFilter(QObject* parent, const QList<int>& columns);
    void SetNeedle(const QString& needle);
    // Further text a row is found by beyond its columns, asked for only when the needle
    // meets no column of the row (so not at all while the needle is empty).
    void SetMoreText(std::function<QString(int sourceRow)> more) { more_ = std::move(more); }
    // That text changed: every row is looked at again.
    void Refresh();
    QString Needle() const { return needle_; }
    void setSourceModel(QAbstractItemModel* model) override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    // A row's texts in all the columns as pinyin reads them; made the first time a Latin
    // needle meets the row, and forgotten whenever the rows change.
    const PinyinText& KeysOf(int sourceRow) const;
    void ForgetKeys() const;

    QList<int> columns_;
    std::function<QString(int)> more_;
    QString needle_;
    std::string pinyinNeedle_; // lower case; empty unless the needle can match pinyin
    mutable std::vector<PinyinText> keys_;
    mutable std::vector<bool> keyed_;
    QList<QMetaObject::Connection> watching_;
};

// A one-line find box for a list, hidden until opened; made after the list and before
// anything that may cover both (a ListDock puts it under the list while it shows). Typing
// narrows the list (a RowFilter in front of its model while the box is open; the list
// shows its own model, untouched, while it is closed); the list keeps a selected row
// whenever it shows one. While the box is open, Esc anywhere in its window closes it and
// shows every row again; the arrow and page keys move through the list. Ctrl+C with no
// text selected in the box is left to the window's shortcut.
class FindBox : public QLineEdit
{
    Q_OBJECT
public:
    FindBox(ListView* list, const char* name, const QList<int>& columns);

    // Shows the box and gives it the focus, with its text selected; when it is open
    // already only the focus moves back into it.
    void OpenOrFocus();
    // Hides the box, empties it (every row shows again) and gives the focus to the list.
    void CloseAndShowAll();
    RowFilter* Filter() const { return filter_; }

    // Emptying and filling the list row by row through the filter costs far more than
    // narrowing the filled list once: while one lives the list shows its own model, and
    // the filter comes back after, with the same text, and keeps a shown row picked.
    class FillPause
    {
    public:
        explicit FillPause(FindBox& box);
        ~FillPause();
        FillPause(const FillPause&) = delete;
        FillPause& operator=(const FillPause&) = delete;

    private:
        FindBox& box_;
        bool attached_;
    };

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Narrow(const QString& text);
    void Attach();
    void Detach();

    ListView* list_;
    RowFilter* filter_;
};

} // namespace kv
