#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

namespace Qiv {

/// Asks for the user name and password that a proxy demands. Open it with open(); it reports
/// through finished().
class ProxyAuthDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ProxyAuthDialog(QWidget *parent = nullptr);
    ~ProxyAuthDialog() override;

    /// Shows the proxy ("host:port").
    void setProxyAddress(const QString &address);
    [[nodiscard]] QString username() const;
    [[nodiscard]] QString password() const;
    /// Empties both fields and puts the focus on the user name.
    void reset();

private:
    QLabel *_proxyAddress;
    QLineEdit *_usernameEdit;
    QLineEdit *_passwordEdit;
};

} // namespace Qiv
