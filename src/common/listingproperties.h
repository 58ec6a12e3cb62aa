#pragma once

#include <QAnyStringView>
#include <QList>
#include <QMap>
#include <QString>
#include <initializer_list>
#include <utility>

namespace Qiv {

/// The properties of one entry of a folder listing: values keyed by local name, one value per
/// name, iterated in name order. A flat list: an entry costs one allocation for its properties
/// however many there are, and names shared among entries are not copied.
class ListingProperties
{
public:
    using Property = std::pair<QString, QString>;

    class const_iterator
    {
    public:
        explicit const_iterator(QList<Property>::const_iterator it)
            : _it(it)
        {
        }
        [[nodiscard]] const QString &key() const { return _it->first; }
        [[nodiscard]] const QString &value() const { return _it->second; }
        const QString &operator*() const { return _it->second; }
        const QString *operator->() const { return &_it->second; }
        const_iterator &operator++()
        {
            ++_it;
            return *this;
        }
        friend bool operator==(const const_iterator &a, const const_iterator &b) { return a._it == b._it; }
        friend bool operator!=(const const_iterator &a, const const_iterator &b) { return a._it != b._it; }

    private:
        QList<Property>::const_iterator _it;
    };

    ListingProperties() = default;
    ListingProperties(std::initializer_list<Property> properties)
    {
        for (const Property &property : properties)
            insert(property.first, property.second);
    }
    /// For callers that hold their properties in a map.
    ListingProperties(const QMap<QString, QString> &map)
    {
        _properties.reserve(map.size());
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            _properties.append({it.key(), it.value()});
    }

    /// Sets the value of `name`, replacing the one it had.
    void insert(const QString &name, const QString &value)
    {
        auto it = _properties.begin();
        while (it != _properties.end() && it->first < name)
            ++it;
        if (it != _properties.end() && it->first == name)
            it->second = value;
        else
            _properties.insert(it, {name, value});
    }
    void reserve(qsizetype count) { _properties.reserve(count); }
    void clear() { _properties.clear(); }

    [[nodiscard]] const_iterator constFind(QAnyStringView name) const
    {
        // A listing asks for a few dozen properties at most: a scan beats a search.
        for (auto it = _properties.cbegin(); it != _properties.cend(); ++it) {
            if (it->first == name)
                return const_iterator(it);
        }
        return cend();
    }
    [[nodiscard]] bool contains(QAnyStringView name) const { return constFind(name) != cend(); }
    /// The value of `name`, or an empty text when the entry has none.
    [[nodiscard]] QString value(QAnyStringView name) const
    {
        const auto it = constFind(name);
        return it == cend() ? QString() : it.value();
    }

    [[nodiscard]] const_iterator cbegin() const { return const_iterator(_properties.cbegin()); }
    [[nodiscard]] const_iterator cend() const { return const_iterator(_properties.cend()); }
    [[nodiscard]] const_iterator begin() const { return cbegin(); }
    [[nodiscard]] const_iterator end() const { return cend(); }
    [[nodiscard]] const_iterator constEnd() const { return cend(); }
    [[nodiscard]] qsizetype size() const { return _properties.size(); }
    [[nodiscard]] qsizetype count() const { return size(); }
    [[nodiscard]] bool isEmpty() const { return _properties.isEmpty(); }

    [[nodiscard]] QMap<QString, QString> toMap() const
    {
        QMap<QString, QString> map;
        for (const Property &property : _properties)
            map.insert(property.first, property.second);
        return map;
    }

    friend bool operator==(const ListingProperties &a, const ListingProperties &b)
    {
        return a._properties == b._properties;
    }
    friend bool operator!=(const ListingProperties &a, const ListingProperties &b) { return !(a == b); }

private:
    QList<Property> _properties;
};

} // namespace Qiv
