/*
 * Presents the two versions of a conflicted file and turns two check boxes into one ConflictSolver
 * solution. The file names live in the solver: the dialog's setters forward to it, and its change
 * signals come back to updateWidgets, which redraws both sides. Ticking a box runs
 * updateButtonStates, which enables and labels OK. OK runs accept, which only starts the solver;
 * closing the dialog is left to the handler of the solver's finished signal.
 */
#include "dialogs/conflictdialog.h"

#include "dialogs/fileversionview.h"
#include "platform/urlopener.h"
#include "style/basetheme.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeDatabase>
#include <QMimeType>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace Qiv {

namespace {

// Adds one column to blocks, the check box above the view's own layout, and returns the check box;
// the view goes back through the reference, so the caller owns it. The boxes are independent check
// boxes, which is what lets the user tick both versions. The prefix "localVersion" gives the box
// the object name "localVersionRadio".
QCheckBox *versionBlock(QWidget *parent, QHBoxLayout *blocks, const QString &objectPrefix, const QString &title,
    std::unique_ptr<FileVersionView> &view)
{
    auto box = new QCheckBox(title, parent);
    box->setObjectName(objectPrefix + QStringLiteral("Radio"));
    view = std::make_unique<FileVersionView>(parent, objectPrefix);
    view->button()->setToolTip(ConflictDialog::tr("Click to open the file"));
    auto block = new QVBoxLayout;
    block->addWidget(box);
    block->addLayout(view->layout());
    blocks->addLayout(block);
    return box;
}

// The dialog's style sheet sets the labels' font, so the weight goes through a style sheet too.
void setWeight(QLabel *label, int weight)
{
    label->setStyleSheet(QStringLiteral("font-weight: %1;").arg(weight));
}

} // namespace

ConflictDialog::ConflictDialog(QWidget *parent)
    : QDialog(parent)
    , _conflictMessage(new QLabel(tr("Conflicting versions of %1."), this))
    , _buttonBox(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
    , _solver(new ConflictSolver(this))
{
    setWindowTitle(tr("Sync Conflict"));
    _conflictMessage->setObjectName(QStringLiteral("conflictMessage"));
    auto label = new QLabel(tr("Which version of the file do you want to keep?<br/>If you select both versions, the "
                               "local file will have a number added to its name."),
        this);
    label->setObjectName(QStringLiteral("label"));
    label->setTextFormat(Qt::RichText);
    auto blocks = new QHBoxLayout;
    _localVersionRadio = versionBlock(this, blocks, QStringLiteral("localVersion"), tr("Local version"), _localVersion);
    _remoteVersionRadio
        = versionBlock(this, blocks, QStringLiteral("remoteVersion"), tr("Server version"), _remoteVersion);
    _buttonBox->setObjectName(QStringLiteral("buttonBox"));
    auto layout = new QVBoxLayout(this);
    layout->addWidget(_conflictMessage);
    layout->addWidget(label);
    layout->addLayout(blocks);
    layout->addWidget(_buttonBox);
    connect(_buttonBox, &QDialogButtonBox::accepted, this, &ConflictDialog::accept);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &ConflictDialog::reject);

    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    QPushButton *ok = _buttonBox->button(QDialogButtonBox::Ok);
    // No box is ticked yet and updateButtonStates runs only on a toggle, so the starting state and
    // text are set by hand here.
    ok->setEnabled(false);
    ok->setText(tr("Keep selected version"));
    ok->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    _conflictMessage->setTextFormat(Qt::PlainText);

    connect(_localVersionRadio, &QCheckBox::toggled, this, &ConflictDialog::updateButtonStates);
    connect(_localVersion->button(), &QToolButton::clicked, this,
        [this] { UrlOpener::current().openUrl(QUrl::fromLocalFile(_solver->localVersionFilename())); });
    connect(_remoteVersionRadio, &QCheckBox::toggled, this, &ConflictDialog::updateButtonStates);
    connect(_remoteVersion->button(), &QToolButton::clicked, this,
        [this] { UrlOpener::current().openUrl(QUrl::fromLocalFile(_solver->remoteVersionFilename())); });
    // A change of either name redraws both sides, because the newer time is set in bold by
    // comparing the two.
    connect(_solver, &ConflictSolver::localVersionFilenameChanged, this, &ConflictDialog::updateWidgets);
    connect(_solver, &ConflictSolver::remoteVersionFilenameChanged, this, &ConflictDialog::updateWidgets);
    // A solution that failed or was declined leaves the dialog open to choose again.
    connect(_solver, &ConflictSolver::finished, this, [this](bool solved) {
        // The unqualified accept() is the override below, which would start the solver again
        // instead of closing the dialog.
        if (solved)
            QDialog::accept();
    });

    customizeStyle();
}

// FileVersionView is only declared in the header; the unique_ptr members need its full type to
// delete it, which is known here.
ConflictDialog::~ConflictDialog() = default;

QString ConflictDialog::localVersionFilename() const
{
    return _solver->localVersionFilename();
}

QString ConflictDialog::remoteVersionFilename() const
{
    return _solver->remoteVersionFilename();
}

void ConflictDialog::setBaseFilename(const QString &baseFilename)
{
    if (_baseFilename == baseFilename)
        return;
    _baseFilename = baseFilename;
    // The message is built from the translated pattern each time, since the text on the label no
    // longer has a %1 to fill after the first name.
    _conflictMessage->setText(tr("Conflicting versions of %1.").arg(_baseFilename));
}

void ConflictDialog::setLocalVersionFilename(const QString &localVersionFilename)
{
    _solver->setLocalVersionFilename(localVersionFilename);
}

void ConflictDialog::setRemoteVersionFilename(const QString &remoteVersionFilename)
{
    _solver->setRemoteVersionFilename(remoteVersionFilename);
}

void ConflictDialog::accept()
{
    const bool keepLocal = _localVersionRadio->isChecked();
    const bool keepRemote = _remoteVersionRadio->isChecked();
    // OK is disabled in this state, but accept is a public slot and can be called without the
    // button.
    if (!keepLocal && !keepRemote)
        return;
    const auto solution = keepLocal && keepRemote
        ? ConflictSolver::KeepBothVersions
        : (keepLocal ? ConflictSolver::KeepLocalVersion : ConflictSolver::KeepRemoteVersion);
    // finished() may arrive inside this call, as after a rename, or later, when the deletion
    // question has been answered, so no code after this line can count on an outcome.
    _solver->solve(solution);
}

void ConflictDialog::updateWidgets()
{
    const QMimeDatabase mimeDatabase;
    const auto showVersion = [&](FileVersionView &view, const QString &path, const QString &linkText) {
        // An empty path is a name not set yet; it gets the generic binary type instead of a lookup
        // on a file.
        const QMimeType type = path.isEmpty() ? mimeDatabase.mimeTypeForName(QStringLiteral("application/octet-stream"))
                                              : mimeDatabase.mimeTypeForFile(path);
        view.show(path, linkText, FileVersionView::iconForType(type));
    };
    showVersion(*_localVersion, _solver->localVersionFilename(), tr("Open local version"));
    showVersion(*_remoteVersion, _solver->remoteVersionFilename(), tr("Open server version"));

    const QDateTime localMtime = QFileInfo(_solver->localVersionFilename()).lastModified();
    const QDateTime remoteMtime = QFileInfo(_solver->remoteVersionFilename()).lastModified();
    // Both comparisons are strict, so at most one time is bold: local 10:05 against server 10:00
    // gives 700 and 400, equal times give 400 twice.
    setWeight(_localVersion->mtimeLabel(), localMtime > remoteMtime ? 700 : 400);
    setWeight(_remoteVersion->mtimeLabel(), remoteMtime > localMtime ? 700 : 400);
}

void ConflictDialog::updateButtonStates()
{
    const bool keepLocal = _localVersionRadio->isChecked();
    const bool keepRemote = _remoteVersionRadio->isChecked();
    QPushButton *ok = _buttonBox->button(QDialogButtonBox::Ok);
    ok->setEnabled(keepLocal || keepRemote);
    if (keepLocal && keepRemote)
        ok->setText(tr("Keep both versions"));
    else if (keepLocal)
        ok->setText(tr("Keep local version"));
    else if (keepRemote)
        ok->setText(tr("Keep server version"));
    else
        ok->setText(tr("Keep selected version"));
    ok->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
}

// Runs at the end of the constructor, once the widgets it styles exist. The check boxes get a
// sheet of their own because the dialog's rules name only QDialog and QLabel. The headline is
// sized from the theme: a medium size of 13 gives 13 * 1.5 = 19.5, rounded to 20px.
void ConflictDialog::customizeStyle()
{
    const BaseTheme *theme = BaseTheme::instance();
    setStyleSheet(QStringLiteral("QDialog {color: %1;} QLabel{ %2;}")
                      .arg(theme->fontColor(),
                          theme->fontStyleSheet(QStringLiteral("Open Sans"), theme->fontSizeMediumPx(),
                              QStringLiteral("400"), theme->fontColor())));
    _buttonBox->layout()->setSpacing(24);
    const QString checkBoxStyle = QStringLiteral("QCheckBox {color: %1;}").arg(theme->fontColor());
    _localVersionRadio->setStyleSheet(checkBoxStyle);
    _remoteVersionRadio->setStyleSheet(checkBoxStyle);
    // The headline is half as large again as the other labels; the dialog's style sheet sets their
    // font size, so the headline's goes through a style sheet too.
    _conflictMessage->setStyleSheet(QStringLiteral("font-size: %1px;").arg(qRound(theme->fontSizeMedium() * 1.5)));
}

} // namespace Qiv

#include "moc_conflictdialog.cpp"
