/*
 * Supplies KeyApiJob with the form for uploading a certificate signing request, while setCsr()
 * hands over the value of its "csr" field.
 */
#include "e2ee/signpublickeyapijob.h"

namespace Qiv {

Q_LOGGING_CATEGORY(lcSignPublicKeyApiJob, "corvyn.sync.networkjob.sendcsr", QtInfoMsg)

namespace {
// The form has static storage, so it outlives each job built with it.
const KeyApiJob::Form signForm {
    "POST", "csr=", true, &lcSignPublicKeyApiJob, "Sending the CSR", "Sending CSR ended with", true};
} // namespace

SignPublicKeyApiJob::SignPublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : KeyApiJob(account, path, parent, signForm)
{
}

void SignPublicKeyApiJob::setCsr(const QByteArray &csr)
{
    setFieldValue(csr);
}

} // namespace Qiv

#include "moc_signpublickeyapijob.cpp"
