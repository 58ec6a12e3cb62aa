#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <charconv>
#include <string>

namespace Qiv::Testing {

/// The bytes of a reply being written piece by piece: every append is a plain copy into one
/// growing buffer, and numbers are written without temporary strings. Listings of large folders
/// are built with it.
class ByteBuffer
{
public:
    ByteBuffer &operator<<(QByteArrayView bytes)
    {
        _data.append(bytes.data(), size_t(bytes.size()));
        return *this;
    }
    ByteBuffer &operator<<(char character)
    {
        _data.push_back(character);
        return *this;
    }
    /// Appends a number in decimal, left-padded with zeros to at least `width` digits.
    ByteBuffer &appendNumber(qint64 value, int width = 0)
    {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        for (auto length = end - digits; length < width; ++length)
            _data.push_back('0');
        _data.append(digits, size_t(end - digits));
        return *this;
    }

    [[nodiscard]] qsizetype size() const { return qsizetype(_data.size()); }
    [[nodiscard]] bool isEmpty() const { return _data.empty(); }
    void truncate(qsizetype size) { _data.resize(size_t(size)); }
    void clear() { _data.clear(); }
    [[nodiscard]] QByteArrayView view() const { return QByteArrayView(_data.data(), qsizetype(_data.size())); }
    [[nodiscard]] QByteArray toByteArray() const { return QByteArray(_data.data(), qsizetype(_data.size())); }

private:
    std::string _data;
};

} // namespace Qiv::Testing
