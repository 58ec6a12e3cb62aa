// Remote permissions: the server's permission letters with share attributes and the mount-root
// property, and the journal's stored form.
//
// Input: the permission letters, a line feed, the "share-attributes" value, a line feed and the
// "is-mount-root" value.
#include "remotepermissions.h"

#include "fuzzsupport.h"

using namespace Qiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::setUp();
    const QByteArray input = Fuzz::bytes(data, size);
    const auto [letters, rest] = Fuzz::splitFirstLine(input);
    const auto [shareAttributes, mountRoot] = Fuzz::splitFirstLine(rest);
    const QMap<QString, QString> properties {
        {QStringLiteral("share-attributes"), QString::fromUtf8(shareAttributes)},
        {QStringLiteral("is-mount-root"), QString::fromUtf8(mountRoot)},
    };

    for (const auto algorithm : {RemotePermissions::MountedPermissionAlgorithm::ConsultMountRoot,
             RemotePermissions::MountedPermissionAlgorithm::LettersAsSent}) {
        const auto permissions = RemotePermissions::fromServerString(QString::fromUtf8(letters), algorithm, properties);
        // What the journal stores reads back as the same set.
        FUZZ_CHECK(RemotePermissions::fromDbValue(permissions.toDbValue()) == permissions);
        (void)permissions.toString();
    }

    const auto stored = RemotePermissions::fromDbValue(input);
    FUZZ_CHECK(RemotePermissions::fromDbValue(stored.toDbValue()) == stored);
    return 0;
}
