#pragma once

#include <QDialog>

class QLabel;

namespace Qiv {

/// The legal notice: who holds the rights, the licence and the release details. Its text follows
/// the light or dark appearance.
class LegalNotice : public QDialog
{
    Q_OBJECT
public:
    explicit LegalNotice(QDialog *parent = nullptr);

    [[nodiscard]] QLabel *notice() const { return _notice; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void customizeStyle();

    QLabel *_header;
    QLabel *_notice;
};

} // namespace Qiv
