/*
 * Creates the widgets of a rename dialog as children of that dialog and checks the name typed into
 * them. checkName is the centre: it collects illegal characters, lets showSpacesError report outer
 * spaces, then completes the error line and sets OK. The error line and the button box are shared
 * by both checks, so their order matters.
 */
#include "dialogs/filenameform.h"

#include "dialogs/errorlabel.h"
#include "style/basetheme.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>

namespace Qiv {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Qiv::FilenameForm", text);
}

} // namespace

FilenameForm::FilenameForm(QDialog *dialog)
    : descriptionLabel(new QLabel(dialog))
    , explanationLabel(new QLabel(dialog))
    , label(new QLabel(tr("Please enter a new name for the file:"), dialog))
    , filenameLineEdit(new QLineEdit(dialog))
    , errorLabel(new QLabel(dialog))
    , buttonBox(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog))
{
    descriptionLabel->setObjectName(QStringLiteral("descriptionLabel"));
    descriptionLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    explanationLabel->setObjectName(QStringLiteral("explanationLabel"));
    explanationLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    explanationLabel->setTextFormat(Qt::PlainText);
    label->setObjectName(QStringLiteral("label"));
    filenameLineEdit->setObjectName(QStringLiteral("filenameLineEdit"));
    filenameLineEdit->setPlaceholderText(tr("New filename"));
    filenameLineEdit->setContextMenuPolicy(Qt::NoContextMenu);
    errorLabel->setObjectName(QStringLiteral("errorLabel"));
    errorLabel->setTextFormat(Qt::PlainText);
    errorLabel->setWordWrap(true);
    setErrorLabelPalette(errorLabel);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    okButton()->setText(tr("Rename file"));
    okButton()->setEnabled(false);
}

// For "/data/sync/Docs/a.txt" in "/data/sync/" this gives "Docs/", and for a file directly in that
// folder an empty string. The slash is appended before the removal so that a folder path ending in
// a slash matches in the second case too.
QString FilenameForm::relativeFolderPath(const QString &filePath, const QString &folderPath)
{
    QString relative = QFileInfo(filePath).path() + QLatin1Char('/');
    relative.remove(folderPath);
    if (!relative.isEmpty() && !relative.endsWith(QLatin1Char('/')))
        relative.append(QLatin1Char('/'));
    return relative;
}

// Lists each offending character once, in order of first appearance: "a:b?c:" gives ":?".
QString FilenameForm::illegalCharacters(const QString &name)
{
    static const QString illegal = QStringLiteral("\\/:?*\"<>|");
    QString found;
    for (const QChar c : name) {
        if (illegal.contains(c) && !found.contains(c))
            found.append(c);
    }
    return found;
}

// OK depends only on valid and on the name being a new one; outer spaces bring a message but do
// not disable it. For "a:b" illegal is ":" and OK is disabled; a new name " ab" is accepted with
// the spaces message shown. When both apply, as in " a:b", the spaces message stays and OK is
// disabled.
void FilenameForm::checkName(const QString &text, const QString &currentName)
{
    const QString illegal = illegalCharacters(text);
    const bool valid = illegal.isEmpty() && !text.endsWith(QLatin1Char('.'));
    errorLabel->clear();
    const bool hasSpaces = showSpacesError(text);
    const bool acceptable = valid && text != currentName;
    if (!acceptable && !hasSpaces) {
        QStringList characters;
        for (const QChar c : illegal)
            characters.append(c);
        errorLabel->setText(tr("Filename contains illegal characters: %1").arg(characters.join(QLatin1Char(' '))));
    }
    // Set after showSpacesError, since setStandardButtons there recreates the standard buttons and
    // the new OK button starts enabled.
    okButton()->setEnabled(acceptable);
    setPrimaryLook();
}

bool FilenameForm::showSpacesError(const QString &name)
{
    // Takes away a No button left from an earlier check, so a corrected name no longer offers it.
    buttonBox->setStandardButtons(buttonBox->standardButtons() & ~QDialogButtonBox::No);
    setPrimaryLook();
    const bool leading = name.startsWith(QLatin1Char(' '));
    const bool trailing = name.endsWith(QLatin1Char(' '));
    if (!leading && !trailing)
        return false;
    if (leading && trailing)
        errorLabel->setText(tr("Filename contains leading and trailing spaces."));
    else if (leading)
        errorLabel->setText(tr("Filename contains leading spaces."));
    else
        errorLabel->setText(tr("Filename contains trailing spaces."));
    buttonBox->setStandardButtons(buttonBox->standardButtons() | QDialogButtonBox::No);
    buttonBox->button(QDialogButtonBox::No)->setText(tr("Use invalid name"));
    // The second setStandardButtons has made a new OK button, so the property has to be set again.
    setPrimaryLook();
    return true;
}

// Looked up on each call; a stored pointer would dangle once setStandardButtons has replaced the
// button.
QPushButton *FilenameForm::okButton() const
{
    return buttonBox->button(QDialogButtonBox::Ok);
}

void FilenameForm::setPrimaryLook() const
{
    okButton()->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
}

void FilenameForm::customizeStyle() const
{
    const BaseTheme *theme = BaseTheme::instance();
    filenameLineEdit->setStyleSheet(
        QStringLiteral("color: %1; font-family: %2; font-size: %3; font-weight: %4; border-radius: %5; border: 1px "
                       "solid %6; padding: 0px 12px; text-align: left; vertical-align: middle; height: 40px; "
                       "background: %7; ")
            .arg(theme->fontColor(), QStringLiteral("Open Sans"), theme->fontSizeMediumPx(), QStringLiteral("400"),
                QStringLiteral("4px"), theme->borderColor(), theme->dialogBackgroundColor()));
    buttonBox->layout()->setSpacing(24);
}

} // namespace Qiv
