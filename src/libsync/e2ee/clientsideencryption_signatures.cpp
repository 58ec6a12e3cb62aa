// Detached CMS signatures of metadata documents: made with the user's certificate, checked against the
// certificates of the folder's users.
#include "e2ee/bio.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/clientsideencryption_p.h"
#include "e2ee/encryptionhelper.h"

#include <QScopeGuard>
#include <memory>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>

namespace Qiv {

using namespace ClientSideEncryptionDetail;

namespace {
using Cms = std::unique_ptr<CMS_ContentInfo, OpenSslDeleter<CMS_ContentInfo, CMS_ContentInfo_free>>;

// Frees the stack and drops one reference to each certificate in it, so whatever is pushed must
// bring a reference of its own. As a plain function it can serve as the template argument of
// OpenSslDeleter.
void freeX509Stack(STACK_OF(X509) * stack)
{
    sk_X509_pop_free(stack, X509_free);
}
using X509Stack = std::unique_ptr<STACK_OF(X509), OpenSslDeleter<STACK_OF(X509), freeX509Stack>>;
} // namespace

// Returns the signature in DER form without the signed data, so the verifier must be given the
// same data again. The result is empty when any step fails.
QByteArray ClientSideEncryption::generateSignatureCryptographicMessageSyntax(const QByteArray &data) const
{
    const auto clearErrors = qScopeGuard(ERR_clear_error);
    X509 *certificate = _certificateInformation.getX509Certificate();
    if (!certificate) {
        qCInfo(lcCse) << "Could not read the certificate to sign with";
        return {};
    }
    const PKey privateKey = _certificateInformation.getEvpPrivateKey();
    Bio dataBio;
    if (!privateKey || !dataBio.write(data))
        return {};

    const Cms signature(CMS_sign(certificate, privateKey, nullptr, dataBio, CMS_DETACHED));
    if (!signature)
        return {};
    Bio signatureBio;
    if (i2d_CMS_bio(signatureBio, signature.get()) != 1)
        return {};
    return BIO2ByteArray(signatureBio);
}

bool ClientSideEncryption::verifySignatureCryptographicMessageSyntax(
    const QByteArray &cmsContent, const QByteArray &data, const QList<QByteArray> &certificatePems) const
{
    const auto clearErrors = qScopeGuard(ERR_clear_error);
    Bio cmsBio;
    if (!cmsBio.write(cmsContent))
        return false;
    // Input that is not a DER-encoded CMS structure gives null here and counts as an invalid
    // signature.
    const Cms signature(d2i_CMS_bio(cmsBio, nullptr));
    if (!signature)
        return false;

    const X509Stack signers(sk_X509_new_null());
    if (!signers)
        return false;
    for (const QByteArray &pem : certificatePems) {
        X509 *certificate = certificateInformationForPem(pem).getX509Certificate();
        // The stack releases each certificate when it is freed, so an extra reference is taken
        // first. If the push fails, nobody else would release that reference, so it is dropped
        // here. Unreadable certificates are passed over, and the others can still match.
        if (certificate && X509_up_ref(certificate) == 1 && sk_X509_push(signers.get(), certificate) <= 0)
            X509_free(certificate);
    }

    Bio dataBio;
    if (!dataBio.write(data))
        return false;
    // Only the listed certificates may have signed; certificates carried in the signature are
    // ignored, and the signer's own chain is not validated against a trust store.
    if (CMS_verify(signature.get(), signers.get(), nullptr, dataBio, nullptr,
            CMS_DETACHED | CMS_NO_SIGNER_CERT_VERIFY | CMS_NOINTERN)
        != 1) {
        return false;
    }

    // The list belongs to the signature and must not be freed here.
    STACK_OF(CMS_SignerInfo) *signerInfos = CMS_get0_SignerInfos(signature.get());
    for (int certificateIndex = 0; certificateIndex < sk_X509_num(signers.get()); ++certificateIndex) {
        X509 *certificate = sk_X509_value(signers.get(), certificateIndex);
        for (int signerIndex = 0; signerIndex < sk_CMS_SignerInfo_num(signerInfos); ++signerIndex) {
            // A result of 0 means that the certificate is the one the signer info names. One match
            // is enough; without signer infos or listed certificates the loops find nothing and
            // the answer is false.
            if (CMS_SignerInfo_cert_cmp(sk_CMS_SignerInfo_value(signerInfos, signerIndex), certificate) == 0)
                return true;
        }
    }
    return false;
}

} // namespace Qiv
