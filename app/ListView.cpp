/*
 * Presents a ListModel in a sorted, single-selection, read-only tree view without expansion. Rows
 * added one at a time are placed by the list's own text order on the first cell; bulk rows are
 * appended unsorted as pending rows and shown together. Row numbers given and returned are those
 * of the own model, translated through any proxy models set between the view and it, so selection
 * calls stay right when a proxy reorders or filters what is shown.
 */
#include "ListView.h"

#include "ListModel.h"

#include <QAbstractProxyModel>
#include <QHeaderView>

namespace kv {

namespace {

// The list's own text order: letters compare without regard to case first, and for
// texts equal but for case the lower-case one comes first.
int CompareTexts(const QString& a, const QString& b)
{
    const int folded = QString::compare(a, b, Qt::CaseInsensitive);
    // Example: "abc" and "ABC" compare equal folded; the case-sensitive compare puts "abc" after
    // "ABC", and negating it puts "abc" first.
    return folded != 0 ? folded : -QString::compare(a, b, Qt::CaseSensitive);
}

} // namespace

ListView::ListView(QWidget* parent, const char* name, const QRect& geometry, Sort sort,
                   const QStringList& headers, const QList<int>& widths)
    : QTreeView(parent), model_(new ListModel(this, headers)), sort_(sort)
{
    setObjectName(QString::fromUtf8(name));
    setGeometry(geometry);
    setModel(model_);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The view never sorts itself; InsertRow keeps the rows in order.
    setSortingEnabled(false);
    header()->setSectionsClickable(true);
    header()->setSectionsMovable(false);
    header()->setStretchLastSection(false);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int column = 0; column < widths.size(); ++column)
        header()->resizeSection(column, widths.at(column));

    // The selection stays as visible without the focus as with it.
    QPalette colours = palette();
    // The inactive colours are taken from the active ones for highlight and highlighted text.
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        colours.setColor(QPalette::Inactive, role, colours.color(QPalette::Active, role));
    setPalette(colours);
}

ListView::~ListView() = default;

QModelIndex ListView::ToOwn(QModelIndex shown) const
{
    // Each step maps through one proxy toward the source; a model in the chain that is not a proxy
    // gives an invalid index.
    while (shown.isValid() && shown.model() != model_) {
        const auto* proxy = qobject_cast<const QAbstractProxyModel*>(shown.model());
        if (!proxy)
            return {};
        shown = proxy->mapToSource(shown);
    }
    return shown;
}

QModelIndex ListView::ToShown(QModelIndex own) const
{
    // The chain of proxies from the view's model down to the own model.
    QList<const QAbstractProxyModel*> chain;
    for (const QAbstractItemModel* at = model(); at && at != model_;) {
        const auto* proxy = qobject_cast<const QAbstractProxyModel*>(at);
        if (!proxy)
            return {};
        // Prepending leaves the innermost proxy first, so mapping runs from the own model outward:
        // for a view model P2 over P1 over the own model, the order is P1 then P2.
        chain.prepend(proxy);
        at = proxy->sourceModel();
    }
    for (const QAbstractProxyModel* proxy : chain)
        own = proxy->mapFromSource(own);
    return own;
}

int ListView::CurrentSelection() const
{
    // Single selection means at most one selected row; its own-model row is returned, or -1 when
    // nothing is selected or it cannot be mapped.
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty())
        return -1;
    const QModelIndex own = ToOwn(rows.first());
    return own.isValid() ? own.row() : -1;
}

void ListView::SetCurrentSelection(int row)
{
    if (row < 0 || row >= model_->rowCount())
        return;
    // The row is in own-model numbering; when no shown index maps to it, the selection is left as
    // it was.
    const QModelIndex shown = ToShown(model_->index(row, 0));
    if (!shown.isValid())
        return;
    selectionModel()->setCurrentIndex(shown, QItemSelectionModel::ClearAndSelect |
                                                 QItemSelectionModel::Rows);
}

void ListView::SelectFirstShownRow()
{
    // The first row in the shown order, which need not be own-model row 0 when a proxy reorders.
    const QModelIndex first = model()->index(0, 0);
    if (first.isValid())
        selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect |
                                                     QItemSelectionModel::Rows);
}

void ListView::SetToolTipColumns(const QList<int>& columns)
{
    model_->SetToolTipColumns(columns);
}

QAbstractItemModel* ListView::SourceModel() const
{
    return model_;
}

int ListView::InsertRow(const QString& firstCell)
{
    const bool descending = sort_ == Sort::Descending;
    // Scanning from the end keeps appending (the usual case) constant time.
    int position = model_->rowCount();
    // Stops at the first row from the end that the new text does not come before, so texts that
    // compare equal keep the order they were added in. Example: ascending rows "a", "c" and new
    // "b": "c" is passed over, "a" stops the scan, and "b" goes to position 1.
    while (position > 0) {
        const int order = CompareTexts(model_->Cell(position - 1, 0), firstCell);
        // Descending order stops on a row that compares greater or equal, the mirror of ascending.
        if (descending ? order >= 0 : order <= 0)
            break;
        --position;
    }
    model_->Insert(position, firstCell);
    return position;
}

void ListView::SetCellText(int row, int column, const QString& text)
{
    // Calls outside the rows the view knows of, or outside the columns, are ignored, as they are
    // in CellText.
    if (row >= 0 && row < model_->rowCount() && column >= 0 && column < model_->columnCount())
        model_->Set(row, column, text);
}

QString ListView::CellText(int row, int column) const
{
    if (row < 0 || row >= model_->rowCount() || column < 0 || column >= model_->columnCount())
        return QString();
    return model_->Cell(row, column);
}

int ListView::RowCount() const
{
    return model_->rowCount();
}

void ListView::RemoveAllRows()
{
    model_->Clear();
}

QByteArrayView ListView::TextBlock() const
{
    return model_->TextBlock();
}

void ListView::ReserveAppended(std::size_t rows, std::size_t bytes)
{
    model_->ReservePending(rows, bytes);
}

void ListView::AppendRow(std::initializer_list<QByteArrayView> utf8Cells)
{
    // These rows stay unseen until ShowAppendedRows, and are not put in sorted order.
    model_->AddPending({utf8Cells.begin(), utf8Cells.size()});
}

void ListView::AppendRow(std::span<const QByteArrayView> utf8Cells)
{
    model_->AddPending(utf8Cells);
}

void ListView::ShowAppendedRows()
{
    model_->PublishPending();
}

void ListView::DropAppendedRows()
{
    model_->DropPending();
}

void ListView::KeepColumnCollapsed(int column)
{
    // Lowered first so that the zero width given below is not raised to the header's minimum
    // section size.
    header()->setMinimumSectionSize(0);
    // Fixed mode keeps the user from dragging the collapsed column open again.
    header()->setSectionResizeMode(column, QHeaderView::Fixed);
    header()->resizeSection(column, 0);
}

void ListView::SetColumnMasked(int column, bool masked)
{
    model_->SetMasked(column, masked);
}

} // namespace kv
