// The server's list of shares of a file, as the share manager turns it into share objects: the kind
// of each share and of its recipient come from the reply as numbers, any number at all.
//
// Input: the JSON reply of the share API ("ocs", "data": an array of shares).
#include "fuzzsupport.h"
#include "sharing/share.h"
#include "sharing/sharee.h"
#include "sharing/sharemanager.h"

#include <QJsonDocument>

using namespace Qiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::setUp();
    static const AccountPtr account = Account::create();
    static ShareManager manager(account, nullptr);

    const QJsonDocument reply = QJsonDocument::fromJson(Fuzz::bytes(data, size));
    for (const SharePtr &share : manager.parseShares(reply)) {
        // What the share list and its rows read of every share.
        const Share::ShareType type = share->getShareType();
        (void)Share::isShareTypeUserGroupEmailRoomOrRemote(type);
        if (const ShareePtr recipient = share->getShareWith()) {
            const Sharee::Type recipientType = recipient->type();
            (void)recipientType;
            (void)recipient->format();
        }
    }
    return 0;
}
