/*
 * Builds a small form in code and hands out what was typed into it. The entries live only in the
 * line edits, which username() and password() read at the time of the call. One dialog can serve
 * many prompts if reset() and setProxyAddress() run before each opening.
 */
#include "accounts/proxyauthdialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace Qiv {

// The widgets are children of the dialog and go with it. The user name field is created before the
// password field, which also makes it come first in the tab order.
ProxyAuthDialog::ProxyAuthDialog(QWidget *parent)
    : QDialog(parent)
    , _proxyAddress(new QLabel(QStringLiteral("TextLabel"), this))
    , _usernameEdit(new QLineEdit(this))
    , _passwordEdit(new QLineEdit(this))
{
    setObjectName(QStringLiteral("Qiv__ProxyAuthDialog"));
    resize(351, 141);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setWindowTitle(tr("Proxy authentication required"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    const auto gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));

    const auto label = new QLabel(tr("The proxy server needs a username and password."), this);
    label->setObjectName(QStringLiteral("label"));
    gridLayout->addWidget(label, 0, 0, 1, 2);

    const auto label4 = new QLabel(tr("Proxy:"), this);
    label4->setObjectName(QStringLiteral("label_4"));
    gridLayout->addWidget(label4, 2, 0);
    _proxyAddress->setObjectName(QStringLiteral("proxyAddress"));
    // The address comes from outside the dialog; as plain text, a host name that looks like markup
    // is shown literally.
    _proxyAddress->setTextFormat(Qt::PlainText);
    gridLayout->addWidget(_proxyAddress, 2, 1);

    const auto label2 = new QLabel(tr("Username:"), this);
    label2->setObjectName(QStringLiteral("label_2"));
    gridLayout->addWidget(label2, 3, 0);
    _usernameEdit->setObjectName(QStringLiteral("usernameEdit"));
    gridLayout->addWidget(_usernameEdit, 3, 1);

    const auto label3 = new QLabel(tr("Password:"), this);
    label3->setObjectName(QStringLiteral("label_3"));
    gridLayout->addWidget(label3, 4, 0);
    _passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    _passwordEdit->setEchoMode(QLineEdit::Password);
    gridLayout->addWidget(_passwordEdit, 4, 1);

    const auto buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    gridLayout->addWidget(buttonBox, 5, 0, 1, 2);
    // Both buttons end in finished(); result() then tells Ok from Cancel.
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

ProxyAuthDialog::~ProxyAuthDialog() = default;

void ProxyAuthDialog::setProxyAddress(const QString &address)
{
    _proxyAddress->setText(address);
}

QString ProxyAuthDialog::username() const
{
    return _usernameEdit->text();
}

// Still readable after the dialog was closed, since closing only hides it, and until reset()
// empties the field.
QString ProxyAuthDialog::password() const
{
    return _passwordEdit->text();
}

// A reused dialog still holds the previous entry, which must not show up for the next proxy.
void ProxyAuthDialog::reset()
{
    _usernameEdit->setFocus(Qt::OtherFocusReason);
    _usernameEdit->clear();
    _passwordEdit->clear();
}

} // namespace Qiv
