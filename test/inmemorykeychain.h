#pragma once

// A keychain that lives in memory, for tests of code that stores secrets through the keychain jobs.
// Installing one routes every later job to it; destroying it returns to the system keychain.
#include "keychain/keychainbackend.h"

#include <QMap>
#include <QMetaObject>
#include <QPair>

class InMemoryKeychain : public Qiv::KeychainBackend
{
public:
    using Entry = QPair<QString, QString>; // service, key

    InMemoryKeychain() { install(this); }
    ~InMemoryKeychain() override { install(nullptr); }
    InMemoryKeychain(const InMemoryKeychain &) = delete;
    InMemoryKeychain &operator=(const InMemoryKeychain &) = delete;

    void start(const Request &request, QObject *context, Callback done) override
    {
        ++requestCount;
        Reply reply;
        if (failWith != QKeychain::NoError) {
            reply.error = failWith;
            reply.errorString = QStringLiteral("simulated keychain failure");
        } else {
            const Entry entry(request.service, request.key);
            switch (request.operation) {
            case Operation::Write:
                entries.insert(entry, request.data);
                break;
            case Operation::Read:
            case Operation::Delete:
                if (!entries.contains(entry)) {
                    reply.error = QKeychain::EntryNotFound;
                    reply.errorString = QStringLiteral("Entry not found");
                } else if (request.operation == Operation::Read) {
                    reply.data = entries.value(entry);
                } else {
                    entries.remove(entry);
                }
                break;
            }
        }
        // Like the system keychain: the answer comes from the event loop, never during start().
        QMetaObject::invokeMethod(
            context, [done = std::move(done), reply] { done(reply); }, Qt::QueuedConnection);
    }

    QMap<Entry, QByteArray> entries;
    QKeychain::Error failWith = QKeychain::NoError; // every request fails with this when set
    int requestCount = 0;
};
