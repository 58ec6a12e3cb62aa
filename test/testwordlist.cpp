// The mnemonic word list and the random words drawn from it.
#include "e2ee/clientsideencryption.h"
#include "e2ee/wordlist.h"

#include <QCryptographicHash>
#include <QSet>
#include <QTest>
#include <algorithm>

using namespace Qiv;

namespace {
// The SHA-256 digest that the BIP-39 standard publishes for its English list (one word a line).
const QByteArray englishListDigest = "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda";

// Asking for as many words as the list holds returns each word once, so sorting the draw rebuilds
// the list itself. The sorted order is also what std::binary_search in the other tests requires.
QStringList sortedList()
{
    QStringList words = WordList::getRandomWords(2048);
    std::sort(words.begin(), words.end());
    return words;
}
} // namespace

class TestWordList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every word once: drawn in a random order, sorted they are the standard list.
    void wholeList()
    {
        const QStringList drawn = WordList::getRandomWords(2048);
        QCOMPARE(drawn.size(), 2048);
        const QStringList words = sortedList();
        // A shuffle of 2048 words comes out already sorted with a chance of 1 in 2048!, so
        // equality here means the draw was not shuffled.
        QVERIFY(drawn != words);
        QCOMPARE(QSet<QString>(words.cbegin(), words.cend()).size(), 2048);
        QCOMPARE(words.mid(0, 2), (QStringList {QStringLiteral("abandon"), QStringLiteral("ability")}));
        QCOMPARE(words.mid(2046), (QStringList {QStringLiteral("zone"), QStringLiteral("zoo")}));
        // The digest covers a newline after every word. join() puts one only between words, so the
        // last is appended by hand; without it the hash differs.
        const QByteArray text = words.join(QLatin1Char('\n')).toLatin1() + '\n';
        QCOMPARE(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex(), englishListDigest);

        // The first four letters identify a word. left(4) returns a three-letter word whole, so
        // "zoo" counts as its own prefix.
        QSet<QString> prefixes;
        for (const QString &word : words) {
            QVERIFY2(word.size() >= 3 && word.size() <= 8, qPrintable(word));
            QVERIFY2(std::all_of(word.cbegin(), word.cend(), [](QChar c) { return c >= u'a' && c <= u'z'; }),
                qPrintable(word));
            prefixes.insert(word.left(4));
        }
        QCOMPARE(prefixes.size(), 2048);
    }

    void randomWords()
    {
        const QStringList words = sortedList();
        const QStringList first = WordList::getRandomWords(12);
        QCOMPARE(first.size(), 12);
        QCOMPARE(QSet<QString>(first.cbegin(), first.cend()).size(), 12);
        for (const QString &word : first)
            QVERIFY(std::binary_search(words.cbegin(), words.cend(), word));
        // Two independent draws agree in words and order with a chance of about 1 in 2^132.
        QVERIFY(WordList::getRandomWords(12) != first);
        QVERIFY(WordList::getRandomWords(0).isEmpty());
    }

    void countsOutOfRange_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("negative") << -1;
        QTest::newRow("more than the list") << 2049;
    }

    void countsOutOfRange()
    {
        QFETCH(int, count);
        // The expected warning must be registered before the call that emits it, and its text must
        // match exactly. The test also fails if the warning never comes.
        QTest::ignoreMessage(
            QtWarningMsg, qPrintable(QStringLiteral("Cannot draw %1 distinct words from a list of 2048").arg(count)));
        QVERIFY(WordList::getRandomWords(count).isEmpty());
    }

    void randomNumber()
    {
        // On average only about 0.1 of the 2048 numbers stay undrawn, so the bound below, which
        // tolerates 47 missing ones, does not fail by chance.
        QSet<int> seen;
        for (int draw = 0; draw < 20000; ++draw) {
            const int number = WordList::getRandomNumber(2048);
            QVERIFY(number >= 0 && number < 2048);
            seen.insert(number);
        }
        // 20000 draws leave a given number out with a probability below 1e-4.
        QVERIFY(seen.size() > 2000);
        // A range of one leaves only 0 to draw; an empty range has no valid number and yields -1.
        QCOMPARE(WordList::getRandomNumber(1), 0);
        QCOMPARE(WordList::getRandomNumber(0), -1);
    }

    void unifiedString()
    {
        QCOMPARE(WordList::getUnifiedString({QStringLiteral("abandon"), QStringLiteral("ability")}),
            QStringLiteral("abandonability"));
        QCOMPARE(WordList::getUnifiedString({}), QString());
    }

    void mnemonic()
    {
        ClientSideEncryption engine;
        // The spy records only signals emitted after its construction, so it must exist before the
        // mnemonic is generated.
        QSignalSpy canEncrypt(&engine, &ClientSideEncryption::canEncryptChanged);
        engine.generateMnemonic();
        // split() keeps empty parts, so a doubled, leading or trailing space would raise the count
        // above 12.
        const QStringList words = engine.getMnemonic().split(QLatin1Char(' '));
        QCOMPARE(words.size(), 12);
        QCOMPARE(QSet<QString>(words.cbegin(), words.cend()).size(), 12);
        const QStringList list = sortedList();
        for (const QString &word : words)
            QVERIFY(std::binary_search(list.cbegin(), list.cend(), word));
        QCOMPARE(canEncrypt.size(), 1);
        QVERIFY(engine.canEncrypt());
    }
};

QTEST_GUILESS_MAIN(TestWordList)
#include "testwordlist.moc"
