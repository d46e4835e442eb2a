#pragma once

#include <QByteArrayView>
#include <QStringList>
#include <QTreeView>

#include <initializer_list>
#include <span>

#include <memory>

namespace kv {

// A text as the list shows it: on one line, each line break (CR LF, LF or CR) marked "⏎",
// so that every row keeps the height of one line.
QString ShownOnOneLine(QString text);

class ListModel;

// A report-style list view with "current selection" semantics: one selected row at
// most, whole-row selection, the selection stays visible without the focus. Rows are
// kept sorted by the text of their first cell at the moment they are inserted; setting
// a cell later does not move the row.
//
// Rows are numbered in the list's own model. A proxy (a filter or a sort) may stand
// between that model and the view: the current selection is then still the number of
// the row the user picked, and selecting a row selects it where the view shows it.
class ListView : public QTreeView
{
    Q_OBJECT
public:
    enum class Sort
    {
        Ascending,
        Descending
    };
    ListView(QWidget* parent, const char* name, const QRect& geometry, Sort sort,
             const QStringList& headers, const QList<int>& widths);
    ~ListView() override;

    // Index of the selected row, -1 when none.
    int CurrentSelection() const;
    // Selects the row and gives it the focus mark; nothing happens when it does not exist.
    void SetCurrentSelection(int row);

    // Inserts a row whose first cell is the text; the sort order decides where it lands.
    // Returns the row index it landed at.
    int InsertRow(const QString& firstCell);
    void SetCellText(int row, int column, const QString& text);
    QString CellText(int row, int column) const;
    int RowCount() const;
    // Empties the list, rows appended but not shown included.
    void RemoveAllRows();
    // Where the rows' texts are kept (UTF-8, one block), for checks that it is wiped.
    QByteArrayView TextBlock() const;

    // Many rows at once: each AppendRow adds a row after all others, in the order given
    // and whatever the sort order, its cells as UTF-8 text (missing cells are empty). The
    // rows stay out of sight, and out of RowCount, until ShowAppendedRows shows them all
    // in one step; DropAppendedRows forgets them instead. ReserveAppended makes room ahead
    // for about `rows` more rows of `bytes` of text in all (room the rows do not take costs
    // no memory that is used).
    void ReserveAppended(std::size_t rows, std::size_t bytes);
    void AppendRow(std::initializer_list<QByteArrayView> utf8Cells);
    void AppendRow(std::span<const QByteArrayView> utf8Cells);
    void ShowAppendedRows();
    void DropAppendedRows();

    // Selects the first row the view shows (after any filter or sort); none when empty.
    void SelectFirstShownRow();
    // The list's own model, for a proxy to stand on.
    QAbstractItemModel* SourceModel() const;

    // Hovering a cell of these columns shows its whole text as a tooltip.
    void SetToolTipColumns(const QList<int>& columns);

    // Keeps a column at width 0: it cannot be dragged open.
    void KeepColumnCollapsed(int column);
    // Shows "••••••••" in every row of the column instead of its text, or the text again;
    // CellText still gives the text.
    void SetColumnMasked(int column, bool masked);

private:
    QModelIndex ToOwn(QModelIndex shown) const;
    QModelIndex ToShown(QModelIndex own) const;

    ListModel* model_;
    Sort sort_;
};

} // namespace kv
