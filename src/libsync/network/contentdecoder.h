#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <memory>

namespace Qiv {

/// Decodes a body sent in the "gzip" or "deflate" content coding as it arrives, handing out at
/// most as much decoded data at a time as the caller asks for: a small input that inflates a
/// thousandfold is never decoded whole. Input that has not been decoded yet stays pending.
class ContentDecoder
{
public:
    /// A decoder of that content coding, or null when it is none of those decoded here.
    static std::unique_ptr<ContentDecoder> create(QByteArrayView coding);
    ~ContentDecoder();
    ContentDecoder(const ContentDecoder &) = delete;
    ContentDecoder &operator=(const ContentDecoder &) = delete;

    /// More of the encoded body.
    void addInput(const QByteArray &input);
    /// Whether input remains that decode() has not gone through.
    [[nodiscard]] bool hasPendingInput() const;
    /// Up to maxBytes of decoded data (fewer when the pending input gives fewer); false when the
    /// input is not of the coding, goes on after the end of its stream, or inflates past a ratio
    /// of decoded to encoded bytes that no real answer reaches (errorString() tells).
    bool decode(qint64 maxBytes, QByteArray *output);
    /// Whether the encoded stream has come to its end.
    [[nodiscard]] bool isComplete() const { return _complete; }
    [[nodiscard]] QString errorString() const { return _errorString; }

private:
    ContentDecoder();

    struct Stream;
    std::unique_ptr<Stream> _stream;
    QByteArray _pending;
    qsizetype _consumed = 0;
    bool _complete = false;
    QString _errorString;
};

} // namespace Qiv
