// libkvskin.so as built, loaded with dlopen into a real QApplication: what attaching a
// skin and the aero effect do to real widgets.

#include "skin/lib/Embedded.h"
#include "skin/lib/SkinFormat.h"
#include "skin/lib/kvskin.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include <dlfcn.h>

#include <memory>

using Bytes = std::vector<unsigned char>;
// Registers the byte vector with Qt's meta-type system so QTest data columns can carry it and
// QFETCH can read it back.
Q_DECLARE_METATYPE(Bytes)

namespace {

using AttachFn = decltype(&kvskin_attach_res);
using AeroFn = decltype(&kvskin_set_aero);
using LastFn = decltype(&kvskin_last_attach);

// Copies catalogue skin n into a byte vector, the form that Attach and the data rows take; the
// tests use n from 1 to kvskin::kCatalogueSize.
Bytes Catalogue(int n)
{
    const auto s = kvskin::CatalogueSkin(n);
    return {s.begin(), s.end()};
}

// Dereferences the result of skin.Colour without a check, so only roles that the catalogue skins
// set may be passed; the value is read as ARGB.
QColor Colour(const kvskin::Skin& skin, kvskin::Role role)
{
    return QColor::fromRgba(*skin.Colour(role));
}

// Compares red, green and blue, each within tolerance, and ignores alpha. With the default of 3,
// (100,50,0) and (103,47,2) are near, while (104,50,0) is not.
bool Near(QColor a, QColor b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Matches on rgb(), which drops alpha, and returns at the first hit; an empty image gives false.
bool Contains(const QImage& image, QColor colour)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).rgb() == colour.rgb())
                return true;
    return false;
}

// A window as the program builds them: some controls set their own colours with their
// own style sheets (the login window's white background, blue labels and grey boxes),
// one with its own palette, the rest take the skin.
struct Window
{
    // The children are created with top as parent, so Qt deletes them along with it and the raw
    // pointers need no cleanup. Members are initialised in declaration order, so top exists before
    // any child calls top.get().
    std::unique_ptr<QWidget> top = std::make_unique<QWidget>();
    // A plain frame with no colours of its own: the aero test expects it to get the "panel"
    // overlay.
    QFrame* panel = new QFrame(top.get());
    QLabel* label = new QLabel(QStringLiteral("WWWW"), top.get());
    // ownLabel, ownBox and ownPalette carry their own style sheet or palette, which
    // ownColoursSurviveTheSkin expects to outlast every skin.
    QLabel* ownLabel = new QLabel(QStringLiteral("WWWW"), top.get());
    QLineEdit* ownBox = new QLineEdit(top.get());
    QFrame* ownPalette = new QFrame(top.get());
    QPushButton* button = new QPushButton(QStringLiteral("OK"), top.get());

    // Fixed geometry lets the tests sample pixels at known points. Column x=2 lies left of every
    // control, so it shows only the window background. Showing the window polishes it with the
    // current style before any grab.
    Window()
    {
        top->resize(300, 200);
        panel->setGeometry(150, 10, 140, 100);
        label->setGeometry(10, 10, 120, 40);
        ownLabel->setGeometry(10, 60, 120, 40);
        // #0060c0 is (0,96,192), the colour that Contains looks for inside the label's rectangle.
        ownLabel->setStyleSheet(QStringLiteral("color: #0060c0;"));
        QFont big = ownLabel->font();
        big.setPixelSize(36);
        big.setBold(true);
        ownLabel->setFont(big);
        ownBox->setGeometry(10, 110, 120, 26);
        // #ececec is (236,236,236). It is read at the box centre shifted 50 pixels right: (70,123)
        // becomes (120,123), still inside the box, which spans x 10..129.
        ownBox->setStyleSheet(QStringLiteral("background-color: #ececec;"));
        ownPalette->setGeometry(150, 120, 40, 40);
        QPalette p = ownPalette->palette();
        p.setColor(QPalette::Window, QColor(10, 200, 10));
        ownPalette->setPalette(p);
        // Without auto-fill the frame would not paint its palette's Window colour, and (10,200,10)
        // could not be read back.
        ownPalette->setAutoFillBackground(true);
        button->setGeometry(200, 150, 64, 29);
        top->show();
    }
    // grab renders the widget with its children; the QImage form allows pixelColor reads.
    QImage Shot() const { return top->grab().toImage(); }
};

} // namespace

// The skin, the palette, the style sheet and aero are application-wide, so each test depends on
// the state earlier slots leave. QtTest runs the slots in declaration order.
class SkinLibraryTest : public QObject
{
    Q_OBJECT

    AttachFn attach_ = nullptr;
    AeroFn setAero_ = nullptr;
    LastFn last_ = nullptr;

    // The library fills a zero-initialised record about the last attach; the tests read accepted,
    // length and crc32 from it.
    kvskin_attach_record Last()
    {
        kvskin_attach_record r{};
        last_(&r);
        return r;
    }
    // Passes null rather than data() for an empty vector; the trailing arguments are the same
    // fixed values in every call.
    int Attach(const Bytes& b)
    {
        return attach_(b.empty() ? nullptr : b.data(), int(b.size()), "", 0, 0, 0);
    }

private slots:
    void initTestCase()
    {
        // Never closed: Qt keeps the library's style object.
        void* library = dlopen(KVSKIN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        QVERIFY2(library, dlerror());
        attach_ = reinterpret_cast<AttachFn>(dlsym(library, "kvskin_attach_res"));
        setAero_ = reinterpret_cast<AeroFn>(dlsym(library, "kvskin_set_aero"));
        last_ = reinterpret_cast<LastFn>(dlsym(library, "kvskin_last_attach"));
        QVERIFY(attach_ && setAero_ && last_);
    }

    // Runs first, while the application still has its default look.
    void refusedSkinLeavesTheDefaultLook_data()
    {
        QTest::addColumn<Bytes>("bytes");
        // Kept apart from the bytes so that the length passed can disagree with the buffer's real
        // size.
        QTest::addColumn<int>("length");
        Bytes five = Catalogue(5);
        QTest::newRow("no data") << Bytes{} << 0;
        QTest::newRow("length 0") << five << 0;
        QTest::newRow("negative length") << five << -5;
        QTest::newRow("garbage") << Bytes(4096, 0x5a) << 4096;
        QTest::newRow("truncated") << five << int(five.size()) - 1;
        Bytes flipped = five;
        // Flips one bit in the middle byte of an otherwise valid skin; even this must be refused.
        flipped[flipped.size() / 2] ^= 0x10;
        QTest::newRow("one bit flipped") << flipped << int(flipped.size());
    }
    void refusedSkinLeavesTheDefaultLook()
    {
        QFETCH(Bytes, bytes);
        QFETCH(int, length);
        const QPalette palette = QApplication::palette();
        const QStyle* style = QApplication::style();
        const QFont font = QApplication::font();
        // Aero is switched on first, so a refused skin must not glass new windows either.
        QCOMPARE(setAero_(1), 1);
        QCOMPARE(attach_(bytes.empty() ? nullptr : bytes.data(), length, "", 0, 0, 0), 0);
        QCOMPARE(Last().accepted, 0);
        Window w;
        // The property is left unset on windows that receive no aero.
        QVERIFY(!w.top->property("kvskinAero").isValid());
        QCOMPARE(QApplication::palette(), palette);
        QCOMPARE(QApplication::style(), style);
        QCOMPARE(QApplication::font(), font);
        QVERIFY(qApp->styleSheet().isEmpty());
        // Switched off so the next test starts flat.
        setAero_(0);
    }

    void attachRestylesPresentAndFutureWindows_data()
    {
        QTest::addColumn<int>("n");
        for (int n = 1; n <= kvskin::kCatalogueSize; ++n)
            QTest::addRow("skin %d", n) << n;
    }
    void attachRestylesPresentAndFutureWindows()
    {
        QFETCH(int, n);
        // Parsed directly to obtain the expected values; the dereference assumes every catalogue
        // skin parses.
        const kvskin::Skin skin = *kvskin::ParseSkin(kvskin::CatalogueSkin(n));
        // Created before the attach, to show that existing windows are restyled too.
        Window before;
        {
            // The library keeps its own copy: the caller's buffer is gone afterwards.
            Bytes copy = Catalogue(n);
            QCOMPARE(Attach(copy), 1);
            // Zeroing right after the call means any later read from the caller's buffer would
            // show up in the checks below.
            std::fill(copy.begin(), copy.end(), 0);
        }
        const kvskin_attach_record r = Last();
        QCOMPARE(r.accepted, 1);
        // The record's length and crc32 must match the catalogue bytes, not the zeroed buffer.
        QCOMPARE(r.length, int(kvskin::CatalogueSkin(n).size()));
        QCOMPARE(r.crc32, kvskin::Crc32(kvskin::CatalogueSkin(n)));

        Window after;
        for (QWidget* w :
             std::initializer_list<QWidget*>{before.label, after.label, after.button}) {
            QCOMPARE(w->palette().color(QPalette::WindowText),
                     Colour(skin, kvskin::Role::WindowText));
            QCOMPARE(w->font().pixelSize(), skin.fontPixelSize);
        }
        QCOMPARE(QApplication::palette().color(QPalette::Highlight),
                 Colour(skin, kvskin::Role::Highlight));
        QCOMPARE(qApp->styleSheet(), QString::fromStdString(skin.styleSheet));
        // Without aero the window is flat in the skin's window colour.
        for (const Window* w : {&before, &after}) {
            const QImage shot = w->Shot();
            // (2,2) and (2,h-3) sample the background near the top and the bottom; a flat window
            // has the Window colour at both.
            QCOMPARE(shot.pixelColor(2, 2), Colour(skin, kvskin::Role::Window));
            QCOMPARE(shot.pixelColor(2, shot.height() - 3), Colour(skin, kvskin::Role::Window));
        }
    }

    void refusedSkinKeepsTheCurrentSkin()
    {
        QCOMPARE(Attach(Catalogue(5)), 1);
        const QPalette palette = QApplication::palette();
        const QString sheet = qApp->styleSheet();
        // A 100-byte buffer of 0x01 and a null pointer are both refused, and the palette and sheet
        // taken under skin 5 stay.
        QCOMPARE(Attach(Bytes(100, 1)), 0);
        QCOMPARE(attach_(nullptr, 0, "", 0, 0, 0), 0);
        QCOMPARE(QApplication::palette(), palette);
        QCOMPARE(qApp->styleSheet(), sheet);
    }

    // Aero: windows get a vertical gradient and plain panels a glass overlay; labels,
    // boxes and buttons do not; switching it off brings the flat look back.
    void aeroGlassesWindowsAndPanels_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<bool>("aeroFirst");
        QTest::newRow("skin 5") << 5 << false;
        // Covers both orders: aero switched on before the skin, and after it.
        QTest::newRow("skin 23, aero before the skin") << 23 << true;
    }
    void aeroGlassesWindowsAndPanels()
    {
        QFETCH(int, n);
        QFETCH(bool, aeroFirst);
        const kvskin::Skin skin = *kvskin::ParseSkin(kvskin::CatalogueSkin(n));
        // Assumes that skins 5 and 23 define aero.
        const kvskin::Aero& a = *skin.aero;
        Window w;
        if (aeroFirst) {
            setAero_(1);
            QCOMPARE(Attach(Catalogue(n)), 1);
        } else {
            QCOMPARE(Attach(Catalogue(n)), 1);
            setAero_(1);
        }
        QCOMPARE(w.top->property("kvskinAero").toString(), QStringLiteral("window"));
        QCOMPARE(w.panel->property("kvskinAero").toString(), QStringLiteral("panel"));
        for (QWidget* plain :
             std::initializer_list<QWidget*>{w.label, w.ownBox, w.button, w.ownPalette})
            QVERIFY(!plain->property("kvskinAero").isValid());

        QImage shot = w.Shot();
        const int h = shot.height();
        // Rows 0, h/2 and h-1 are checked against the gradient's top, middle and bottom colours,
        // within the default tolerance of 3.
        QVERIFY(Near(shot.pixelColor(2, 0), QColor::fromRgba(a.windowTop)));
        QVERIFY(Near(shot.pixelColor(2, h / 2), QColor::fromRgba(a.windowMiddle)));
        QVERIFY(Near(shot.pixelColor(2, h - 1), QColor::fromRgba(a.windowBottom)));
        // Inside the panel, near its top: the glass over the window gradient.
        const QPoint inPanel = w.panel->geometry().topLeft() + QPoint(70, 3);
        const QColor under = shot.pixelColor(2, inPanel.y());
        const QColor glass = shot.pixelColor(inPanel);
        // The expected colour is panelTop composited over the gradient at the same row, with
        // tolerance 6 for blending. The next check makes sure the overlay actually changed the
        // pixel.
        QVERIFY(Near(glass, QColor::fromRgba(kvskin::Composite(a.panelTop, under.rgba())), 6));
        QVERIFY(glass != under);
        // A widget that fills its own background keeps it.
        QCOMPARE(shot.pixelColor(w.ownPalette->geometry().center()), QColor(10, 200, 10));

        setAero_(0);
        // Switching aero off removes the property again and restores the flat Window colour.
        QVERIFY(!w.top->property("kvskinAero").isValid());
        shot = w.Shot();
        QCOMPARE(shot.pixelColor(2, 0), Colour(skin, kvskin::Role::Window));
        QCOMPARE(shot.pixelColor(2, h - 1), Colour(skin, kvskin::Role::Window));
    }

    // The colours a window sets for itself win over every skin, aero or not.
    void ownColoursSurviveTheSkin_data()
    {
        QTest::addColumn<int>("n");
        for (int n : {5, 23, 33})
            QTest::addRow("skin %d", n) << n;
    }
    void ownColoursSurviveTheSkin()
    {
        QFETCH(int, n);
        Window w;
        // White is set on this window before the skin, and on the late window after it.
        w.top->setStyleSheet(QStringLiteral("background-color: #ffffff;"));
        QCOMPARE(Attach(Catalogue(n)), 1);
        setAero_(1);
        // Built after both the attach and aero are on, so it is styled only by what is already in
        // place.
        Window late; // created after the skin
        late.top->setStyleSheet(QStringLiteral("background-color: #ffffff;"));
        for (const Window* x : {&w, &late}) {
            const QImage shot = x->Shot();
            QCOMPARE(shot.pixelColor(2, 2), QColor(Qt::white));
            QCOMPARE(shot.pixelColor(2, shot.height() - 3), QColor(Qt::white));
            QCOMPARE(shot.pixelColor(x->ownBox->geometry().center() + QPoint(50, 0)),
                     QColor(236, 236, 236));
            // Searches only the label's rectangle for its own blue text.
            QVERIFY(Contains(shot.copy(x->ownLabel->geometry()), QColor(0, 96, 192)));
            QCOMPARE(x->ownLabel->font().pixelSize(), 36);
        }
        setAero_(0);
    }
};

// QTEST_MAIN builds a QApplication, which the widgets need.
QTEST_MAIN(SkinLibraryTest)
#include "tst_skinlibrary.moc"
