// The command-line client's TLS decision: with --trust every error is accepted and its certificate
// handed back; otherwise only errors about certificates the account approved before.
#include "simplesslerrorhandler.h"
#include "testcertificate.h"

#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;

namespace {
QSslCertificate makeCertificate(const QString &name)
{
    return TestCertificate::generate(name, {QStringLiteral("DNS:") + name}).certificate;
}
} // namespace

// The two certificates are made once per test object, so the data rows, the account's approved
// list and the errors all refer to the same ones and can be compared.
class TestSimpleSslErrorHandler : public QObject
{
    Q_OBJECT

    QSslCertificate _first = makeCertificate(QStringLiteral("first.example"));
    QSslCertificate _second = makeCertificate(QStringLiteral("second.example"));

private Q_SLOTS:
    void initTestCase()
    {
        // Null certificates compare equal, so without this check a failed generation could let the
        // comparisons below pass for nothing.
        QVERIFY(!_first.isNull());
        QVERIFY(!_second.isNull());
    }

    void handleErrors_data()
    {
        QTest::addColumn<bool>("trustAll");
        QTest::addColumn<QList<QSslCertificate>>("approved");
        QTest::addColumn<QList<QSslCertificate>>("errorCertificates");
        QTest::addColumn<bool>("ignored");

        using Certificates = QList<QSslCertificate>;
        // Repeats must survive: two errors with one certificate hand back two entries.
        QTest::newRow("trusted, the same certificate twice")
            << true << Certificates() << Certificates {_first, _first} << true;
        QTest::newRow("not trusted, nothing approved") << false << Certificates() << Certificates {_first} << false;
        QTest::newRow("not trusted, all approved")
            << false << Certificates {_first, _second} << Certificates {_first, _second, _first} << true;
        // One unapproved certificate decides for the whole list, even with approved ones on both
        // sides of it.
        QTest::newRow("not trusted, one of three unapproved")
            << false << Certificates {_first} << Certificates {_first, _second, _first} << false;
        // With nothing to object to, the connection is accepted without trust or approvals.
        QTest::newRow("no errors") << false << Certificates() << Certificates() << true;
    }

    void handleErrors()
    {
        QFETCH(bool, trustAll);
        QFETCH(QList<QSslCertificate>, approved);
        QFETCH(QList<QSslCertificate>, errorCertificates);
        QFETCH(bool, ignored);

        const AccountPtr account = Account::create();
        account->setTrustCertificates(trustAll);
        account->setApprovedCerts(approved);
        QList<QSslError> errors;
        for (const QSslCertificate &certificate : std::as_const(errorCertificates))
            errors.append(QSslError(QSslError::SelfSignedCertificate, certificate));

        QList<QSslCertificate> handedBack;
        SimpleSslErrorHandler handler;
        // The list is filled through the pointer even when the answer is no, as the rows with
        // false expect the same certificates back.
        QCOMPARE(handler.handleErrors(errors, QSslConfiguration(), &handedBack, account), ignored);
        // Every error's certificate, in order, once per error.
        QCOMPARE(handedBack, errorCertificates);
    }

    void missingArguments()
    {
        SimpleSslErrorHandler handler;
        const QList<QSslError> errors {QSslError(QSslError::SelfSignedCertificate, _first)};
        QList<QSslCertificate> handedBack;
        // The expected message has to be registered before the call that prints it; the test also
        // fails if it does not appear.
        QTest::ignoreMessage(QtDebugMsg, "account and certs parameters are required!");
        QVERIFY(!handler.handleErrors(errors, QSslConfiguration(), &handedBack, AccountPtr()));
        const AccountPtr account = Account::create();
        // Trusting everything shows that the missing list alone is enough for a refusal.
        account->setTrustCertificates(true);
        QTest::ignoreMessage(QtDebugMsg, "account and certs parameters are required!");
        QVERIFY(!handler.handleErrors(errors, QSslConfiguration(), nullptr, account));
        // The call without an account did get this list and must have left it untouched.
        QVERIFY(handedBack.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSimpleSslErrorHandler)
#include "testsimplesslerrorhandler.moc"
