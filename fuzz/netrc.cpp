// The netrc file of the command-line client: its machine, login and password entries.
//
// Input: the text of a netrc file.
#include "fuzzsupport.h"
#include "netrcparser.h"

#include <QRegularExpression>

using namespace Qiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::setUp();
    const QString text = QString::fromUtf8(Fuzz::bytes(data, size));
    NetrcParser parser;
    const bool found = parser.parseText(text);

    // A file that yields nothing answers no look-up; every word of it may be asked for.
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    for (const QString &word : text.split(whiteSpace, Qt::SkipEmptyParts)) {
        const NetrcParser::LoginPair pair = parser.find(word);
        if (!found)
            FUZZ_CHECK(pair == NetrcParser::LoginPair());
    }
    return 0;
}
