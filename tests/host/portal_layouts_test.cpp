// What the remote-input portal is given for a code, layout by layout: the keysyms of the layout
// it will be typed on, or a refusal naming the characters and the way out, before any key.
#include "host/portal/desktop_layouts.h"
#include "host/portal/portal_key_plan.h"
#include "host/typing_error.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <QTest>

using namespace zantrel::host;

// QTest's columns and QFETCH carry values through QMetaType, so each type used in a column has to
// be known to it; the macro specialises a Qt template and therefore stands at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(DesktopLayouts)
Q_DECLARE_METATYPE(PortalKeyPress)

namespace {

const XkbLayout us{QStringLiteral("us"), {}};
const XkbLayout ru{QStringLiteral("ru"), {}};

// The active index is optional here: std::nullopt stands for a desktop that doesn't tell which
// layout is active. The last member, false here and true in kde(), changes the expected answers:
// with false the active layout decides what can be typed, with true the first of the list does.
[[nodiscard]] DesktopLayouts gnome(QList<XkbLayout> configured, std::optional<qsizetype> active)
{
    return {std::move(configured), active, false};
}

// With the last member true, the rows below expect a code to pass when the first layout has its
// characters and is also the active one. The index is never unknown here, so it is a plain number.
[[nodiscard]] DesktopLayouts kde(QList<XkbLayout> configured, qsizetype active)
{
    return {std::move(configured), active, true};
}

// Keys pressed on their own, no Control held.
[[nodiscard]] QList<PortalKeyPress> plain(std::initializer_list<quint32> keysyms)
{
    QList<PortalKeyPress> presses;
    for (const quint32 keysym : keysyms) {
        // The Control member is left to its default, which is what sets these presses apart from
        // controlBracket, where it is given as true.
        presses.append(PortalKeyPress{keysym});
    }
    return presses;
}

const PortalKeyPress controlBracket{XKB_KEY_bracketright, true};

[[nodiscard]] InputSource xkb(const char *id)
{
    return {QStringLiteral("xkb"), QString::fromLatin1(id)};
}

} // namespace

class PortalLayoutsTest : public QObject
{
    Q_OBJECT

private slots:
    // GNOME Shell 43 keeps the active source first in mru-sources only while IBus runs, and
    // never updates "current": measured in headless GNOME Shell.
    void readsGnomeInputSources_data()
    {
        QTest::addColumn<QList<InputSource>>("sources");
        QTest::addColumn<QList<InputSource>>("mru");
        QTest::addColumn<DesktopLayouts>("layouts");

        const InputSource anthy{QStringLiteral("ibus"), QStringLiteral("anthy")};
        // The active layout is found by looking up the first mru entry among the sources: ru heads
        // mru and is second in the sources, so the index is 1.
        QTest::newRow("second active") << QList{xkb("us"), xkb("ru")} << QList{xkb("ru"), xkb("us")}
                                       << gnome({us, ru}, 1);
        // Two sources and an empty mru leave nothing to choose by, so the index stays unset
        // instead of falling back to 0.
        QTest::newRow("no IBus: unknown") << QList{xkb("us"), xkb("ru")} << QList<InputSource>{}
                                          << gnome({us, ru}, std::nullopt);
        // A single source is active whatever mru says. Its id is split at the plus sign:
        // "de+nodeadkeys" becomes layout de with variant nodeadkeys.
        QTest::newRow("one source, variant") << QList{xkb("de+nodeadkeys")} << QList<InputSource>{}
                                             << gnome({{QStringLiteral("de"), QStringLiteral("nodeadkeys")}}, 0);
        QTest::newRow("nothing set: mutter's us") << QList<InputSource>{} << QList<InputSource>{} << gnome({us}, 0);
        // The index counts layouts, not sources: anthy is dropped from the list, so ru, second
        // among the sources, gets index 0.
        QTest::newRow("input method listed, layout active")
            << QList{anthy, xkb("ru")} << QList{xkb("ru"), anthy} << gnome({ru}, 0);
        // An mru entry that isn't among the sources says nothing about the active one, so the
        // result is unknown, as with an empty mru.
        QTest::newRow("stale first entry") << QList{xkb("us"), xkb("ru")} << QList{xkb("fr")}
                                           << gnome({us, ru}, std::nullopt);
    }

    void readsGnomeInputSources()
    {
        QFETCH(QList<InputSource>, sources);
        QFETCH(QList<InputSource>, mru);
        QFETCH(DesktopLayouts, layouts);
        QCOMPARE(gnomeLayouts(sources, mru), layouts);
    }

    void refusesWhileAnInputMethodIsActive()
    {
        const InputSource anthy{QStringLiteral("ibus"), QStringLiteral("anthy")};
        // Caught by hand because the code and the text are both checked. QFAIL returns from the
        // slot, so the catch block is reached by a thrown error alone.
        try {
            (void)gnomeLayouts({xkb("us"), anthy}, {anthy, xkb("us")});
            QFAIL("an input method passed for a layout");
        } catch (const TypingError &error) {
            QCOMPARE(error.code(), QStringLiteral("input_method_active"));
            QVERIFY2(error.text().contains(QStringLiteral("anthy")), qPrintable(error.text()));
        }
    }

    void typesWhatTheLayoutHas_data()
    {
        QTest::addColumn<DesktopLayouts>("layouts");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<PortalKeyPress>>("presses");

        // Nine characters become eight presses, since CR LF is one Return. Shifted characters go
        // as their own keysyms, A or exclam, with no separate Shift press.
        QTest::newRow("us: shifted, tab, line break")
            << gnome({us}, 0) << QStringLiteral("Ab1!\t*\r\n~")
            << plain({XKB_KEY_A, XKB_KEY_b, XKB_KEY_1, XKB_KEY_exclam, XKB_KEY_Tab, XKB_KEY_asterisk, XKB_KEY_Return,
                      XKB_KEY_asciitilde});
        QTest::newRow("ru active of us,ru")
            << gnome({us, ru}, 1) << QStringLiteral("Жё1,")
            << plain({XKB_KEY_Cyrillic_ZHE, XKB_KEY_Cyrillic_io, XKB_KEY_1, XKB_KEY_comma});
        // With the active layout unknown, a code passes if its characters are on every configured
        // layout: digits, space and Return are on both us and ru.
        QTest::newRow("unknown active: what both have") << gnome({us, ru}, std::nullopt) << QStringLiteral("1 2\n")
                                                        << plain({XKB_KEY_1, XKB_KEY_space, XKB_KEY_2, XKB_KEY_Return});
        QTest::newRow("KDE, first active") << kde({us, ru}, 0) << QStringLiteral("Zz") << plain({XKB_KEY_Z, XKB_KEY_z});
        // The same keysym appears with and without Control: both separators give the chord, the
        // literal ] gives the plain key, and the order of the text is kept.
        QTest::newRow("separators as Ctrl+], a ] of its own")
            << gnome({us}, 0) << QStringLiteral("\u001D01\u001D]")
            << QList{controlBracket} + plain({XKB_KEY_0, XKB_KEY_1}) + QList{controlBracket}
                   + plain({XKB_KEY_bracketright});
        QTest::newRow("KDE, separator on the first") << kde({us, ru}, 0) << QStringLiteral("9\u001D")
                                                     << plain({XKB_KEY_9}) + QList{controlBracket};
    }

    void typesWhatTheLayoutHas()
    {
        QFETCH(DesktopLayouts, layouts);
        QFETCH(QString, text);
        QFETCH(QList<PortalKeyPress>, presses);
        // The text goes through typingSteps first, so line breaks and separators are already steps
        // when the layouts are consulted.
        QCOMPARE(portalKeyPresses(typingSteps(text), layouts), presses);
    }

    void refusesWithTheCharactersAndTheWayOut_data()
    {
        QTest::addColumn<DesktopLayouts>("layouts");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("saying");

        // The 1 is on us and isn't named. Missing characters are listed in the order of the text,
        // with Ж and ж apart, and ru is offered because it has the whole code, the digit included.
        QTest::newRow("Cyrillic on us, ru configured")
            << gnome({us, ru}, 0) << QStringLiteral("Ж1Ёж")
            << QStringList{QStringLiteral("на активной раскладке us нет символов «Ж», «Ё», «ж»: переключите раскладку "
                                          "на ru — код не введён")};
        // Ж is missing on us and b on ru, so switching wouldn't help, and the message says so
        // instead of naming a layout to switch to.
        QTest::newRow("Latin and Cyrillic")
            << gnome({us, ru}, 1) << QStringLiteral("Жb")
            << QStringList{QStringLiteral("на активной раскладке ru нет символа «b»: ни на одной раскладке рабочего "
                                          "стола (us, ru) нет всех символов кода")};
        // Seven characters are missing; five are named and the rest become "и других", which keeps
        // the message short.
        QTest::newRow("first few named") << gnome({us}, 0) << QStringLiteral("абвгдеж")
                                         << QStringList{QStringLiteral("«а», «б», «в», «г», «д» и других")};
        QTest::newRow("unknown active") << gnome({us, ru}, std::nullopt) << QStringLiteral("a1")
                                        << QStringList{QStringLiteral("(us, ru)"), QStringLiteral("«a»"),
                                                       QStringLiteral("IBus")};
        // The first layout, us, has the whole code, yet it is refused because ru is active; the
        // way out is to switch, not to reorder the list.
        QTest::newRow("KDE, second active")
            << kde({us, ru}, 1) << QStringLiteral("Ab1")
            << QStringList{QStringLiteral("а активна ru"), QStringLiteral("переключите раскладку на us")};
        // The separator needs the ] key, which ru lacks, so the message names ] and explains why a
        // character that isn't in the code is mentioned.
        QTest::newRow("separator on ru, us configured")
            << gnome({us, ru}, 1) << QStringLiteral("01\u001D91")
            << QStringList{QStringLiteral("на активной раскладке ru нет символа «]» (им вводится разделитель GS, "
                                          "Ctrl+]): переключите раскладку на us — код не введён")};
        QTest::newRow("separator on ru alone")
            << gnome({ru}, 0) << QStringLiteral("\u001D")
            << QStringList{QStringLiteral("нет символа «]» (им вводится разделитель GS, Ctrl+])"),
                           QStringLiteral("ни на одной раскладке рабочего стола (ru)")};
        // The active ru has every character, but the lookup is on the first layout, us, so the
        // advice is to move ru to the front of the list.
        QTest::newRow("KDE, not on the first")
            << kde({us, ru}, 1) << QStringLiteral("Жук")
            << QStringList{QStringLiteral("на первой раскладке списка, us, нет символов «Ж», «у», «к»"),
                           QStringLiteral("поставьте первой раскладку ru")};
    }

    void refusesWithTheCharactersAndTheWayOut()
    {
        QFETCH(DesktopLayouts, layouts);
        QFETCH(QString, text);
        QFETCH(QStringList, saying);
        try {
            const QList<PortalKeyPress> presses = portalKeyPresses(typingSteps(text), layouts);
            QFAIL(qPrintable(QStringLiteral("typed as %1 keys").arg(presses.size())));
        } catch (const TypingError &error) {
            // Every row shares this one error code, so the wording alone tells the cases apart.
            QCOMPARE(error.code(), QStringLiteral("not_on_layout"));
            for (const QString &part : saying) {
                // Each fragment is searched for on its own, so a row can pin the whole sentence or
                // just the parts that matter to it.
                QVERIFY2(error.text().contains(part), qPrintable(error.text()));
            }
        }
    }

    void refusesALayoutXkbDoesNotKnow()
    {
        // A layout name that can't be resolved must end in a TypingError like the other refusals;
        // here the exception's type is enough, and its code and text aren't checked.
        QVERIFY_THROWS_EXCEPTION(TypingError,
                                 (void)portalKeyPresses(typingSteps(QStringLiteral("a")),
                                                     gnome({{QStringLiteral("no-such-layout"), {}}}, 0)));
    }
};

QTEST_GUILESS_MAIN(PortalLayoutsTest)
#include "portal_layouts_test.moc"
