#pragma once

#include <QByteArray>
#include <QList>
#include <QMimeType>
#include <QObject>
#include <QString>

namespace Qiv {

/// An editor of the server that opens files of some MIME types in the browser.
class DirectEditor : public QObject
{
    Q_OBJECT
public:
    DirectEditor(const QString &id, const QString &name, QObject *parent = nullptr);

    [[nodiscard]] QString id() const { return _id; }
    [[nodiscard]] QString name() const { return _name; }
    [[nodiscard]] QList<QByteArray> mimeTypes() const { return _mimeTypes; }
    [[nodiscard]] QList<QByteArray> optionalMimeTypes() const { return _optionalMimeTypes; }

    void addMimetype(const QByteArray &mimeType);
    void addOptionalMimetype(const QByteArray &mimeType);

    /// Whether the type's exact name is among the editor's types (no aliases, no parent types).
    [[nodiscard]] bool hasMimetype(const QMimeType &mimeType) const;
    [[nodiscard]] bool hasOptionalMimetype(const QMimeType &mimeType) const;

private:
    QString _id;
    QString _name;
    QList<QByteArray> _mimeTypes;
    QList<QByteArray> _optionalMimeTypes;
};

} // namespace Qiv
