// Qt's own texts in Chinese: the edit boxes' context menus and the standard buttons come
// from Qt's translation; without the translation file the program still runs, with
// Qt's English texts, and its own boxes keep their Chinese buttons.
#include "app/Dialogs.h"
#include "app/Translation.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace kv;

namespace {

// Right-clicks the box as a person would and returns the texts of the menu that pops
// up, without the accelerator marks and keys and the shortcuts; the menu is closed again.
QStringList ContextMenuTexts(QLineEdit* box)
{
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), box->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(box, &event);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu)
        return {};
    QStringList texts;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        QString text = action->text().section(QLatin1Char('\t'), 0, 0);
        text.remove(QLatin1Char('&'));
        text.remove(QRegularExpression(QStringLiteral("\\(\\w\\)$"))); // "复制(C)"
        texts << text;
    }
    menu->close();
    return texts;
}

// The texts of a message box's buttons as it is shown, read while it is open; the box
// is then closed with Esc.
QStringList ShownButtonTexts(const std::function<void()>& show)
{
    QStringList texts;
    QTimer::singleShot(0, [&texts] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        for (QAbstractButton* button : box->buttons())
            texts << button->text();
        QTest::keyClick(box, Qt::Key_Escape);
    });
    show();
    return texts;
}

} // namespace

class TranslationTest : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { RemoveToolkitTranslation(); }
    void editBoxMenu_data();
    void editBoxMenu();
    void standardButtons_data();
    void standardButtons();
    void programBoxesUnchanged_data();
    void programBoxesUnchanged();
};

void TranslationTest::editBoxMenu_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("translation installed")
        << true << QStringList{"撤消", "重做", "剪切", "复制", "粘贴", "删除", "全选"};
    QTest::newRow("translation missing")
        << false << QStringList{"Undo", "Redo", "Cut", "Copy", "Paste", "Delete", "Select All"};
}

void TranslationTest::editBoxMenu()
{
    QFETCH(bool, installed);
    QFETCH(QStringList, expected);
    QTemporaryDir empty;
    QCOMPARE(installed ? InstallToolkitTranslation() : InstallToolkitTranslation(empty.path()),
             installed);
    QLineEdit box;
    box.setText(QStringLiteral("账号 abc"));
    box.show();
    QApplication::setActiveWindow(&box);
    QVERIFY(QTest::qWaitForWindowActive(&box));
    box.selectAll();
    const QStringList texts = ContextMenuTexts(&box);
    for (const QString& text : expected)
        QVERIFY2(texts.contains(text), qPrintable(texts.join(QLatin1Char('|'))));
}

void TranslationTest::standardButtons_data()
{
    QTest::addColumn<QDialogButtonBox::StandardButton>("button");
    QTest::addColumn<QString>("chinese");
    QTest::addColumn<QString>("english");
    QTest::newRow("OK") << QDialogButtonBox::Ok << "确定"
                        << "OK";
    QTest::newRow("Cancel") << QDialogButtonBox::Cancel << "取消"
                            << "Cancel";
    QTest::newRow("Yes") << QDialogButtonBox::Yes << "是(Y)"
                         << "Yes";
    QTest::newRow("No") << QDialogButtonBox::No << "否(N)"
                        << "No";
    QTest::newRow("Close") << QDialogButtonBox::Close << "关闭"
                           << "Close";
}

void TranslationTest::standardButtons()
{
    QFETCH(QDialogButtonBox::StandardButton, button);
    QFETCH(QString, chinese);
    QFETCH(QString, english);
    auto plain = [](QString text) { return text.remove(QLatin1Char('&')); };

    QVERIFY(InstallToolkitTranslation());
    QDialogButtonBox buttons(button);
    QCOMPARE(plain(buttons.button(button)->text()), chinese);
    const auto messageButton = QMessageBox::StandardButton(int(button));
    QCOMPARE(ShownButtonTexts([&] {
                 QMessageBox box(QMessageBox::NoIcon, QString(), QStringLiteral("x"),
                                 messageButton);
                 box.setEscapeButton(messageButton);
                 box.exec();
             }).replaceInStrings(QStringLiteral("&"), QString()),
             QStringList{chinese});

    // A second install from a folder without the file takes the first one away: Qt's
    // English comes back and nothing breaks.
    QTemporaryDir empty;
    QVERIFY(!InstallToolkitTranslation(empty.path()));
    QDialogButtonBox untranslated(button);
    QCOMPARE(plain(untranslated.button(button)->text()), english);
}

void TranslationTest::programBoxesUnchanged_data()
{
    QTest::addColumn<bool>("installed");
    QTest::newRow("translation installed") << true;
    QTest::newRow("translation missing") << false;
}

// The program's own message boxes name their buttons themselves, so they read the same
// with or without Qt's translation.
void TranslationTest::programBoxesUnchanged()
{
    QFETCH(bool, installed);
    QTemporaryDir empty;
    QCOMPARE(installed ? InstallToolkitTranslation() : InstallToolkitTranslation(empty.path()),
             installed);
    QCOMPARE(ShownButtonTexts([] { ShowMessage(QStringLiteral("你确定删除？"), 1); }),
             (QStringList{"确定", "取消"}));
    QCOMPARE(ShownButtonTexts([] { ShowMessage(QStringLiteral("x"), 0); }), QStringList{"确定"});
}

QTEST_MAIN(TranslationTest)
#include "tst_translation.moc"
