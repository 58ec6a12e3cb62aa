#pragma once

#include <QDate>
#include <QObject>

namespace Qiv::Quick {

/// The backend of the date entry field: a date with an optional minimum and maximum, offered as a
/// date, as milliseconds since the epoch at 00:00 UTC of that day, and as text in the system's
/// short date format with a four-digit year. Millisecond values are read as UTC days, whatever the
/// local time zone. A bound at or before 1970-01-01 counts as no bound. Every setter emits nothing
/// when the resulting value equals the stored one.
class DateFieldBackend : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QDate date READ date WRITE setDate NOTIFY dateChanged)
    Q_PROPERTY(qint64 dateMsecs READ dateMsecs WRITE setDateMsecs NOTIFY dateMsecsChanged)
    Q_PROPERTY(QString dateString READ dateString WRITE setDateString NOTIFY dateStringChanged)
    Q_PROPERTY(QDate minimumDate READ minimumDate WRITE setMinimumDate NOTIFY minimumDateChanged)
    Q_PROPERTY(qint64 minimumDateMsecs READ minimumDateMsecs WRITE setMinimumDateMsecs NOTIFY minimumDateMsecsChanged)
    Q_PROPERTY(QDate maximumDate READ maximumDate WRITE setMaximumDate NOTIFY maximumDateChanged)
    Q_PROPERTY(qint64 maximumDateMsecs READ maximumDateMsecs WRITE setMaximumDateMsecs NOTIFY maximumDateMsecsChanged)
    Q_PROPERTY(bool validDate READ validDate NOTIFY validDateChanged)

public:
    /// Today, no bounds, and the formats of the system locale.
    explicit DateFieldBackend(QObject *parent = nullptr);

    [[nodiscard]] QDate date() const { return _date; }
    [[nodiscard]] qint64 dateMsecs() const;
    [[nodiscard]] QString dateString() const;
    [[nodiscard]] QDate minimumDate() const { return _minimumDate; }
    [[nodiscard]] qint64 minimumDateMsecs() const;
    [[nodiscard]] QDate maximumDate() const { return _maximumDate; }
    [[nodiscard]] qint64 maximumDateMsecs() const;
    /// The date is valid and within the bounds that are set.
    [[nodiscard]] bool validDate() const;

    /// The format the date is shown in, and the second format tried when text is read.
    [[nodiscard]] QString dateFormat() const { return _dateFormat; }
    [[nodiscard]] QString leadingZeroDateFormat() const { return _leadingZeroDateFormat; }
    /// The system short format with a two-letter year widened to four letters.
    static QString widenedDateFormat(const QString &shortFormat);
    /// The format with a single-letter month widened to two letters.
    static QString leadingZeroFormat(const QString &dateFormat);

public Q_SLOTS:
    void setDate(const QDate &date);
    void setDateMsecs(qint64 dateMsecs);
    /// Reads the text in the first format, else the second (two-digit years from 1900); text
    /// matching neither stores an invalid date.
    void setDateString(const QString &dateString);
    void setMinimumDate(const QDate &minimumDate);
    void setMinimumDateMsecs(qint64 minimumDateMsecs);
    void setMaximumDate(const QDate &maximumDate);
    void setMaximumDateMsecs(qint64 maximumDateMsecs);

Q_SIGNALS:
    void dateChanged();
    void dateMsecsChanged();
    void dateStringChanged();
    void minimumDateChanged();
    void minimumDateMsecsChanged();
    void maximumDateChanged();
    void maximumDateMsecsChanged();
    void validDateChanged();

private:
    QDate _date = QDate::currentDate();
    QDate _minimumDate;
    QDate _maximumDate;
    QString _dateFormat;
    QString _leadingZeroDateFormat;
};

} // namespace Qiv::Quick
