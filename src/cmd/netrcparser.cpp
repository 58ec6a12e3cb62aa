/*
 * Splits netrc text into tokens at white space and walks them once, gathering a pending entry
 * (machine name, login and password, default flag) in local variables. The next machine or default
 * keyword, or the end of the text, files that entry in the hash or the default slot, where
 * look-ups find it. Nothing is reset between parses, so a second one adds to the entries already
 * held.
 */
#include "netrcparser.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QtDebug>

namespace Qiv {

namespace {
const QString defaultKeyword = QStringLiteral("default");
const QString machineKeyword = QStringLiteral("machine");
const QString loginKeyword = QStringLiteral("login");
const QString passwordKeyword = QStringLiteral("password");
} // namespace

NetrcParser::NetrcParser(const QString &file)
    : _filePath(file.isEmpty() ? QDir::homePath() + QStringLiteral("/.netrc") : file)
{
}

void NetrcParser::tryAddEntryAndClear(QString &machine, LoginPair &pair, bool &isDefault)
{
    // A machine without a login is dropped, so looking it up gives the default entry. When a
    // machine occurs twice, the later entry replaces the earlier one.
    if (isDefault)
        _defaultEntry = pair;
    else if (!machine.isEmpty() && !pair.first.isEmpty())
        _machines.insert(machine, pair);

    machine.clear();
    pair = LoginPair();
    isDefault = false;
}

bool NetrcParser::parse()
{
    QFile file(_filePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return parseText(QString::fromUtf8(file.readAll()));
}

bool NetrcParser::parseText(const QString &text)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    const QStringList tokens = text.split(whiteSpace, Qt::SkipEmptyParts);

    QString machine;
    LoginPair pair;
    bool isDefault = false;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const QString &key = tokens.at(i);
        // This keyword takes no value, so it is handled before one is fetched and may be the last
        // token.
        if (key == defaultKeyword) {
            tryAddEntryAndClear(machine, pair, isDefault);
            isDefault = true;
            continue;
        }
        if (i + 1 >= tokens.size()) {
            qDebug() << "error fetching value for" << key;
            break;
        }
        // Stepping over the value here keeps a password that reads "machine" from being taken as a
        // keyword.
        const QString &value = tokens.at(++i);
        if (key == machineKeyword) {
            tryAddEntryAndClear(machine, pair, isDefault);
            machine = value;
        } else if (key == loginKeyword) {
            pair.first = value;
        } else if (key == passwordKeyword) {
            pair.second = value;
        }
        // Any other keyword is skipped together with its value.
    }
    // No keyword follows the last entry to file it, so that happens here, also after the break
    // above.
    tryAddEntryAndClear(machine, pair, isDefault);

    return !_machines.isEmpty() || !_defaultEntry.first.isEmpty() || !_defaultEntry.second.isEmpty();
}

NetrcParser::LoginPair NetrcParser::find(const QString &machine) const
{
    return _machines.value(machine, _defaultEntry);
}

} // namespace Qiv
