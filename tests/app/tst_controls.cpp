// Edit boxes, overlay panels, focus moves and the list view, as a user meets them.
#include "app/Controls.h"
#include "app/Dialogs.h"
#include "app/ListView.h"
#include "app/OverlayPanel.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>

using namespace kv;

namespace {

// Records the order in which controls change their enabled state.
class EnabledOrder : public QObject
{
public:
    // One entry per change, in arrival order: the object name followed by "-" when the control
    // became disabled and "+" when it became enabled, for example "list-".
    QStringList changes;

protected:
    // EnabledChange arrives after the state has changed, so isEnabled reports the new state.
    // Returning false lets every event go on to the control unchanged.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::EnabledChange)
            changes << watched->objectName() +
                           (static_cast<QWidget*>(watched)->isEnabled() ? "+" : "-");
        return false;
    }
};

// Sends each character as its own key click carrying the character as text. The box therefore
// meets real typing, with its typing limit in force, rather than a setText call.
void TypeText(QWidget* box, const QString& text)
{
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

// The column-0 text of every row, top to bottom, in the order the list shows them.
QStringList FirstCells(const ListView& list)
{
    QStringList cells;
    for (int row = 0; row < list.RowCount(); ++row)
        cells << list.CellText(row, 0);
    return cells;
}

} // namespace

// init gives each test a fresh 400 by 300 window, and cleanup destroys it. Every widget a test
// parents to the window is destroyed with it, so no control carries over to the next test.
class TstControls : public QObject
{
    Q_OBJECT

    std::unique_ptr<QWidget> window;

    // Waiting until the window is active is what makes QApplication::focusWidget meaningful in the
    // focus tests. A failing QVERIFY here returns only from this helper, not from the test that
    // called it.
    void Show()
    {
        window->show();
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

private slots:
    void init()
    {
        window = std::make_unique<QWidget>();
        window->resize(400, 300);
    }
    void cleanup() { window.reset(); }

    // Each row types 20 characters into a box limited to 16, and 16 are kept. The Chinese row
    // shows the limit counts characters, not UTF-8 bytes: 16 characters there are 48 bytes.
    void typingStopsAtTheLimitButProgramTextIsNotCut_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::newRow("ascii") << QStringLiteral("abcdefghijklmnopqrst")
                               << QStringLiteral("abcdefghijklmnop");
        QTest::newRow("chinese") << QStringLiteral("一二三四五六七八九十一二三四五六七八九十")
                                 << QStringLiteral("一二三四五六七八九十一二三四五六");
    }
    void typingStopsAtTheLimitButProgramTextIsNotCut()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QLineEdit* box = MakeEditBox(window.get(), "box", QRect(10, 10, 140, 26), 16, false);
        Show();
        box->setFocus();
        // Typing stops at 16 characters, but the setText call that follows keeps all 20: the limit
        // applies only to what the user enters.
        TypeText(box, typed);
        QCOMPARE(box->text(), kept);

        box->setText(typed);
        QCOMPARE(box->text(), typed);
    }

    void pastingIsCutAtTheLimitAndKeepsBlanks()
    {
        QLineEdit* box = MakeEditBox(window.get(), "box", QRect(10, 10, 140, 26), 16, false);
        Show();
        box->setFocus();
        // Pasting cuts to 16 characters without trimming, so the result ends with the blank after
        // "h".
        QApplication::clipboard()->setText(QStringLiteral("a b c d e f g h i j"));
        box->paste();
        QCOMPARE(box->text(), QStringLiteral("a b c d e f g h "));

        // Emptied by the program after a cut paste, the box cuts the next paste too.
        box->setText(QString());
        // The same cut applies to a second paste after the program has emptied the box.
        box->paste();
        QCOMPARE(box->text(), QStringLiteral("a b c d e f g h "));
        box->setText(QString());
        // After the pastes, typing is still held to 16 characters.
        TypeText(box, QStringLiteral("12345678901234567890"));
        QCOMPARE(box->text(), QStringLiteral("1234567890123456"));
    }

    // The masked box is checked both with no application style sheet and under one that restyles
    // every QLineEdit.
    void maskedBoxShowsStars_data()
    {
        QTest::addColumn<QString>("applicationSheet");
        QTest::newRow("plain style") << QString();
        QTest::newRow("under an application style sheet")
            << QStringLiteral("QLineEdit { padding: 1px; }");
    }
    void maskedBoxShowsStars()
    {
        QFETCH(QString, applicationSheet);
        qApp->setStyleSheet(applicationSheet);
        QLineEdit* box = MakeEditBox(window.get(), "box", QRect(10, 10, 140, 26), 16, true);
        SetBackground(box, Qt::white);
        Show();
        box->setText("abc");
        // The displayed text is read while the application sheet still applies. The sheet is
        // cleared before the comparisons so that a failing QCOMPARE, which returns at once, cannot
        // leave it set for later tests.
        const QString shown = box->displayText();
        qApp->setStyleSheet(QString());
        QCOMPARE(box->echoMode(), QLineEdit::Password);
        // One star for each of the three characters set.
        QCOMPARE(shown, QStringLiteral("***"));
    }

    void colourSettersKeepEachOther()
    {
        QLineEdit* box = MakeEditBox(window.get(), "box", QRect(10, 10, 140, 26), 16, true);
        SetBackground(box, QColor(236, 236, 236));
        SetTextColour(box, QColor(0, 96, 192));
        const QString sheet = box->styleSheet();
        // The colours appear in the sheet as lower-case hex: (236, 236, 236) gives "#ececec" and
        // (0, 96, 192) gives "#0060c0". The password-character entry shows that setting colours
        // keeps the mask.
        QVERIFY(sheet.contains("#ececec"));
        QVERIFY(sheet.contains("#0060c0"));
        QVERIFY(sheet.contains("lineedit-password-character"));

        // Both at once keep the mask as well.
        QLineEdit* other = MakeEditBox(window.get(), "other", QRect(10, 40, 140, 26), 16, true);
        // SetColours takes the text colour first and the background second. It must produce
        // exactly the sheet that the two separate setters built.
        SetColours(other, QColor(0, 96, 192), QColor(236, 236, 236));
        QCOMPARE(other->styleSheet(), sheet);
        // The palette is read after Show, when the style sheet has been applied to the widget.
        Show();
        QCOMPARE(other->palette().color(QPalette::Base), QColor(236, 236, 236));
        QCOMPARE(other->palette().color(QPalette::Text), QColor(0, 96, 192));
    }

    // Colours set on a container must stay with it: the button inside keeps a text colour other
    // than the container's, and the application's button background.
    void containerColoursStayWithTheContainer()
    {
        auto* group = new QWidget(window.get());
        QPushButton* button = MakeButton(group, "b", QRect(10, 10, 64, 29), "登陆");
        SetBackground(group, QColor(255, 255, 255));
        SetTextColour(group, QColor(0, 96, 192));
        Show();
        QCOMPARE(group->palette().color(QPalette::Window), QColor(255, 255, 255));
        QVERIFY(button->palette().color(QPalette::ButtonText) != QColor(0, 96, 192));
        QCOMPARE(button->palette().color(QPalette::Button),
                 QApplication::palette().color(QPalette::Button));
    }

    // Every button from MakeButton is neither autoDefault nor default, and takes its object name
    // from the name argument.
    void buttonsAreNeverDefault()
    {
        QPushButton* button = MakeButton(window.get(), "b", QRect(10, 10, 64, 29), "登陆");
        QVERIFY(!button->autoDefault());
        QVERIFY(!button->isDefault());
        QCOMPARE(button->objectName(), QStringLiteral("b"));
    }

    // FocusControl on a box inside a hidden panel leaves focus on the visible box; showing the
    // panel then moves focus to the requested box.
    void focusOnAHiddenBoxArrivesWhenShown()
    {
        auto* panel = new QWidget(window.get());
        auto* box = new QLineEdit(panel);
        auto* outside = new QLineEdit(window.get());
        outside->move(0, 200);
        panel->hide();
        Show();
        outside->setFocus();
        FocusControl(box);
        QCOMPARE(QApplication::focusWidget(), outside);
        panel->show();
        QCOMPARE(QApplication::focusWidget(), box);
    }

    // Open disables the main controls in the order given to SetMainControls and puts focus on the
    // first box. Close enables them again in the same order and empties every box.
    void overlayPanelOrdersItsSteps()
    {
        ListView* list = new ListView(window.get(), "list", QRect(8, 8, 200, 200),
                                      ListView::Sort::Ascending, {"用户名"}, {176});
        QPushButton* one = MakeButton(window.get(), "one", QRect(300, 10, 50, 30), "1");
        QPushButton* two = MakeButton(window.get(), "two", QRect(300, 50, 50, 30), "2");
        auto* panel = new OverlayPanel(window.get(), "panel", QRect(40, 20, 250, 150));
        QLineEdit* first = MakeEditBox(panel, "first", QRect(10, 60, 150, 24), 16, true);
        QLineEdit* second = MakeEditBox(panel, "second", QRect(10, 100, 150, 24), 16, true);
        panel->SetMainControls({list, one, two});
        panel->SetBoxes({first, second});
        // The filter is installed on the three main controls only, so only their enabled changes
        // are recorded.
        EnabledOrder order;
        for (QWidget* w :
             {static_cast<QWidget*>(list), static_cast<QWidget*>(one), static_cast<QWidget*>(two)})
            w->installEventFilter(&order);
        Show();
        // The panel stays hidden until Open is called.
        QVERIFY(!panel->isVisible());

        panel->Open();
        QVERIFY(panel->isVisible());
        QCOMPARE(QApplication::focusWidget(), first);
        QCOMPARE(order.changes, QStringList({"list-", "one-", "two-"}));

        first->setText("x");
        second->setText("y");
        // Cleared here so the comparison below sees only the changes made by Close.
        order.changes.clear();
        panel->Close();
        QVERIFY(!panel->isVisible());
        QCOMPARE(order.changes, QStringList({"list+", "one+", "two+"}));
        QVERIFY(first->text().isEmpty() && second->text().isEmpty());
    }

    void listSelectionSemantics()
    {
        ListView list(window.get(), "list", QRect(8, 8, 200, 200), ListView::Sort::Ascending,
                      {"用户名"}, {176});
        // The selection is -1 with no rows, and selecting row 0 of an empty list changes nothing.
        QCOMPARE(list.CurrentSelection(), -1);
        list.SetCurrentSelection(0);
        QCOMPARE(list.CurrentSelection(), -1);
        list.InsertRow("a");
        list.InsertRow("b");
        list.SetCurrentSelection(1);
        QCOMPARE(list.CurrentSelection(), 1);
        // Selecting row 5 of a two-row list is ignored and keeps row 1, and reading a cell past
        // the last row gives empty text.
        list.SetCurrentSelection(5);
        QCOMPARE(list.CurrentSelection(), 1);
        QCOMPARE(list.CellText(7, 0), QString());
        // Emptying the list clears the selection back to -1.
        list.RemoveAllRows();
        QCOMPARE(list.CurrentSelection(), -1);
        QCOMPARE(list.selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(list.selectionBehavior(), QAbstractItemView::SelectRows);
    }

    void selectionStaysVisibleWithoutFocus()
    {
        ListView list(window.get(), "list", QRect(8, 8, 200, 200), ListView::Sort::Ascending,
                      {"用户名"}, {176});
        // The inactive highlight equals the active one, so the selected row looks the same after
        // focus leaves the list.
        const QPalette colours = list.palette();
        QCOMPARE(colours.color(QPalette::Inactive, QPalette::Highlight),
                 colours.color(QPalette::Active, QPalette::Highlight));
    }

    void rowsSortAtInsertion_data()
    {
        QTest::addColumn<bool>("descending");
        QTest::addColumn<QStringList>("inserted");
        QTest::addColumn<QStringList>("shown");
        // Rows are placed by the sort when inserted. In the case row, the same letter puts lower
        // case first ("a" before "A"), and otherwise case does not matter ("A" before "B" before
        // "c").
        QTest::newRow("ascending")
            << false << QStringList{"b", "a", "c"} << QStringList{"a", "b", "c"};
        QTest::newRow("ascending, case")
            << false << QStringList{"B", "a", "c", "A"} << QStringList{"a", "A", "B", "c"};
        QTest::newRow("descending")
            << true << QStringList{"b", "a", "c"} << QStringList{"c", "b", "a"};
        // In descending order an empty text sorts after everything, and two empty texts both end
        // up last.
        QTest::newRow("descending, empty lands last")
            << true << QStringList{"2", "", "9", ""} << QStringList{"9", "2", "", ""};
    }
    void rowsSortAtInsertion()
    {
        QFETCH(bool, descending);
        QFETCH(QStringList, inserted);
        QFETCH(QStringList, shown);
        ListView list(window.get(), "list", QRect(8, 8, 200, 200),
                      descending ? ListView::Sort::Descending : ListView::Sort::Ascending, {"a"},
                      {100});
        for (const QString& text : inserted)
            list.InsertRow(text);
        QCOMPARE(FirstCells(list), shown);
    }

    void settingACellDoesNotMoveTheRow()
    {
        ListView list(window.get(), "list", QRect(8, 8, 300, 200), ListView::Sort::Descending,
                      {"ID", "用户名"}, {0, 110});
        // Each row is inserted with an empty first cell, which lands last in a descending list;
        // filling the cells afterwards does not re-sort. The rows therefore stay "1", "2", "10",
        // which a descending sort on those texts would not give.
        for (const QString id : {"1", "2", "10"}) {
            const int row = list.InsertRow(QString());
            QCOMPARE(row, list.RowCount() - 1);
            list.SetCellText(row, 0, id);
            list.SetCellText(row, 1, "u" + id);
        }
        QCOMPARE(FirstCells(list), QStringList({"1", "2", "10"}));
        QCOMPARE(list.CellText(2, 1), QStringLiteral("u10"));
    }

    void appendedRowsShowInOneStep()
    {
        ListView list(window.get(), "list", QRect(8, 8, 300, 200), ListView::Sort::Descending,
                      {"ID", "用户名", "备注"}, {0, 110, 80});
        QAbstractItemModel* model = list.SourceModel();
        // The spy counts insertions into the source model behind the view, which is what other
        // views and the selection see.
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        list.InsertRow("5");
        list.SetCellText(0, 1, "five");

        // Appended rows keep the order given (not the sort order), stay out of sight
        // until shown, then arrive in one insertion; missing cells are empty.
        const QByteArray chinese = QStringLiteral("工作邮箱 ✓").toUtf8();
        list.AppendRow({"1", "one", chinese});
        list.AppendRow({"9", "nine"});
        list.AppendRow({"", "", ""});
        // Appended rows count neither in RowCount nor in the model until ShowAppendedRows runs.
        QCOMPARE(list.RowCount(), 1);
        QCOMPARE(model->rowCount(), 1);
        list.ShowAppendedRows();
        QCOMPARE(FirstCells(list), QStringList({"5", "1", "9", ""}));
        // Exactly two insertions: one from InsertRow("5"), and one covering rows 1 to 3 for all
        // three appended rows.
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(inserted.last().at(1).toInt(), 1);
        QCOMPARE(inserted.last().at(2).toInt(), 3);
        // The UTF-8 bytes given to AppendRow come back as the same text, both through CellText and
        // through the model.
        QCOMPARE(list.CellText(1, 2), QStringLiteral("工作邮箱 ✓"));
        QCOMPARE(model->data(model->index(1, 2)).toString(), QStringLiteral("工作邮箱 ✓"));
        // The "9" row was given only two cells, so its third cell is empty.
        QCOMPARE(list.CellText(2, 2), QString());
        QCOMPARE(list.CellText(0, 1), QStringLiteral("five"));

        // Rows inserted and cells set afterwards land where they always did: an insertion
        // looks for its place from the end.
        QCOMPARE(list.InsertRow("7"), 3);
        list.SetCellText(2, 1, "changed");
        QCOMPARE(FirstCells(list), QStringList({"5", "1", "9", "7", ""}));
        QCOMPARE(list.CellText(2, 1), QStringLiteral("changed"));
        QCOMPARE(list.CellText(1, 1), QStringLiteral("one"));
        QCOMPARE(list.CellText(3, 1), QString());

        // Dropped rows never show; emptying the list takes rows not yet shown too.
        list.AppendRow({"8", "eight"});
        // Appended rows that are dropped never appear, even after ShowAppendedRows.
        list.DropAppendedRows();
        list.ShowAppendedRows();
        QCOMPARE(list.RowCount(), 5);
        list.AppendRow({"6", "six"});
        // RemoveAllRows also discards the appended row not yet shown, so the next ShowAppendedRows
        // adds nothing.
        list.RemoveAllRows();
        list.ShowAppendedRows();
        QCOMPARE(list.RowCount(), 0);
        list.AppendRow({"2", "two"});
        list.ShowAppendedRows();
        QCOMPARE(FirstCells(list), QStringList({"2"}));
        QCOMPARE(list.CellText(0, 1), QStringLiteral("two"));

        // Long cells, around the lengths where their stored length takes another byte.
        const QByteArray edge(128, 'y');
        const QByteArray longer(20000, 'x');
        // Long and short cells are mixed in one row, so each cell must be read back at its own
        // length.
        list.AppendRow({"3", QByteArray(127, 'z'), edge});
        list.AppendRow({"4", longer, "after"});
        list.ShowAppendedRows();
        QCOMPARE(list.CellText(1, 1), QString(127, u'z'));
        QCOMPARE(list.CellText(1, 2), QString::fromLatin1(edge));
        QCOMPARE(list.CellText(2, 1), QString::fromLatin1(longer));
        QCOMPARE(list.CellText(2, 2), QStringLiteral("after"));
        // Replacing a long cell with a much longer one, 16384 Chinese characters, leaves the cell
        // after it in the same row unchanged.
        list.SetCellText(2, 1, QString(16384, u'工'));
        QCOMPARE(list.CellText(2, 1), QString(16384, u'工'));
        QCOMPARE(list.CellText(2, 2), QStringLiteral("after"));
    }

    void collapsedColumnCannotBeDraggedOpen()
    {
        ListView list(window.get(), "list", QRect(8, 8, 300, 200), ListView::Sort::Descending,
                      {"ID", "用户名", "口令", "备注"}, {0, 110, 110, 80});
        // Column 0 is fixed at width 0, so it cannot be dragged open, while the other columns keep
        // their widths and the header still takes clicks.
        list.KeepColumnCollapsed(0);
        QCOMPARE(list.header()->sectionSize(0), 0);
        QCOMPARE(list.header()->sectionResizeMode(0), QHeaderView::Fixed);
        QCOMPARE(list.header()->sectionSize(1), 110);
        QCOMPARE(list.header()->sectionSize(3), 80);
        QVERIFY(list.header()->sectionsClickable());
    }
};

// Runs every private slot as a test, each between init and cleanup, under an application object
// the widgets need.
QTEST_MAIN(TstControls)
#include "tst_controls.moc"
