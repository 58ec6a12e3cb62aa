// The emoji catalogue and the picker's models: the nine tabs, the eight lists with their sizes,
// ends and telling rows, the form of every entry, no text twice, and what EmojiModel hands out for
// each category key and keeps as the recently used entries.
#include "emoji/emojicategoriesmodel.h"
#include "emoji/emojimodel.h"
#include "guitestmain.h"

#include <QAbstractItemModelTester>
#include <QDataStream>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qiv;

namespace {

/// The text of the code points.
QString text(std::initializer_list<char32_t> codePoints)
{
    // The length is passed along because the list has no terminating zero. Code points above
    // 0xFFFF become two UTF-16 units, so the text of 0x1F600 has size 2 while that of 0x2639 has
    // size 1.
    return QString::fromUcs4(std::data(codePoints), qsizetype(codePoints.size()));
}

const QList<QPair<QString, const QVariantList *>> &catalogue()
{
    // The pairs point to the model's own static lists instead of copying them, so checks of
    // capacity and shared data look at the real ones. The table is built on first use, and
    // "history" is absent because it has no fixed list.
    static const QList<QPair<QString, const QVariantList *>> lists = {
        {QStringLiteral("people"), &EmojiModel::people},
        {QStringLiteral("nature"), &EmojiModel::nature},
        {QStringLiteral("food"), &EmojiModel::food},
        {QStringLiteral("activity"), &EmojiModel::activity},
        {QStringLiteral("travel"), &EmojiModel::travel},
        {QStringLiteral("objects"), &EmojiModel::objects},
        {QStringLiteral("symbols"), &EmojiModel::symbols},
        {QStringLiteral("flags"), &EmojiModel::flags},
    };
    return lists;
}

const QVariantList &list(const QString &key)
{
    // Returns the list itself by reference. An unknown key is a mistake in the test and ends the
    // program: qFatal() does not return, so no value is needed after it.
    for (const auto &[name, entries] : catalogue()) {
        if (name == key)
            return *entries;
    }
    qFatal("no list %s", qPrintable(key));
}

Emoji emoji(const QString &text, const QString &shortname)
{
    // The entry is marked as not custom, like those of the catalogue.
    return Emoji {text, shortname, false};
}

/// The texts of the entries: Emoji has no equality of its own.
QStringList entryTexts(const QVariantList &entries)
{
    // Text and shortname are joined into one string, so "x" with ":x:" gives "x:x:". The custom
    // flag is not part of it, and two lists that differ only there compare as equal.
    QStringList result;
    for (const QVariant &entry : entries)
        result.append(entry.value<Emoji>().unicode + entry.value<Emoji>().shortname);
    return result;
}

} // namespace

// The tests read the static lists directly and use EmojiModel for the choice by category and for
// the history. The history is kept in QSettings, so the class points the settings to a directory
// of its own and empties the entry before each test.
class TestEmojiCatalogue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_settingsDir.isValid());
        // Path and names are set before the first QSettings object is made, because setPath() has
        // no effect on objects that already exist. QSettings objects built without arguments, here
        // and in the model, take the organization and application names from the application.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, _settingsDir.path());
        QCoreApplication::setOrganizationName(QStringLiteral("merrixdesk-test"));
        QCoreApplication::setApplicationName(QStringLiteral("testemojicatalogue"));
    }

    // Qt Test calls this before each test function and before each data row, so a history stored
    // by one of them is not seen by the next.
    void init() { QSettings().remove(QStringLiteral("Editor/emojis")); }

    void categories()
    {
        // The order is the order of the tabs, history first. Its hourglass carries the variation
        // selector 0xFE0F, which the entries of the lists must not have; the hourglass in
        // "objects" is the bare 0x231B.
        const QList<QPair<QString, QString>> expected = {
            {text({0x231B, 0xFE0F}), QStringLiteral("history")},
            {text({0x1F60F}), QStringLiteral("people")},
            {text({0x1F332}), QStringLiteral("nature")},
            {text({0x1F35B}), QStringLiteral("food")},
            {text({0x1F681}), QStringLiteral("activity")},
            {text({0x1F685}), QStringLiteral("travel")},
            {text({0x1F4A1}), QStringLiteral("objects")},
            {text({0x1F523}), QStringLiteral("symbols")},
            {text({0x1F3C1}), QStringLiteral("flags")},
        };
        QCOMPARE(EmojiCategoriesModel::categories, expected);
        // The capacity equals the number of tabs, so the list must not have been grown by
        // appending with room to spare.
        QCOMPARE(EmojiCategoriesModel::categories.capacity(), 9);

        EmojiCategoriesModel model;
        // The tester checks the general rules of item models, such as consistent indexes and
        // parents, and reports a violation as a failure of this test.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 9);
        QCOMPARE(model.roleNames(), (QHash<int, QByteArray> {{0, "emoji"}, {1, "label"}}));
        for (int row = 0; row < 9; ++row) {
            QCOMPARE(model.data(model.index(row), 0), QVariant(expected.at(row).first));
            QCOMPARE(model.data(model.index(row), 1), QVariant(expected.at(row).second));
            // Role 2 is the first one after the two known roles. An unknown role, like the invalid
            // index below, gives an invalid variant and no empty text.
            QVERIFY(!model.data(model.index(row), 2).isValid());
        }
        QVERIFY(!model.data(QModelIndex(), 0).isValid());
    }

    void listSizes_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("size");
        // The eight sizes add up to 207 + 160 + 85 + 139 + 118 + 180 + 275 + 257 = 1421, the total
        // that everyEntryIsWellFormedAndUnique() counts. Adding or removing an entry means
        // changing both places, and the indexes in entries_data() behind it.
        QTest::newRow("people") << "people" << 207;
        QTest::newRow("nature") << "nature" << 160;
        QTest::newRow("food") << "food" << 85;
        QTest::newRow("activity") << "activity" << 139;
        QTest::newRow("travel") << "travel" << 118;
        QTest::newRow("objects") << "objects" << 180;
        QTest::newRow("symbols") << "symbols" << 275;
        QTest::newRow("flags") << "flags" << 257;
    }

    void listSizes()
    {
        QFETCH(QString, key);
        QFETCH(int, size);
        QCOMPARE(list(key).size(), size);
        // The list must hold exactly its entries with no spare room, as it does when it is built
        // in one go.
        QCOMPARE(list(key).capacity(), size);
    }

    void entries_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("shortname");
        QTest::addColumn<QString>("unicode");
        // The tag is made from key, index and shortname, for example "people 206 :briefcase:", so
        // a failing row names its position. Latin-1 is enough for the shortcodes, which are plain
        // ASCII.
        const auto row = [](const char *key, int index, const char *shortname, std::initializer_list<char32_t> cps) {
            QTest::addRow("%s %d %s", key, index, shortname)
                << QString::fromLatin1(key) << index << QString::fromLatin1(shortname) << text(cps);
        };
        // First and last entries.
        row("people", 0, ":grinning:", {0x1F600});
        // The last index is the size minus one: 207 entries end at 206. Together with the first
        // entry and the size this pins both ends of each list, and the rows from the middle notice
        // entries that swapped places between them.
        row("people", 206, ":briefcase:", {0x1F4BC});
        row("nature", 0, ":see_no_evil:", {0x1F648});
        row("nature", 159, ":bamboo:", {0x1F38D});
        row("food", 0, ":grapes:", {0x1F347});
        row("food", 84, ":spoon:", {0x1F944});
        row("activity", 0, ":space_invader:", {0x1F47E});
        row("activity", 138, ":bow_and_arrow:", {0x1F3F9});
        row("travel", 0, ":race_car:", {0x1F3CE});
        row("travel", 117, ":checkered_flag:", {0x1F3C1});
        row("objects", 0, ":skull_crossbones:", {0x2620});
        // The flag and the rainbow stand side by side without the joiner 0x200D that usually links
        // them. The check of all entries forbids that character.
        row("objects", 179, ":rainbow_flag:", {0x1F3F3, 0x1F308});
        row("symbols", 0, ":eye_in_speech_bubble:", {0x1F441, 0x1F5E8});
        row("symbols", 274, ":blue_circle:", {0x1F535});
        row("flags", 0, ":flag_ac:", {0x1F1E6, 0x1F1E8});
        row("flags", 256, ":flag_zw:", {0x1F1FF, 0x1F1FC});
        // Characters of the older symbol blocks and shortcodes with a digit (positions from 0).
        row("people", 17, ":relaxed:", {0x263A});
        row("people", 47, ":frowning2:", {0x2639});
        row("people", 144, ":point_up:", {0x261D});
        row("people", 145, ":point_up_2:", {0x1F446});
        row("people", 148, ":v:", {0x270C});
        row("people", 154, ":raised_hand:", {0x270B});
        row("people", 158, ":fist:", {0x270A});
        row("people", 165, ":writing_hand:", {0x270D});
        row("people", 202, ":helmet_with_cross:", {0x26D1});
        row("nature", 9, ":dog2:", {0x1F415});
        row("nature", 14, ":cat2:", {0x1F408});
        row("nature", 17, ":tiger2:", {0x1F405});
        row("nature", 26, ":cow2:", {0x1F404});
        row("nature", 28, ":pig2:", {0x1F416});
        row("nature", 39, ":mouse2:", {0x1F401});
        row("nature", 43, ":rabbit2:", {0x1F407});
        row("nature", 70, ":whale2:", {0x1F40B});
        row("nature", 106, ":shamrock:", {0x2618});
        row("nature", 128, ":sunny:", {0x2600});
        // The two snowmen are easy to mix up: ":snowman2:" is 0x2603, and ":snowman:" without the
        // digit is 0x26C4. The same care is needed for ":umbrella2:" and ":umbrella:".
        row("nature", 131, ":star:", {0x2B50});
        row("nature", 132, ":star2:", {0x1F31F});
        row("nature", 133, ":cloud:", {0x2601});
        row("nature", 134, ":partly_sunny:", {0x26C5});
        row("nature", 135, ":thunder_cloud_rain:", {0x26C8});
        row("nature", 145, ":umbrella2:", {0x2602});
        row("nature", 146, ":umbrella:", {0x2614});
        row("nature", 147, ":zap:", {0x26A1});
        row("nature", 148, ":snowflake:", {0x2744});
        row("nature", 149, ":snowman2:", {0x2603});
        row("nature", 150, ":snowman:", {0x26C4});
        row("nature", 151, ":comet:", {0x2604});
        row("nature", 157, ":sparkles:", {0x2728});
        row("food", 71, ":coffee:", {0x2615});
        // Rows whose shortcode suggests another character.
        row("people", 15, ":kissing_smiling_eyes:", {0x1F619});
        row("people", 177, ":lips:", {0x1F444});
        row("people", 178, ":kiss:", {0x1F48B});
        row("nature", 16, ":tiger:", {0x1F42F});
        row("nature", 118, ":first_quarter_moon:", {0x1F313});
        // Tone families, keycaps and rows without a variation selector.
        row("activity", 3, ":horse_racing:", {0x1F3C7});
        // A tone is the base character followed by a modifier from 0x1F3FB for tone 1 to 0x1F3FF
        // for tone 5. With the base at index 3, tone 1 is at 4 and tone 5 at 3 + 5 = 8.
        row("activity", 4, ":horse_racing_tone1:", {0x1F3C7, 0x1F3FB});
        row("activity", 8, ":horse_racing_tone5:", {0x1F3C7, 0x1F3FF});
        row("activity", 9, ":skier:", {0x26F7});
        row("activity", 35, ":basketball_player_tone5:", {0x26F9, 0x1F3FF});
        row("activity", 88, ":bath:", {0x1F6C0});
        row("activity", 94, ":reminder_ribbon:", {0x1F397});
        row("travel", 57, ":bullettrain_front:", {0x1F685});
        row("travel", 101, ":airplane:", {0x2708});
        row("travel", 106, ":helicopter:", {0x1F681});
        row("objects", 20, ":hourglass:", {0x231B});
        row("objects", 33, ":flags:", {0x1F38F});
        row("objects", 75, ":bulb:", {0x1F4A1});
        row("objects", 178, ":flag_white:", {0x1F3F3});
        row("symbols", 2, ":heart:", {0x2764});
        // These rows fit a run of 24 clock faces that starts at twelve, with each full hour
        // followed by its half hour: half past eleven is at 28 + 2 * 11 + 1 = 51.
        row("symbols", 28, ":clock12:", {0x1F55B});
        row("symbols", 29, ":clock1230:", {0x1F567});
        row("symbols", 30, ":clock1:", {0x1F550});
        row("symbols", 51, ":clock1130:", {0x1F566});
        row("symbols", 93, ":non-potable_water:", {0x1F6B1});
        row("symbols", 171, ":fleur-de-lis:", {0x269C});
        row("symbols", 197, ":copyright:", {0x00A9});
        // A keycap is the plain ASCII character followed by 0x20E3, again without a variation
        // selector in between. The keycap for ten is a single code point of its own.
        row("symbols", 200, ":hash:", {0x0023, 0x20E3});
        row("symbols", 211, ":nine:", {0x0039, 0x20E3});
        row("symbols", 212, ":keycap_ten:", {0x1F51F});
        row("symbols", 213, ":100:", {0x1F4AF});
        row("symbols", 216, ":1234:", {0x1F522});
        row("symbols", 217, ":symbols:", {0x1F523});
        row("symbols", 248, ":u7a7a:", {0x1F233});
        // Region codes outside the assigned country codes, and the gap where "un" would be.
        row("flags", 50, ":flag_cp:", {0x1F1E8, 0x1F1F5});
        row("flags", 59, ":flag_dg:", {0x1F1E9, 0x1F1EC});
        row("flags", 65, ":flag_ea:", {0x1F1EA, 0x1F1E6});
        row("flags", 73, ":flag_eu:", {0x1F1EA, 0x1F1FA});
        row("flags", 105, ":flag_ic:", {0x1F1EE, 0x1F1E8});
        row("flags", 219, ":flag_ta:", {0x1F1F9, 0x1F1E6});
        row("flags", 238, ":flag_um:", {0x1F1FA, 0x1F1F2});
        // The indexes 238 and 239 are neighbours, so nothing can stand between "um" and "us",
        // where "un" would sort.
        row("flags", 239, ":flag_us:", {0x1F1FA, 0x1F1F8});
        row("flags", 251, ":flag_xk:", {0x1F1FD, 0x1F1F0});
    }

    void entries()
    {
        QFETCH(QString, key);
        QFETCH(int, index);
        QFETCH(QString, shortname);
        QFETCH(QString, unicode);
        // The index has to be inside the list, since at() does not allow one beyond the end.
        const Emoji entry = list(key).at(index).value<Emoji>();
        QCOMPARE(entry.shortname, shortname);
        QCOMPARE(entry.unicode, unicode);
        QVERIFY(!entry.isCustom);
    }

    void everyEntryIsWellFormedAndUnique()
    {
        // QVariant writes a user type to a stream under this name, so the name is part of the
        // stored form and renaming the type would make saved entries unreadable.
        QCOMPARE(QMetaType::fromType<Emoji>().name(), "Qiv::Emoji");
        // Both sets are shared by all eight lists, so an emoji that appears in two categories
        // fails as well as one repeated within a list.
        QSet<QString> shortnames;
        QSet<QString> texts;
        int total = 0;
        for (const auto &[key, entries] : catalogue()) {
            for (const QVariant &element : *entries) {
                // The type is checked first because value<Emoji>() on a variant of another type
                // would quietly give a default entry.
                QCOMPARE(element.metaType(), QMetaType::fromType<Emoji>());
                const Emoji entry = element.value<Emoji>();
                const QString where = key + QLatin1Char(' ') + entry.shortname;
                QVERIFY2(!entry.isCustom, qPrintable(where));
                // More than two characters means that there is something between the colons; "::"
                // alone would pass the other two conditions.
                QVERIFY2(entry.shortname.size() > 2 && entry.shortname.startsWith(QLatin1Char(':'))
                        && entry.shortname.endsWith(QLatin1Char(':')),
                    qPrintable(where));
                QVERIFY2(!entry.unicode.contains(QChar(0xFE0F)) && !entry.unicode.contains(QChar(0x200D)),
                    qPrintable(where));
                // Looked up before it is inserted, otherwise each entry would find itself.
                QVERIFY2(!shortnames.contains(entry.shortname), qPrintable(where));
                QVERIFY2(!texts.contains(entry.unicode), qPrintable(where));
                shortnames.insert(entry.shortname);
                texts.insert(entry.unicode);
                ++total;
            }
        }
        QCOMPARE(total, 1421);
        // A tab's emoji need not be an entry of its own list.
        QVERIFY(!entryTexts(EmojiModel::activity).contains(text({0x1F681}) + QStringLiteral(":helicopter:")));
        // The helicopter is the picture of the "activity" tab, but its entry belongs to "travel".
        QVERIFY(entryTexts(EmojiModel::travel).contains(text({0x1F681}) + QStringLiteral(":helicopter:")));
    }

    void flagsFollowTheirRegionCodes()
    {
        QStringList shortnames;
        for (const QVariant &element : EmojiModel::flags) {
            const Emoji entry = element.value<Emoji>();
            // Six characters of ":flag_", two letters and the closing colon make nine, so the
            // letters are at positions 6 and 7.
            QCOMPARE(entry.shortname.size(), 9);
            QVERIFY(entry.shortname.startsWith(QLatin1String(":flag_")));
            const QList<uint> codePoints = entry.unicode.toUcs4();
            // Each of the two code points lies above 0xFFFF and takes two UTF-16 units, hence 4
            // units and 2 code points.
            QCOMPARE(entry.unicode.size(), 4);
            QCOMPARE(codePoints.size(), 2);
            // The letters count up from 0x1F1E6 for "a": in ":flag_ac:" the "c" gives 0x1F1E6 + 2
            // = 0x1F1E8, and "z" gives 0x1F1E6 + 25 = 0x1F1FF.
            for (int letter = 0; letter < 2; ++letter)
                QCOMPARE(codePoints.at(letter), 0x1F1E6 + uint(entry.shortname.at(6 + letter).unicode() - u'a'));
            shortnames.append(entry.shortname);
        }
        QStringList sorted = shortnames;
        sorted.sort();
        // All shortnames have the same length and the same start, so sorting the strings is
        // sorting by region code. A new flag has to go to its alphabetical place and not to the
        // end.
        QCOMPARE(shortnames, sorted);
        QVERIFY(!shortnames.contains(QStringLiteral(":flag_un:")));
    }

    void modelByCategory_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("list"); // empty: the history
        for (const auto &[key, entries] : catalogue())
            QTest::newRow(qPrintable(key)) << key << key;
        // The history is shown for its own key and for any key that names no list. Keys are
        // compared with regard to case, so "People" is unknown.
        QTest::newRow("history") << "history"
                                 << "";
        QTest::newRow("unknown") << "sports"
                                 << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("other case") << "People"
                                    << "";
    }

    void modelByCategory()
    {
        QFETCH(QString, key);
        QFETCH(QString, list);
        // The stored entry is written before the model is built, so the model finds a history it
        // did not record itself. Its one entry "x:x:" occurs in no list and so identifies the
        // history.
        QSettings().setValue(QStringLiteral("Editor/emojis"),
            QVariantList {QVariant::fromValue(emoji(QStringLiteral("x"), QStringLiteral(":x:")))});

        EmojiModel model;
        QSignalSpy changed(&model, &EmojiModel::modelChanged);
        model.setCategory(key);
        // A new model already stands on "history", so choosing that key changes nothing and sends
        // no signal. Other keys send one, even an unknown key that shows the same entries. Setting
        // the same key a second time adds none.
        QCOMPARE(changed.size(), key == QLatin1String("history") ? 0 : 1);
        model.setCategory(key);
        QCOMPARE(changed.size(), key == QLatin1String("history") ? 0 : 1);

        const QVariantList shown = model.model();
        if (list.isEmpty()) {
            QCOMPARE(entryTexts(shown), QStringList {QStringLiteral("x:x:")});
        } else {
            // The model hands out the static list itself, sharing its data without a deep copy.
            // The leading :: is needed because the local variable named list hides the function.
            QVERIFY(shown.isSharedWith(::list(list)));
            // Each list can also be read as a property named like its key, which is how QML gets
            // at it.
            QCOMPARE(model.property(qPrintable(list)).toList().size(), ::list(list).size());
        }
    }

    void historyKeepsTheLatestFirstOnce()
    {
        EmojiModel model;
        QVERIFY(model.history().isEmpty());
        QSignalSpy historyChanged(&model, &EmojiModel::historyChanged);
        QSignalSpy modelChanged(&model, &EmojiModel::modelChanged);
        // The two positions are pinned as star and coffee by rows of entries_data().
        const QVariant star = EmojiModel::nature.at(131);
        const QVariant coffee = EmojiModel::food.at(71);
        model.emojiUsed(star);
        model.emojiUsed(coffee);
        // The star is used a second time and moves to the front instead of being added again:
        // star, coffee, star leaves star, coffee. The history still counts as changed, which makes
        // three signals.
        model.emojiUsed(star);
        QCOMPARE(historyChanged.size(), 3);
        // The model shows the history all this time, yet only historyChanged is sent. The last
        // comparison proves that model() returns the new entries nonetheless.
        QCOMPARE(modelChanged.size(), 0);
        QStringList texts;
        for (const QVariant &entry : model.history())
            texts.append(entry.value<Emoji>().unicode);
        QCOMPARE(texts, (QStringList {text({0x2B50}), text({0x2615})}));
        QCOMPARE(entryTexts(model.model()), entryTexts(model.history()));
    }

    void historyOutlivesTheModel()
    {
        const QVariant star = EmojiModel::nature.at(131);
        const QVariant coffee = EmojiModel::food.at(71);
        {
            // The first model is destroyed at the end of this block, before the second is built,
            // so the entries can reach the second only through the settings.
            EmojiModel first;
            first.emojiUsed(coffee);
            first.emojiUsed(star);
        }
        EmojiModel second;
        // The star was used last and comes first, so the order is stored along with the entries.
        QCOMPARE(entryTexts(second.history()), entryTexts({star, coffee}));
    }

    void streamFormKeepsTheTexts_data()
    {
        QTest::addColumn<QString>("unicode");
        QTest::addColumn<bool>("isCustom");
        QTest::newRow("character") << text({0x1F600}) << false;
        QTest::newRow("picture") << "image://emoji/party" << true;
        // The capital letter makes this an ordinary text: the start that marks a picture is
        // compared with regard to case.
        QTest::newRow("other case") << "Image://emoji/party" << false;
    }

    void streamFormKeepsTheTexts()
    {
        QFETCH(QString, unicode);
        QFETCH(bool, isCustom);
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            // The flag is written with the wrong value on purpose. That the right one is read back
            // shows that it follows from the text and not from what the writer claimed.
            out << Emoji {unicode, QStringLiteral(":name:"), !isCustom};
        }
        QDataStream in(bytes);
        Emoji read;
        in >> read;
        QCOMPARE(read.unicode, unicode);
        QCOMPARE(read.shortname, QStringLiteral(":name:"));
        QCOMPARE(read.isCustom, isCustom);
        // Reading has to use up exactly the bytes that were written. Anything left over would be
        // taken for the start of the next entry in a stored list.
        QVERIFY(in.atEnd());
    }

private:
    // The directory and the settings file in it are deleted along with the test object.
    QTemporaryDir _settingsDir;
};

MERRIXDESK_GUI_TEST_MAIN(TestEmojiCatalogue)
#include "testemojicatalogue.moc"
