// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QSharedMemory>

#include <memory>

namespace shared {

// Single-instance guard: the first process to create the named one-byte shared-memory segment is the
// first instance and holds the segment until the tester is destroyed. The segment belongs to the
// user: its name lies in the user's runtime folder and carries the user id, so launchers of other
// users on the same machine neither block nor are blocked by this one. A segment left behind by a
// process that died without cleaning up (possible with System V segments on Unix) is released first,
// so a crashed launcher does not block every later start.
class FirstInstanceTester : public QObject
{
    Q_OBJECT

public:
    // The key every launcher of this user shares.
    static const char* const DEFAULT_KEY;

    explicit FirstInstanceTester(QObject* parent = nullptr);
    // Throws std::runtime_error "QSharedMemory::SharedMemoryError(<code>)" when the segment can be
    // neither created nor found to exist already.
    FirstInstanceTester(const char* key, QObject* parent);
    ~FirstInstanceTester() override;

    FirstInstanceTester(const FirstInstanceTester&) = delete;
    FirstInstanceTester& operator=(const FirstInstanceTester&) = delete;

    // Decided at construction.
    bool isFirstInstance() const;

    // The name of the segment for `key` and the user running this process (the path of its key
    // file); empty for an empty key.
    static QString nativeKeyForUser(const QString& key);

private:
    void releaseOrphanedSegment();
    void claim();

    // Made anew for every attempt: a QSharedMemory named by a native key cannot create twice.
    std::unique_ptr<QSharedMemory> m_pSharedMemory;
    bool m_isFirstInstance = false;
};

} // namespace shared
