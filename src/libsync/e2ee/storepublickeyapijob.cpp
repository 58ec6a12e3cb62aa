/*
 * Supplies KeyApiJob with the form for uploading the user's certificate, while setPublicKey()
 * hands over the value of its field.
 */
#include "e2ee/storepublickeyapijob.h"

namespace Qiv {

Q_LOGGING_CATEGORY(lcStorePublicKeyApiJob, "corvyn.sync.networkjob.storepublickey", QtInfoMsg)

namespace {
// The signing request goes to the same resource with POST, so the verb PUT is what sets storing
// apart from signing.
const KeyApiJob::Form storePublicKeyForm {"PUT", "publicKey=", true, &lcStorePublicKeyApiJob, "Sending the public key",
    "Sending public key ended with", false};
} // namespace

StorePublicKeyApiJob::StorePublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : KeyApiJob(account, path, parent, storePublicKeyForm)
{
}

void StorePublicKeyApiJob::setPublicKey(const QByteArray &publicKey)
{
    setFieldValue(publicKey);
}

} // namespace Qiv

#include "moc_storepublickeyapijob.cpp"
