/*
 * Builds a non-modal dialog whose check box writes the automatic logging setting through
 * ConfigFile and applies it at once to the running Logger. The constructor loads the saved state
 * before it connects the box, so opening the window changes nothing. The folder path is asked of
 * Logger anew where it is needed, and an empty path means there is nothing to open. Window
 * geometry is restored at the end of construction and saved in closeEvent().
 */
#include "settings/logbrowser.h"

#include "config/configfile.h"
#include "config/logger.h"
#include "platform/urlopener.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace Qiv {

LogBrowser::LogBrowser(QWidget *parent)
    : QDialog(parent)
    , _permanentLogging(new QCheckBox(tr("Enable logging to temporary folder"), this))
    , _openFolderButton(new QPushButton(tr("Open folder"), this))
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setObjectName(QStringLiteral("LogBrowser"));
    setWindowTitle(tr("Log Output"));
    setMinimumWidth(600);

    const QString logFolder = Logger::temporaryFolderLogDirPath();
    auto layout = new QVBoxLayout;
    auto label = new QLabel(tr("The client can write debug logs to a temporary folder. These logs are very helpful "
                               "for diagnosing problems.\nSince log files can get large, the client will start a new "
                               "one for each sync run and compress older ones. It will also delete log files after a "
                               "couple of hours to avoid consuming too much disk space.\nIf enabled, logs will be "
                               "written to %1")
                                .arg(QDir::toNativeSeparators(logFolder)),
        this);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    layout->addWidget(label);

    // Set before the connection below: setChecked() emits toggled() on a change, which would
    // otherwise write the setting and touch the logger merely because the window was built.
    _permanentLogging->setChecked(ConfigFile().automaticLogDir());
    connect(_permanentLogging, &QCheckBox::toggled, this, &LogBrowser::togglePermanentLogging);
    layout->addWidget(_permanentLogging);

    auto persistence = new QLabel(tr("This setting persists across client restarts.\nNote that using any logging "
                                     "command line options will override this setting."),
        this);
    persistence->setWordWrap(true);
    persistence->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    layout->addWidget(persistence);

    connect(_openFolderButton, &QPushButton::clicked, this, &LogBrowser::openFolder);
    layout->addWidget(_openFolderButton);
    // Without a private runtime folder the logger has no folder to log into.
    _permanentLogging->setEnabled(!logFolder.isEmpty());
    _openFolderButton->setEnabled(!logFolder.isEmpty());

    layout->addStretch(0);
    auto buttonBox = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Goes through close(), as F12 does, so that closeEvent() runs and saves the geometry.
    connect(buttonBox->button(QDialogButtonBox::Close), &QPushButton::clicked, this, &QWidget::close);
    layout->addWidget(buttonBox);

    setLayout(layout);
    setModal(false);

    // A shortcut works only once its action belongs to a widget, hence addAction() below; the
    // action appears in no menu.
    auto closeAction = new QAction(this);
    closeAction->setShortcut(QKeySequence(QStringLiteral("F12")));
    connect(closeAction, &QAction::triggered, this, &QWidget::close);
    addAction(closeAction);

    ConfigFile().restoreGeometry(this);
}

// Stores the choice first, then brings the running logger in line. Switching on while the logger
// already writes to a file only stores the setting and leaves that file in use.
void LogBrowser::togglePermanentLogging(bool enabled)
{
    ConfigFile().setAutomaticLogDir(enabled);
    const auto logger = Logger::instance();
    if (!enabled) {
        logger->disableTemporaryFolderLogDir();
    } else if (!logger->isLoggingToFile()) {
        // The folder is set up first, so that the log file entered next has its place there.
        logger->setupTemporaryFolderLogDir();
        logger->enterNextLogFile(QStringLiteral("merrix.log"), Logger::LogType::Log);
    }
}

void LogBrowser::openFolder()
{
    const QString path = Logger::temporaryFolderLogDirPath();
    if (path.isEmpty())
        return;
    // Made owner-only, as the logger makes it: the logs may tell much about the user's files.
    if (!QDir(path).exists())
        QDir().mkdir(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    UrlOpener::current().openUrl(QUrl::fromLocalFile(path));
}

void LogBrowser::closeEvent(QCloseEvent *event)
{
    ConfigFile().saveGeometry(this);
    QDialog::closeEvent(event);
}

} // namespace Qiv

#include "moc_logbrowser.cpp"
