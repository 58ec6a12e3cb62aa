/*
 * Supplies KeyApiJob with the form for uploading the private key, while setPrivateKey() hands over
 * the value of its field.
 */
#include "e2ee/storeprivatekeyapijob.h"

namespace Qiv {

Q_LOGGING_CATEGORY(lcStorePrivateKeyApiJob, "corvyn.sync.networkjob.storeprivatekey", QtInfoMsg)

namespace {
const KeyApiJob::Form storePrivateKeyForm {"POST", "privateKey=", true, &lcStorePrivateKeyApiJob,
    "Sending the private key", "Sending private key ended with", false};
} // namespace

StorePrivateKeyApiJob::StorePrivateKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : KeyApiJob(account, path, parent, storePrivateKeyForm)
{
}

// The text is passed on as given, so the caller must have protected the key before this call.
void StorePrivateKeyApiJob::setPrivateKey(const QByteArray &privateKey)
{
    setFieldValue(privateKey);
}

} // namespace Qiv

#include "moc_storeprivatekeyapijob.cpp"
